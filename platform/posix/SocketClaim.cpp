#include "platform/posix/SocketClaim.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// A descriptor closed on every path out of a failed attempt.
class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return m_fd; }
  // Keeps the descriptor open for the life of the process.
  void Keep() { m_fd = -1; }

 private:
  int m_fd;
};

// Fills an abstract address; false when the name does not fit.
bool MakeAddress(const std::string& address, sockaddr_un& sa, socklen_t& nLength) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (address.size() + 1 > sizeof sa.sun_path) return false;
  sa.sun_path[0] = '\0';
  std::memcpy(sa.sun_path + 1, address.data(), address.size());
  nLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
  return true;
}

enum class Holder { Ours, Foreign, Unknown };

// Who listens on the address: connects without blocking and reads the listener's credentials.
Holder WhoHolds(const sockaddr_un& sa, socklen_t nLength, uid_t nUid) {
  CFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.Get() < 0) return Holder::Unknown;
  if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&sa), nLength) != 0) return Holder::Unknown;
  ucred cred{};
  socklen_t nCred = sizeof cred;
  if (::getsockopt(probe.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &nCred) != 0) return Holder::Unknown;
  return cred.uid == nUid ? Holder::Ours : Holder::Foreign;
}

}  // namespace

CSocketClaim::CSocketClaim() : CSocketClaim(PROGRAM_CLAIM_SCOPE, ::geteuid()) {}

CSocketClaim::CSocketClaim(uid_t nUid) : CSocketClaim(PROGRAM_CLAIM_SCOPE, nUid) {}

CSocketClaim::CSocketClaim(std::string scope, uid_t nUid) : m_scope(std::move(scope)), m_nUid(nUid) {}

std::string CSocketClaim::AddressOf(const std::string& name) const {
  return m_scope + "/uid=" + std::to_string(m_nUid) + "/" + name;
}

NamedClaim::Outcome CSocketClaim::Claim(const std::string& name) {
  sockaddr_un sa{};
  socklen_t nLength = 0;
  if (!MakeAddress(AddressOf(name), sa, nLength)) return CLAIM_FAILED;

  // Close-on-exec: a program this one starts must not keep the claim alive after it ends.
  CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return CLAIM_FAILED;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), nLength) == 0) {
    // Listening lets another copy read our credentials; nothing is ever accepted.
    if (::listen(fd.Get(), SOMAXCONN) != 0) return CLAIM_FAILED;
    fd.Keep();
    return CLAIM_CREATED;
  }
  if (errno != EADDRINUSE) return CLAIM_FAILED;
  // Taken: a copy of ours holds it, or another user squats on a name in our scope, or the holder
  // can't be asked (not listening yet, backlog full). Only our own uid counts as held.
  return WhoHolds(sa, nLength, m_nUid) == Holder::Ours ? CLAIM_HELD : CLAIM_FAILED;
}
