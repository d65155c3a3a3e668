#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "apps/updater-cli/ConsoleIo.h"

namespace console {

namespace {

std::atomic<bool> g_bInterrupted{false};

int Fd(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool IsTerminal(Stream stream) { return isatty(Fd(stream)) == 1; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int TerminalWidth(Stream stream) {
  winsize size{};
  if (ioctl(Fd(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool EnableTerminalControl(Stream stream) {
  if (!IsTerminal(stream)) return false;
  const char* szTerm = std::getenv("TERM");
  return szTerm == nullptr || std::string(szTerm) != "dumb";
}

bool WriteAll(Stream stream, const char* pData, std::size_t nLength) {
  while (nLength > 0) {
    const ssize_t n = write(Fd(stream), pData, nLength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pData += n;
    nLength -= static_cast<std::size_t>(n);
  }
  return true;
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (the MIDI library's threads included: they are
// made later and inherit the mask) and taken by one thread of their own with sigwait, so that a
// signal never interrupts a call inside the MIDI library or the core.
void InstallInterruptHandler() {
  // A closed pipe must make writes fail, not end the process in the middle of an update.
  signal(SIGPIPE, SIG_IGN);
  static sigset_t s_signals;
  sigemptyset(&s_signals);
  sigaddset(&s_signals, SIGINT);
  sigaddset(&s_signals, SIGTERM);
  // A terminal that goes away (an SSH session dropped in the middle of a write) ends the run as
  // SIGTERM does: after the block under way, with a result, not with the process killed mid-block.
  sigaddset(&s_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &s_signals, nullptr);
  std::thread([] {
    for (;;) {
      int nSignal = 0;
      if (sigwait(&s_signals, &nSignal) == 0) g_bInterrupted.store(true);
    }
  }).detach();
}

bool InterruptRequested() { return g_bInterrupted.load(); }

std::optional<std::string> ReadLine() {
  std::string line;
  for (;;) {
    if (g_bInterrupted.load()) return std::nullopt;
    // The signals are taken by their own thread: look at the flag while waiting for input.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int nReady = poll(&input, 1, 100);
    if (nReady < 0 && errno != EINTR) return std::nullopt;
    if (nReady <= 0) continue;
    char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

void ExitNow(int nCode) { _exit(nCode); }

}  // namespace console
