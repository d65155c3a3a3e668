// The report's system pieces on Windows: the version from ntdll's RtlGetVersion (GetVersionEx
// answers with the version the program's manifest names, not the system's), the environment
// and the files in UTF-16.
#include "platform/SupportFiles.h"

#include <windows.h>

#include <atomic>

namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::string Reason(const char* szWhat) { return std::string(szWhat) + ": error " + std::to_string(::GetLastError()); }

}  // namespace

std::string OperatingSystemText() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto pGetVersion = hNtdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(
                                                   reinterpret_cast<void*>(::GetProcAddress(hNtdll, "RtlGetVersion")))
                                             : nullptr;
  if (pGetVersion == nullptr || pGetVersion(&info) != 0) return "Windows (version unknown)";
  std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                     " build " + std::to_string(info.dwBuildNumber);
  const std::string servicePack = Utf8(info.szCSDVersion);
  if (!servicePack.empty()) text += " " + servicePack;
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  text += system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? " x64"
          : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? " arm64"
          : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? " x86"
                                                                          : "";
  // Wine says so (its ntdll has its own entry): the report then names it.
  if (hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr) text += " (Wine)";
  return text;
}

std::optional<std::string> UserEnvironmentVariable(const char* szName) {
  const std::wstring name = Wide(szName);
  const DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD nGot = ::GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(nGot < n ? nGot : 0);
  return Utf8(value);
}

std::optional<std::string> WriteFileWhole(const std::string& path, std::string_view text,
                                          const std::function<bool(std::string_view head)>& mayReplace) {
  if (path.empty()) return std::string("no file name");
  const std::wstring target = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      return std::string("it exists and is not a regular file; left alone");
    HANDLE hFile = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return Reason("cannot read the file there");
    char head[256];
    DWORD nRead = 0;
    const bool bRead = ::GetFileType(hFile) == FILE_TYPE_DISK && ::ReadFile(hFile, head, sizeof head, &nRead, nullptr);
    ::CloseHandle(hFile);
    if (!bRead || !mayReplace(std::string_view(head, nRead)))
      return std::string("it holds something else (not a report of this program); left alone");
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return Reason("cannot look at it");
  }
  static std::atomic<unsigned> s_nSerial{0};
  std::wstring temp;
  HANDLE hFile = INVALID_HANDLE_VALUE;
  for (int nTry = 0; nTry < 100 && hFile == INVALID_HANDLE_VALUE; ++nTry) {
    temp = target + Wide(".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(s_nSerial++));
    hFile = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return Reason("cannot create a file beside it");
  }
  if (hFile == INVALID_HANDLE_VALUE) return std::string("cannot create a file beside it: every name taken");
  bool bWritten = true;
  while (bWritten && !text.empty()) {
    DWORD nWritten = 0;
    const DWORD nChunk = text.size() > 0x100000 ? 0x100000 : static_cast<DWORD>(text.size());
    bWritten = ::WriteFile(hFile, text.data(), nChunk, &nWritten, nullptr) && nWritten > 0;
    text.remove_prefix(nWritten);
  }
  bWritten = bWritten && ::FlushFileBuffers(hFile);
  const std::string writeError = bWritten ? std::string() : Reason("cannot write");
  ::CloseHandle(hFile);
  if (!bWritten) {
    ::DeleteFileW(temp.c_str());
    return writeError;
  }
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = Reason("cannot put it in place");
    ::DeleteFileW(temp.c_str());
    return error;
  }
  return std::nullopt;
}
