// A child process for the tests, with its standard input and output on pipes: started with
// arguments, read a line from, killed, or told to end by closing its input.
#pragma once

#include <windows.h>

#include <string>

class CChildProcess {
 public:
  explicit CChildProcess(const std::wstring& commandLine);
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const { return m_process != nullptr; }
  // One line of the child's output, without its end; empty at the end of the output.
  std::string ReadLine();
  // Closes the child's input (a polite request to end).
  void CloseInput();
  void Kill();
  // The exit code, or STILL_ACTIVE when it has not ended within nTimeoutMs.
  DWORD Wait(DWORD nTimeoutMs);
  HANDLE Process() const { return m_process; }
  DWORD ProcessId() const { return m_nProcessId; }

 private:
  HANDLE m_process = nullptr;
  HANDLE m_input = nullptr;   // our end of the child's standard input
  HANDLE m_output = nullptr;  // our end of the child's standard output
  DWORD m_nProcessId = 0;
};

// The folder of the running test executable, with a trailing backslash.
std::wstring ExeFolder();
