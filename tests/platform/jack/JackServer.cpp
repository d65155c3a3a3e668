#include "JackServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

pid_t SpawnProcess(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

namespace {

constexpr auto START_WAIT = std::chrono::seconds(60);

pid_t Spawn(const std::vector<std::string>& args, const std::string& log = "/dev/null") {
  return SpawnProcess(args, log);
}

// Waits for pid up to nWait; true with its exit status when it ended.
bool WaitFor(pid_t pid, std::chrono::milliseconds nWait, int* pStatus) {
  const auto deadline = std::chrono::steady_clock::now() + nWait;
  for (;;) {
    if (waitpid(pid, pStatus, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool OnPath(const char* szName) {
  const char* szPath = std::getenv("PATH");
  std::string path = szPath ? szPath : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (access((dir + "/" + szName).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

CJackServer::CJackServer() {
  static std::atomic<int> nCounter{0};
  m_name = "updater-test-" + std::to_string(getpid()) + "-" + std::to_string(nCounter++);
  if (External()) return;
  setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
}

bool CJackServer::External() {
  const char* szMode = std::getenv("UPDATER_TEST_JACK");
  return szMode != nullptr && std::string(szMode) == "external";
}

CJackServer::~CJackServer() { Stop(); }

bool CJackServer::Available() { return External() || (OnPath("jackd") && OnPath("jack_wait") && OnPath("timeout")); }

bool CJackServer::Start(std::string* pWhy) {
  if (External()) return true;
  m_log = "/tmp/" + m_name + ".log";
  // Period 64 (1.3 ms): a block's round trip takes a few periods, and the cases that write the
  // whole image run one at a time (RESOURCE_LOCK jackd), so the period sets the suite's length.
  m_pid = Spawn(
      {"timeout", "300", "jackd", "-n", m_name, "--no-realtime", "-S", "-d", "dummy", "-r", "48000", "-p", "64"},
      m_log);
  if (m_pid < 0) {
    *pWhy = "cannot start jackd";
    return false;
  }
  // jack_wait -w gives up at once when it catches the server half-way through starting (its socket
  // there, the client channel not yet); then it is asked again while jackd runs, within 60 s (a
  // loaded machine, or the virtual machine, which runs about ten times slower).
  const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
  int status = 0;
  bool bReady = false;
  while (!bReady && std::chrono::steady_clock::now() < deadline) {
    const pid_t waiter = Spawn({"timeout", "15", "jack_wait", "-s", m_name, "-w", "-t", "10"}, m_log + ".wait");
    bReady = waiter >= 0 && WaitFor(waiter, std::chrono::seconds(20), &status) && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    int jackdStatus = 0;
    if (!bReady && (waiter < 0 || waitpid(m_pid, &jackdStatus, WNOHANG) == m_pid)) {
      if (waiter >= 0) m_pid = -1;  // jackd has ended
      break;
    }
    if (!bReady) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!bReady) {
    *pWhy = "jackd did not answer within 60 s (wait status " + std::to_string(status) + "):\n" + ReadFile(m_log) +
            "\n" + ReadFile(m_log + ".wait");
    Stop();
  }
  unlink((m_log + ".wait").c_str());
  return bReady;
}

void CJackServer::Kill(int nSignal) {
  if (External() || m_pid < 0) return;
  SignalJackd(nSignal);
  int status = 0;
  if (!WaitFor(m_pid, std::chrono::seconds(10), &status)) Stop();
  m_pid = -1;
  unlink(m_log.c_str());
  // A crashed server leaves its entry in libjack's registry of servers, which holds eight per user
  // for every program of that user; a server of the same name takes the entry back and gives it up
  // when it ends cleanly.
  std::string why;
  for (int nTry = 0; nTry < 3; ++nTry) {
    if (Start(&why)) {
      Stop();
      break;
    }
  }
}

void CJackServer::SignalJackd(int nSignal) {
  // jackd is the one child of the timeout process.
  std::ifstream children("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/children");
  pid_t jackd = -1;
  if (children >> jackd && jackd > 0) kill(jackd, nSignal);
}

void CJackServer::Stop() {
  if (m_pid < 0) return;
  kill(m_pid, SIGTERM);  // timeout passes it on to jackd
  int status = 0;
  if (!WaitFor(m_pid, std::chrono::seconds(10), &status)) {
    SignalJackd(SIGKILL);  // never leave jackd behind its timeout process
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
  }
  m_pid = -1;
  unlink(m_log.c_str());
  // libjack leaves its clients' semaphores behind; remove those of this server.
  const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + m_name + "_";
  if (DIR* pDir = opendir("/dev/shm")) {
    while (const dirent* pEntry = readdir(pDir))
      if (std::string(pEntry->d_name).rfind(prefix, 0) == 0)
        unlink(("/dev/shm/" + std::string(pEntry->d_name)).c_str());
    closedir(pDir);
  }
}
