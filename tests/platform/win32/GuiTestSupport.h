// Helpers of the GUI tests: waiting for top-level windows by title, reading control texts and the
// names the accessibility layer gives, pressing keys, and saving a window's pixels as a BMP file.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

// GUI tests need a display (the test stage runs them under Xvfb).
bool HaveDisplay();
// The top-level window with that exact title, waited for up to nTimeoutMs; nullptr if none came.
HWND WaitForWindow(const std::string& title, DWORD nTimeoutMs);
// Waits until hWnd is gone; false when it is still there after nTimeoutMs.
bool WaitForWindowGone(HWND hWnd, DWORD nTimeoutMs);
// Texts come as UTF-8.
std::string WindowText(HWND hWnd);
std::string ItemText(HWND hDialog, int nId);
// What the accessibility layer gives a screen reader as the window's name ("" for none).
std::string AccessibleName(HWND hWnd);
// Presses the keys in order and lets them go in reverse order (VK_MENU, VK_SPACE: Alt+Space), as
// the keyboard would, to the window that has the keyboard; false when the input was refused.
bool PressKeys(std::initializer_list<WORD> keys);
// Waits until the thread of hWnd runs a menu (the system menu, a popup or the menu bar); false
// when none opened within nTimeoutMs.
bool WaitForMenuMode(HWND hWnd, DWORD nTimeoutMs);
// Every child window's text, joined by newlines.
std::string ChildTexts(HWND hWnd);
// Saves what the screen shows of hWnd's rectangle as a 24-bit BMP; false on failure.
bool SaveWindowBitmap(HWND hWnd, const std::string& path);
