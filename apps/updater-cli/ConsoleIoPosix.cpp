#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>

#include "apps/updater-cli/ConsoleIo.h"

extern char** environ;

namespace console {

namespace {

std::atomic<bool> g_bInterrupted{false};

int Fd(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

class CPosixChild final : public ChildProcess {
 public:
  CPosixChild(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}
  ~CPosixChild() override {
    if (!m_bReaped) {
      Kill();
      Wait(std::chrono::seconds(5));
    }
    close(m_fd);
  }

  std::optional<std::string> ReadLine() override {
    for (;;) {
      if (auto line = TakeLine(m_buffer)) return line;
      char chunk[4096];
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return TakeLine(m_buffer, true);
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Interrupt() override {
    if (!m_bReaped) kill(m_pid, SIGINT);
  }
  void Kill() override {
    if (!m_bReaped) kill(m_pid, SIGKILL);
  }
  std::optional<int> Wait(std::chrono::milliseconds timeout) override {
    if (m_bReaped) return m_nCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_bReaped = true;
        m_nCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return m_nCode;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t m_pid;
  int m_fd;
  std::string m_buffer;
  bool m_bReaped = false;
  int m_nCode = -1;
};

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

// SIGINT and SIGTERM are blocked in every thread (the MIDI library's threads included: they are
// made later and inherit the mask) and taken by one thread of their own with sigwait, so that a
// signal never interrupts a call inside the MIDI library or the window logic.
void InstallInterruptHandler() {
  // A closed pipe must make writes fail, not end the process in the middle of an update.
  signal(SIGPIPE, SIG_IGN);
  static sigset_t s_signals;
  sigemptyset(&s_signals);
  sigaddset(&s_signals, SIGINT);
  sigaddset(&s_signals, SIGTERM);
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

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string* pWhy) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *pWhy = "cannot make a pipe";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The worker starts with no signal blocked (ours are, for the signal thread).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int nError = posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (nError != 0) {
    close(fds[0]);
    *pWhy = "cannot start " + program;
    return nullptr;
  }
  return std::make_unique<CPosixChild>(pid, fds[0]);
}

void ExitNow(int nCode) { _exit(nCode); }

}  // namespace console
