#include "platform/jack/JackClientOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int OPEN_ATTEMPTS = 4;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);  // times the attempt
// An open takes milliseconds; a holder that takes longer than this (a server that hangs in the
// handshake) is not waited for: the open goes ahead without the lock.
constexpr auto LOCK_WAIT = std::chrono::seconds(5);

// The user's lock on opening JACK clients, held from construction to destruction (when it could be
// had: a lock file that is not the user's own regular file is never used).
class CClientOpenLock {
 public:
  CClientOpenLock() {
    const char* szDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path = std::string(szDir) + "/updater-jack-open-" + std::to_string(geteuid()) + ".lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      Release();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        Release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~CClientOpenLock() { Release(); }
  CClientOpenLock(const CClientOpenLock&) = delete;
  CClientOpenLock& operator=(const CClientOpenLock&) = delete;

 private:
  void Release() {
    if (m_fd >= 0) close(m_fd);  // closing the file gives the lock back
    m_fd = -1;
  }

  int m_fd = -1;
};

}  // namespace

jack_client_t* OpenJackClient(const char* szName, jack_options_t options, jack_status_t* pStatus) {
  for (int nAttempt = 1;; ++nAttempt) {
    jack_status_t status{};
    jack_client_t* pClient = nullptr;
    {
      const CClientOpenLock lock;
      pClient = jack_client_open(szName, options, &status);
    }
    if (pStatus != nullptr) *pStatus = status;
    if (pClient != nullptr || (status & JackServerError) == 0 || nAttempt == OPEN_ATTEMPTS) return pClient;
    std::this_thread::sleep_for(RETRY_PAUSE * nAttempt);
  }
}
