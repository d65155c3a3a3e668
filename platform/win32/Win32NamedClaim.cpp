#include "platform/win32/Win32NamedClaim.h"

#include <windows.h>

NamedClaim::Outcome CWin32NamedClaim::Claim(const std::string& name) {
  HANDLE hMutex = ::CreateMutexA(nullptr, TRUE, name.c_str());
  if (hMutex == nullptr) return CLAIM_FAILED;  // e.g. the name belongs to another kind of object
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(hMutex);
    return CLAIM_HELD;
  }
  // Ours: deliberately left open. The system frees the name when this process ends.
  return CLAIM_CREATED;
}
