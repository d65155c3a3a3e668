// The report's system pieces on POSIX systems (Linux, and the web build's emulated system).
#include "platform/SupportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string OperatingSystemText() {
  utsname u{};
  if (uname(&u) != 0) return "unknown (uname failed)";
  return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::optional<std::string> UserEnvironmentVariable(const char* szName) {
  const char* szValue = std::getenv(szName);
  if (szValue == nullptr) return std::nullopt;
  return std::string(szValue);
}

namespace {

std::string Reason(const char* szWhat, int nError) { return std::string(szWhat) + ": " + std::strerror(nError); }

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> WriteFileWhole(const std::string& path, std::string_view text,
                                          const std::function<bool(std::string_view head)>& mayReplace) {
  if (path.empty()) return std::string("no file name");
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::string("it exists and is not a regular file; left alone");
    // Read without following a link put there meanwhile: the check is of this very file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Reason("cannot read the file there", errno);
    char head[256];
    ssize_t n;
    do n = read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0 || !mayReplace(std::string_view(head, static_cast<std::size_t>(n))))
      return std::string("it holds something else (not a report of this program); left alone");
  } else if (errno != ENOENT) {
    return Reason("cannot look at it", errno);
  }
  static std::atomic<unsigned> s_nSerial{0};
  std::string temp;
  int fd = -1;
  for (int nTry = 0; nTry < 100 && fd < 0; ++nTry) {
    temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(s_nSerial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Reason("cannot create a file beside it", errno);
  }
  if (fd < 0) return std::string("cannot create a file beside it: every name taken");
  const bool bWritten = WriteAll(fd, text) && fsync(fd) == 0;
  const int nWriteError = errno;
  if (close(fd) != 0 || !bWritten) {
    unlink(temp.c_str());
    return Reason("cannot write", bWritten ? errno : nWriteError);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int nError = errno;
    unlink(temp.c_str());
    return Reason("cannot put it in place", nError);
  }
  return std::nullopt;
}
