// Processes of the tests of updater-cli over a real JACK server: device-sim and updater-cli, each
// under `timeout`, output into files of the test's own, stopped by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/apps/updater-cli/JsonRead.h"

class CTestProcess {
 public:
  // Starts the program with stdout and stderr into files named after tag (in the temp folder).
  CTestProcess(const std::string& program, const std::vector<std::string>& args, const std::string& tag);
  ~CTestProcess();
  CTestProcess(const CTestProcess&) = delete;
  CTestProcess& operator=(const CTestProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  void Signal(int nSignal);
  // The exit status once it has ended within the time; nothing otherwise.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM and wait (SIGKILL after 10 s).
  void Stop();
  std::string Out() const;
  std::string Err() const;
  // Waits until its standard output holds the text; false when the time is up or it ended first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_out;
  std::string m_err;
};

// Every JSON line of a command's output (a line that is not one fails the test).
std::vector<JsonObject> JsonLines(const std::string& out);
