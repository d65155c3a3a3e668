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

// One argument as the C runtime splits a command line back into argv.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t nBackslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++nBackslashes;
      continue;
    }
    if (c == '"') quoted.append(nBackslashes * 2 + 1, '\\');
    else quoted.append(nBackslashes, '\\');
    nBackslashes = 0;
    quoted += c;
  }
  quoted.append(nBackslashes * 2, '\\');
  return quoted + "\"";
}

class CWin32Child final : public ChildProcess {
 public:
  CWin32Child(PROCESS_INFORMATION info, HANDLE hRead) : m_info(info), m_hRead(hRead) {}
  ~CWin32Child() override {
    if (!Wait(std::chrono::milliseconds(0))) {
      Kill();
      Wait(std::chrono::seconds(5));
    }
    CloseHandle(m_hRead);
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }

  std::optional<std::string> ReadLine() override {
    for (;;) {
      if (auto line = TakeLine(m_buffer)) return line;
      char chunk[4096];
      DWORD nRead = 0;
      if (!ReadFile(m_hRead, chunk, sizeof chunk, &nRead, nullptr) || nRead == 0) return TakeLine(m_buffer, true);
      m_buffer.append(chunk, nRead);
    }
  }
  // The worker runs in a process group of its own, which Ctrl-C does not reach: Ctrl-Break to
  // its group is passed on instead (it stops on either).
  void Interrupt() override { GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_info.dwProcessId); }
  void Kill() override { TerminateProcess(m_info.hProcess, 1); }
  std::optional<int> Wait(std::chrono::milliseconds timeout) override {
    if (WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD nCode = 0;
    GetExitCodeProcess(m_info.hProcess, &nCode);
    return static_cast<int>(nCode);
  }

 private:
  PROCESS_INFORMATION m_info;
  HANDLE m_hRead;
  std::string m_buffer;
};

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

std::string SelfPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                         std::string* pWhy) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE hRead = nullptr, hWrite = nullptr;
  if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) {
    *pWhy = "cannot make a pipe";
    return nullptr;
  }
  SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
  std::string commandLine = QuoteArgument(program);
  for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = hWrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL bStarted = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  CloseHandle(hWrite);
  if (!bStarted) {
    CloseHandle(hRead);
    *pWhy = "cannot start " + program;
    return nullptr;
  }
  return std::make_unique<CWin32Child>(info, hRead);
}

void ExitNow(int nCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(nCode));
  for (;;) {
  }
}

}  // namespace console
