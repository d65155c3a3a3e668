// What updater-cli needs of the operating system's console and processes: one implementation per
// platform (ConsoleIoPosix.cpp, ConsoleIoWin32.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace console {

enum class Stream { Out, Err };

bool IsTerminal(Stream stream);
bool InputIsTerminal();
// Columns of the terminal behind the stream (asked afresh each time: it may be resized); 0 when
// unknown.
int TerminalWidth(Stream stream);
// Lets the terminal take cursor movement sequences (ESC [ n A, ESC [ K); false when it can't.
bool EnableTerminalControl(Stream stream);
// Writes every byte; false once the stream is gone (a pipe whose reader closed). Never raises a
// signal for a closed pipe.
bool WriteAll(Stream stream, const char* pData, std::size_t nLength);

// Ctrl-C, SIGINT and SIGTERM (console control events on Windows) set a flag instead of ending the
// process; a blocked ReadLine returns. Install once, first thing in main (before any thread).
void InstallInterruptHandler();
bool InterruptRequested();

// One line from standard input (without its end); nothing at end of input or when interrupted.
std::optional<std::string> ReadLine();

// The running program's own path, to start workers of itself.
std::string SelfPath();

// The first whole line of what a child wrote (without "\n" or "\r\n"), taken out of buffer; with
// bEnd (its output has ended), what is left counts as a last line.
inline std::optional<std::string> TakeLine(std::string& buffer, bool bEnd = false) {
  std::size_t nEnd = buffer.find('\n');
  if (nEnd == std::string::npos && (!bEnd || buffer.empty())) return std::nullopt;
  if (nEnd == std::string::npos) nEnd = buffer.size();
  std::string line = buffer.substr(0, nEnd);
  buffer.erase(0, nEnd < buffer.size() ? nEnd + 1 : nEnd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A child process whose standard output is a pipe to us; its standard error and input are ours.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // One line of its output (without the end), waiting as long as it takes; nothing at its end.
  virtual std::optional<std::string> ReadLine() = 0;
  // Asks it to stop as Ctrl-C would.
  virtual void Interrupt() = 0;
  virtual void Kill() = 0;
  // Its exit code once it has ended within the time; nothing otherwise.
  virtual std::optional<int> Wait(std::chrono::milliseconds timeout) = 0;
};
std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string* pWhy);

// Ends the process at once with the code, without waiting for anything (a writer blocked on a
// pipe nobody reads must not keep it alive).
[[noreturn]] void ExitNow(int nCode);

}  // namespace console
