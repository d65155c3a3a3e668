// The Windows robot: starts a window program (Updater.exe) and acts on its windows as a user
// would, from a file of steps in the Qt robot's language (tools/robot/RobotSteps.h), printing the
// same lines. It works from outside the program, through the windows' own messages (a click is
// the button's BN_CLICKED, Enter the box's default button), so the program runs unchanged.
//
//   win32_robot.exe STEPS PROGRAM [ARGUMENTS...]
//
// Paths in the steps (shot, wait-file) may be Linux paths: under Wine "/x/y" is "Z:\x\y". A shot
// is a BMP file. UPDATER_ROBOT_FAIL_SHOT names a picture taken when a step fails;
// UPDATER_ROBOT_CLOCK puts the seconds since the start before every line.
//
// After the last step the robot waits for the program's windows to close and the program to end.
// A program that has closed its windows but does not end within END_WAIT is ended
// (TerminateProcess): under Wine a process that used WinMM may hang or crash on its way out after
// its work is done (winealsa's notification thread), which is not what the robot judges. The robot
// prints the program's exit code and ends with 0 when every step was done and the windows closed,
// 3 when a step failed or ran out of time, 2 on a usage error.
#include <windows.h>

#include "platform/win32/Win32Names.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "tools/robot/RobotSteps.h"

namespace {

constexpr DWORD TICK_MS = 50;
constexpr DWORD PRINT_SPACING_MS = 400;  // a running count is printed at most this often
constexpr DWORD END_WAIT_MS = 10000;
constexpr UINT ANSWER_WAIT_MS = 2000;
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;  // the static control that holds a message box's text

// Seconds since the robot started, printed before each line when UPDATER_ROBOT_CLOCK is set.
void Say(const std::string& label, const std::string& text) {
  static const bool bClock = std::getenv("UPDATER_ROBOT_CLOCK") != nullptr;
  static const DWORD nStart = ::GetTickCount();
  if (bClock) std::printf("[%10.3f] ", static_cast<double>(::GetTickCount() - nStart) / 1000.0);
  std::printf("%s\n", RobotLine(label, text).c_str());
  std::fflush(stdout);
}

std::wstring Widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// A Linux path as Wine shows it (drive Z: is the root); other paths as they are.
std::string WindowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

bool DigitsOnlyChanged(std::string a, std::string b) {
  const auto strip = [](std::string s) {
    std::string out;
    for (char c : s)
      if (c < '0' || c > '9') out += c;
    return out;
  };
  return strip(std::move(a)) == strip(std::move(b));
}

class CWin32Robot {
 public:
  CWin32Robot(std::vector<RobotStep> steps, CChildProcess& program, std::string failShot)
      : m_steps(std::move(steps)), m_program(program), m_failShot(std::move(failShot)) {}

  int Run() {
    m_nStepStart = ::GetTickCount();
    while (m_nStep < m_steps.size()) {
      Watch(false);
      const RobotStep& step = m_steps[m_nStep];
      if (Perform(step)) {
        ++m_nStep;
        m_nStepStart = ::GetTickCount();
        continue;
      }
      if (m_program.Wait(0) != STILL_ACTIVE)
        Fail(step, "the program ended (exit code " + std::to_string(m_program.Wait(0)) + ")");
      if (::GetTickCount() - m_nStepStart > m_nTimeoutMs)
        Fail(step, "not done within " + std::to_string(m_nTimeoutMs / 1000) + " s");
      ::Sleep(TICK_MS);
    }
    Say("robot", "done");
    return AwaitEnd();
  }

 private:
  struct Watched {
    std::string printed;
    DWORD nLastPrint = 0;
    bool bPrinted = false;
  };

