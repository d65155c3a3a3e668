/*
 * Forks a child that runs a piece of test code and talks with it over two pipes. The report pipe
 * carries newline-ended lines to ReadLine, which keeps what arrived beyond the first line for the
 * next call. The hold pipe carries no data: the child blocks on it after its body returns, until
 * the parent closes the other end. Release and Kill both finish in Wait, which reaps the child and
 * forgets its pid.
 */
#include "tests/platform/claim/ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

CForkedChild::CForkedChild(const Body& body, std::optional<uid_t> nUid) {
  int report[2];
  int hold[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    const int nOut = report[1];
    auto send = [nOut](const std::string& line) {
      const std::string text = line + "\n";
      [[maybe_unused]] auto n = ::write(nOut, text.data(), text.size());
    };
    if (nUid) {
      const gid_t nGid = static_cast<gid_t>(*nUid);
      // Groups and gid must change before the uid: after leaving root the process may no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nGid, nGid, nGid) != 0 || ::setresuid(*nUid, *nUid, *nUid) != 0) {
        send("setuid failed");
        ::_exit(2);
      }
    }
    body(send);
    char c;
    // The end of the pipe or a byte ends the wait. The child closed its own copy of the write end
    // above, which would otherwise keep the end from ever coming.
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  m_nReport = report[0];
  m_nHold = hold[1];
}

CForkedChild::~CForkedChild() {
  if (m_pid > 0) Kill();
  if (m_nReport >= 0) ::close(m_nReport);
  if (m_nHold >= 0) ::close(m_nHold);
}

std::string CForkedChild::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_nReport < 0) return {};
    pollfd pfd{m_nReport, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above decides.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(m_nReport, chunk, sizeof chunk);
    if (n <= 0) return {};
    m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void CForkedChild::Release() {
  if (m_nHold >= 0) {
    ::close(m_nHold);
    m_nHold = -1;
  }
  Wait();
}

void CForkedChild::Kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
  Wait();
}

int CForkedChild::Wait() {
  if (m_pid <= 0) return -1;
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  // With the pid forgotten, a later Kill cannot signal an unrelated process that was given the
  // same number.
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
