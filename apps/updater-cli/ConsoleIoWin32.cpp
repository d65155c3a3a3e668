#include <windows.h>

#include <atomic>

#include "apps/updater-cli/ConsoleIo.h"

namespace console {

namespace {

std::atomic<bool> g_bInterrupted{false};

BOOL WINAPI OnControl(DWORD dwType) {
  switch (dwType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_bInterrupted.store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool IsTerminal(Stream stream) { return IsConsole(Handle(stream)); }
bool InputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

int TerminalWidth(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Handle(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool EnableTerminalControl(Stream stream) {
  const HANDLE h = Handle(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;
  return SetConsoleMode(h, mode | VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool WriteAll(Stream stream, const char* pData, std::size_t nLength) {
  const HANDLE h = Handle(stream);
  while (nLength > 0) {
    DWORD nWritten = 0;
    const DWORD nChunk = nLength > 65536 ? 65536 : static_cast<DWORD>(nLength);
    if (!WriteFile(h, pData, nChunk, &nWritten, nullptr) || nWritten == 0) return false;
    pData += nWritten;
    nLength -= nWritten;
  }
  return true;
}

void InstallInterruptHandler() { SetConsoleCtrlHandler(&OnControl, TRUE); }

bool InterruptRequested() { return g_bInterrupted.load(); }

std::optional<std::string> ReadLine() {
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  for (;;) {
    if (g_bInterrupted.load()) return std::nullopt;
    char c;
    DWORD nRead = 0;
    if (!ReadFile(h, &c, 1, &nRead, nullptr) || nRead == 0) {
      if (g_bInterrupted.load() || line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

void ExitNow(int nCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(nCode));
  for (;;) {
  }
}

}  // namespace console
