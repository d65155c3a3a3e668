#include "GuiTestSupport.h"

#include <oleacc.h>

#include <cstdlib>
#include <fstream>
#include <vector>

bool HaveDisplay() {
  const char* szDisplay = std::getenv("DISPLAY");
  return szDisplay != nullptr && szDisplay[0] != '\0';
}

namespace {
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

HWND WaitForWindow(const std::string& title, DWORD nTimeoutMs) {
  const DWORD nStart = ::GetTickCount();
  for (;;) {
    HWND hWnd = ::FindWindowW(nullptr, Widen(title).c_str());
    if (hWnd != nullptr && ::IsWindowVisible(hWnd)) return hWnd;
    if (::GetTickCount() - nStart > nTimeoutMs) return nullptr;
    ::Sleep(20);
  }
}

bool WaitForWindowGone(HWND hWnd, DWORD nTimeoutMs) {
  const DWORD nStart = ::GetTickCount();
  while (::IsWindow(hWnd)) {
    if (::GetTickCount() - nStart > nTimeoutMs) return false;
    ::Sleep(20);
  }
  return true;
}

std::string WindowText(HWND hWnd) {
  wchar_t szText[512] = {};
  ::GetWindowTextW(hWnd, szText, 512);
  return Narrow(szText);
}

std::string ItemText(HWND hDialog, int nId) {
  wchar_t szText[512] = {};
  ::GetDlgItemTextW(hDialog, nId, szText, 512);
  return Narrow(szText);
}

std::string AccessibleName(HWND hWnd) {
  const HRESULT hInit = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string name;
  IAccessible* pAccessible = nullptr;
  // The interface's identity from the header: the import library's IID_IAccessible is the DLL's
  // exported variable, not the identity itself.
  if (SUCCEEDED(::AccessibleObjectFromWindow(hWnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                             reinterpret_cast<void**>(&pAccessible)))) {
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR szName = nullptr;
    if (pAccessible->get_accName(self, &szName) == S_OK && szName != nullptr) {
      name = Narrow(std::wstring(szName, ::SysStringLen(szName)));
      ::SysFreeString(szName);
    }
    pAccessible->Release();
  }
  if (SUCCEEDED(hInit)) ::CoUninitialize();
  return name;
}

bool PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (const WORD nKey : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = nKey;
    inputs.push_back(input);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *--it;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool WaitForMenuMode(HWND hWnd, DWORD nTimeoutMs) {
  const DWORD nThread = ::GetWindowThreadProcessId(hWnd, nullptr);
  const DWORD nStart = ::GetTickCount();
  for (;;) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (::GetGUIThreadInfo(nThread, &info) &&
        (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0)
      return true;
    if (::GetTickCount() - nStart > nTimeoutMs) return false;
    ::Sleep(20);
  }
}

std::string ChildTexts(HWND hWnd) {
  std::string texts;
  ::EnumChildWindows(
      hWnd,
      [](HWND hChild, LPARAM lParam) -> BOOL {
        *reinterpret_cast<std::string*>(lParam) += WindowText(hChild) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool SaveWindowBitmap(HWND hWnd, const std::string& path) {
  RECT rc;
  if (!::GetWindowRect(hWnd, &rc)) return false;
  const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  if (cx <= 0 || cy <= 0) return false;
  HDC hScreen = ::GetDC(nullptr);
  HDC hMem = ::CreateCompatibleDC(hScreen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = cy;  // bottom-up, as a BMP file stores it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* pBits = nullptr;
  HBITMAP hBitmap = ::CreateDIBSection(hScreen, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
  bool bOk = false;
  if (hBitmap != nullptr) {
    HGDIOBJ hOld = ::SelectObject(hMem, hBitmap);
    bOk = ::BitBlt(hMem, 0, 0, cx, cy, hScreen, rc.left, rc.top, SRCCOPY) != FALSE;
    ::GdiFlush();
    const DWORD nRow = static_cast<DWORD>((cx * 3 + 3) & ~3);
    const DWORD nImage = nRow * static_cast<DWORD>(cy);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + nImage;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
    out.write(static_cast<const char*>(pBits), nImage);
    bOk = bOk && static_cast<bool>(out);
    ::SelectObject(hMem, hOld);
    ::DeleteObject(hBitmap);
  }
  ::DeleteDC(hMem);
  ::ReleaseDC(nullptr, hScreen);
  return bOk;
}
