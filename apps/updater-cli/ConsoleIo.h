// What updater-cli needs of the operating system's console and process: one implementation per
// platform (ConsoleIoPosix.cpp, ConsoleIoWin32.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// Ends the process at once with the code, without waiting for anything (a writer blocked on a
// pipe nobody reads must not keep it alive).
[[noreturn]] void ExitNow(int nCode);

}  // namespace console
