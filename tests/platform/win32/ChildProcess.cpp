/*
 * Starts a child with two inheritable pipes as its standard input and output, keeps the opposite
 * ends, and closes its own copies of the child's ends after the start. Without that closing,
 * ReadLine would never see the output end when the child exits. A failed start leaves the process
 * handle null, which Kill and Wait accept.
 */
#include "ChildProcess.h"

#include <vector>

CChildProcess::CChildProcess(const std::wstring& commandLine) {
  // Makes both ends of each pipe inheritable; ours are then excluded, because a child holding the
  // write end of its own input would never see it close.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE hChildIn = nullptr, hChildOut = nullptr;
  if (!::CreatePipe(&hChildIn, &m_input, &inherit, 0)) return;
  if (!::CreatePipe(&m_output, &hChildOut, &inherit, 0)) return;
  ::SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hChildIn;
  si.hStdOutput = hChildOut;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify the command line, so it gets a writable, terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    m_process = pi.hProcess;
    m_nProcessId = pi.dwProcessId;
    ::CloseHandle(pi.hThread);
  }
  ::CloseHandle(hChildIn);
  ::CloseHandle(hChildOut);
}

CChildProcess::~CChildProcess() {
  if (m_process != nullptr && Wait(0) == STILL_ACTIVE) {
    Kill();
  }
  for (HANDLE h : {m_process, m_input, m_output})
    if (h != nullptr) ::CloseHandle(h);
}

std::string CChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  DWORD nRead = 0;
  while (::ReadFile(m_output, &c, 1, &nRead, nullptr) && nRead == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

void CChildProcess::CloseInput() {
  if (m_input != nullptr) ::CloseHandle(m_input);
  m_input = nullptr;
}

// Termination is asynchronous, hence the wait of up to ten seconds; a later Wait then reports 99.
void CChildProcess::Kill() {
  if (m_process == nullptr) return;
  ::TerminateProcess(m_process, 99);
  ::WaitForSingleObject(m_process, 10000);
}

DWORD CChildProcess::Wait(DWORD nTimeoutMs) {
  if (m_process == nullptr) return 0;
  if (::WaitForSingleObject(m_process, nTimeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD nCode = 0;
  ::GetExitCodeProcess(m_process, &nCode);
  return nCode;
}

std::wstring ExeFolder() {
  wchar_t szPath[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, szPath, MAX_PATH);
  std::wstring path = szPath;
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}
