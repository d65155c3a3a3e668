/*
 * Runs a program as a child process under `timeout`, with its output going to two files that can
 * be read while it is still running. The constructor spawns the child; Signal, Wait and Stop then
 * work on its pid until Wait has reaped it and stored the exit status in m_status. WaitForOutput
 * polls the output file and uses Wait to notice an early end.
 */
#include "tests/apps/updater-cli/CliProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

CTestProcess::CTestProcess(const std::string& program, const std::vector<std::string>& args, const std::string& tag) {
  // Two live objects in one test process need different tags, or they would truncate and unlink
  // each other's files.
  const std::string base = ::testing::TempDir() + "cli-" + std::to_string(getpid()) + "-" + tag;
  m_out = base + ".out";
  m_err = base + ".err";
  std::vector<std::string> all = {"timeout", "-s", "KILL", "300", program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // With -1 the other methods leave the pid alone; kill(-1) would signal every process it may.
  if (posix_spawnp(&m_pid, "timeout", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

CTestProcess::~CTestProcess() {
  Stop();
  unlink(m_out.c_str());
  unlink(m_err.c_str());
}

// A reaped pid can be reused by another process, hence the check of m_status.
void CTestProcess::Signal(int nSignal) {
  // timeout passes SIGINT and SIGTERM on to its command.
  if (m_pid > 0 && !m_status) kill(m_pid, nSignal);
}

std::optional<int> CTestProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_status || m_pid <= 0) return m_status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // As in a shell, exit 3 gives 3 and death by SIGKILL (9) gives 137.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return m_status;
    }
    // Checked after waitpid, so a zero timeout still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CTestProcess::Stop() {
  if (m_pid <= 0 || m_status) return;
  Signal(SIGTERM);
  if (!Wait(std::chrono::seconds(10))) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

std::string CTestProcess::Out() const { return ReadFile(m_out); }
std::string CTestProcess::Err() const { return ReadFile(m_err); }

bool CTestProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Out().find(text) != std::string::npos) return true;
    // Reads once more, since the text may have arrived between the last read and the end.
    if (Wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
      return Out().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<JsonObject> JsonLines(const std::string& out) {
  std::vector<JsonObject> objects;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto object = ParseJsonLine(line);
    EXPECT_TRUE(object.has_value()) << "not a JSON object: " << line;
    if (object) objects.push_back(std::move(*object));
  }
  return objects;
}