  std::vector<HWND> ProgramWindows() const {
    struct Search {
      DWORD nPid;
      std::vector<HWND> found;
    } search{m_program.ProcessId(), {}};
    ::EnumWindows(
        [](HWND hWnd, LPARAM lParam) -> BOOL {
          auto* pSearch = reinterpret_cast<Search*>(lParam);
          DWORD nPid = 0;
          ::GetWindowThreadProcessId(hWnd, &nPid);
          if (nPid == pSearch->nPid && ::IsWindowVisible(hWnd)) pSearch->found.push_back(hWnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND MainWindow() const {
    for (HWND hWnd : ProgramWindows())
      if (::GetDlgItem(hWnd, IDC_DEVICE) != nullptr) return hWnd;
    return nullptr;
  }

  // A message box: a dialog with the box's text control that is not the main window (whose
  // unnumbered labels carry the same number). A box the robot has answered counts no more while
  // it closes.
  HWND OpenBox() {
    if (m_hAnsweredBox != nullptr && !::IsWindow(m_hAnsweredBox)) m_hAnsweredBox = nullptr;
    for (HWND hWnd : ProgramWindows())
      if (hWnd != m_hAnsweredBox && ::GetDlgItem(hWnd, MESSAGE_BOX_TEXT_ID) != nullptr &&
          ::GetDlgItem(hWnd, IDC_DEVICE) == nullptr)
        return hWnd;
    return nullptr;
  }

  std::string BoxText(HWND hBox) { return Text(::GetDlgItem(hBox, MESSAGE_BOX_TEXT_ID)); }

  // A window's text, asked of the window itself (WM_GETTEXT). A window whose thread does not
  // answer within ANSWER_WAIT_MS is reported once (and again when it answers); its text is then
  // taken as unchanged.
  std::string Text(HWND hWnd) {
    if (hWnd == nullptr) return {};
    wchar_t szText[512] = {};
    DWORD_PTR nCopied = 0;
    const DWORD nAsked = ::GetTickCount();
    if (::SendMessageTimeoutW(hWnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(szText), SMTO_NORMAL, ANSWER_WAIT_MS,
                              &nCopied) == 0) {
      if (m_nSilentSince == 0) {
        m_nSilentSince = nAsked;
        Say("robot", "the program's window does not answer");
      }
      return m_lastTexts[hWnd];
    }
    if (m_nSilentSince != 0) {
      Say("robot", "the program's window answers again after " +
                       std::to_string((::GetTickCount() - m_nSilentSince) / 1000) + " s");
      m_nSilentSince = 0;
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, szText, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, szText, -1, text.data(), n, nullptr, nullptr);
    text.resize(text.size() - 1);
    return m_lastTexts[hWnd] = text;
  }
  std::string ItemText(HWND hDialog, int nId) { return Text(::GetDlgItem(hDialog, nId)); }

  // Prints the main window's changes and each box that opens.
  void Watch(bool bForce) {
    if (HWND hMain = MainWindow()) {
      WatchText("window", Text(hMain), bForce);
      for (const char* szLabel : {"device", "region", "status"})
        WatchText(szLabel, ItemText(hMain, RobotControlId(szLabel)), bForce);
    }
    HWND hBox = OpenBox();
    if (hBox != m_hSeenBox) {
      m_hSeenBox = hBox;
      if (hBox != nullptr) {
        Watch(true);  // what the window showed before the box came
        Say("box \"" + WindowText(hBox) + "\"", BoxText(hBox));
      }
    }
  }

  void WatchText(const std::string& label, const std::string& text, bool bForce) {
    Watched& w = m_watched[label];
    if (w.bPrinted && text == w.printed) return;
    const DWORD nNow = ::GetTickCount();
    if (!bForce && w.bPrinted && nNow - w.nLastPrint < PRINT_SPACING_MS && DigitsOnlyChanged(text, w.printed)) return;
    w.printed = text;
    w.nLastPrint = nNow;
    w.bPrinted = true;
    Say(label, text);
  }

  // One attempt at a step: true when it is done.
  bool Perform(const RobotStep& step) {
    const std::string& v = step.verb;
    if (v == "timeout") {
      m_nTimeoutMs = static_cast<DWORD>(std::atoi(step.arg.c_str())) * 1000;
      return true;
    }
    HWND hBox = OpenBox();
    if (v == "wait-box")
      return hBox != nullptr && WindowText(hBox) == step.arg &&
             (step.text.empty() || NormaliseLineEnds(BoxText(hBox)).find(step.text) != std::string::npos);
    if (v == "enter" || v == "ok") {
      if (hBox == nullptr) return false;
      int nButton = IDOK;
      if (v == "enter") {
        const LRESULT nDefault = ::SendMessageW(hBox, DM_GETDEFID, 0, 0);
        if (HIWORD(nDefault) == DC_HASDEFID) nButton = LOWORD(nDefault);
      } else if (::GetDlgItem(hBox, IDOK) == nullptr) {
        Fail(step, "the box has no OK button");
      }
      Say("robot", std::string(v == "ok" ? "OK" : "Enter") + " on \"" + WindowText(hBox) + "\"");
      ::PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(nButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(hBox, nButton)));
      m_hAnsweredBox = hBox;
      return true;
    }
    if (v == "wait-file") return ::GetFileAttributesW(Widen(WindowsPath(step.arg)).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (v == "shot") {
      HWND hTarget = hBox != nullptr ? hBox : MainWindow();
      if (hTarget == nullptr) return false;
      if (!SaveWindowBitmap(hTarget, WindowsPath(step.arg))) Fail(step, "cannot save " + step.arg);
      Say("robot", "image of \"" + WindowText(hTarget) + "\" in " + step.arg);
      return true;
    }
    // The remaining steps read the main window; a box open meanwhile is not what the script expects.
    if (hBox != nullptr) Fail(step, "a box is open: \"" + WindowText(hBox) + "\"");
    HWND hMain = MainWindow();
    if (v == "title") return hMain != nullptr && WindowText(hMain) == step.text;
    char* end = nullptr;
    const long nId = std::strtol(step.arg.c_str(), &end, 10);
    if (step.arg.empty() || *end != '\0') Fail(step, "a control number is needed");
    if (hMain == nullptr) return false;
    HWND hControl = ::GetDlgItem(hMain, static_cast<int>(nId));
    if (hControl == nullptr) return false;
    if (v == "wait-text") {
      if (NormaliseLineEnds(ItemText(hMain, static_cast<int>(nId))).find(step.text) == std::string::npos) return false;
      Watch(true);
      return true;
    }
    if (v == "wait-enabled") return ::IsWindowEnabled(hControl) != FALSE;
    if (v == "wait-disabled") return ::IsWindowEnabled(hControl) == FALSE;
    if (v == "print") {
      Say("control " + step.arg, ItemText(hMain, static_cast<int>(nId)));
      return true;
    }
    if (v == "click") {
      if (!::IsWindowEnabled(hControl) || !::IsWindowVisible(hControl)) return false;
      Say("robot", "click \"" + WindowText(hControl) + "\"");
      ::PostMessageW(hMain, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), reinterpret_cast<LPARAM>(hControl));
      return true;
    }
    Fail(step, "unknown step");
  }

  [[noreturn]] void Fail(const RobotStep& step, const std::string& why) {
    Watch(true);
    Say("robot", "FAILED at line " + std::to_string(step.nLine) + " (" + step.verb + " " + step.arg + "): " + why);
    HWND hTarget = OpenBox();
    if (hTarget == nullptr) hTarget = MainWindow();
    if (!m_failShot.empty() && hTarget != nullptr) SaveWindowBitmap(hTarget, WindowsPath(m_failShot));
    m_program.Kill();
    std::fflush(stdout);
    std::exit(3);
  }

  // After the last step: the windows close, then the program ends (or is ended).
  int AwaitEnd() {
    const DWORD nStart = ::GetTickCount();
    while (!ProgramWindows().empty()) {
      if (m_program.Wait(0) != STILL_ACTIVE) break;
      if (::GetTickCount() - nStart > m_nTimeoutMs) {
        Say("robot", "FAILED: the program's windows did not close");
        m_program.Kill();
        return 3;
      }
      ::Sleep(TICK_MS);
    }
    DWORD nCode = m_program.Wait(END_WAIT_MS);
    if (nCode == STILL_ACTIVE) {
      Say("robot", "the program did not end within " + std::to_string(END_WAIT_MS / 1000) + " s: ended");
      m_program.Kill();
      nCode = m_program.Wait(0);
    }
    Say("robot", "program ended with exit code " + std::to_string(nCode));
    return 0;
  }

  std::vector<RobotStep> m_steps;
  CChildProcess& m_program;
  std::string m_failShot;
  std::size_t m_nStep = 0;
  DWORD m_nTimeoutMs = 60'000;
  DWORD m_nStepStart = 0;
  HWND m_hSeenBox = nullptr;      // compared only
  HWND m_hAnsweredBox = nullptr;  // closing after Enter or OK
  DWORD m_nSilentSince = 0;       // when the window stopped answering; 0 while it answers
  std::map<HWND, std::string> m_lastTexts;
  std::map<std::string, Watched> m_watched;
};

std::wstring Quoted(const char* szArg) { return L"\"" + Widen(szArg) + L"\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: win32_robot STEPS PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::vector<RobotStep> steps;
  std::string why;
  if (!ReadRobotSteps(argv[1], steps, &why)) {
    Say("robot", "FAILED: " + why);
    return 3;
  }
  std::wstring commandLine = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + Quoted(argv[i]);
  CChildProcess program(commandLine);
  if (!program.Started()) {
    Say("robot", std::string("FAILED: cannot start ") + argv[2]);
    return 3;
  }
  const char* szFailShot = std::getenv("UPDATER_ROBOT_FAIL_SHOT");
  CWin32Robot robot(std::move(steps), program, szFailShot != nullptr ? szFailShot : "");
  return robot.Run();
}
