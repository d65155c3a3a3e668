/*
 * Parses a step file into RobotStep entries and formats the lines printed for them. ReadRobotSteps
 * trims and splits each line, passes argument and text through ResolveRobotText, then swaps a
 * control's name for its number, so a step that comes out needs no further lookup. Resource texts,
 * device texts and printed bodies go through NormaliseLineEnds, which lets them be compared with
 * "\n" alone.
 */
#include "tools/robot/RobotSteps.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "res/Resource.h"
#include "res/Strings.h"

namespace {

// The main window's controls by the names the step files use.
struct ControlName {
  const char* szName;
  int nId;
};
constexpr ControlName CONTROL_NAMES[] = {
    {"execute", IDOK},       {"exit", IDCANCEL},        {"rescan", IDC_RESCAN}, {"version-check", IDC_VERSIONCHECK},
    {"device", IDC_DEVICE},  {"region", IDC_REGION},    {"status", IDC_STATUS}, {"progress", IDC_PROGRESS},
    {"midi-in", IDC_MIDIIN}, {"midi-out", IDC_MIDIOUT},
};

// The steps whose argument names a control.
bool TakesControl(const std::string& verb) {
  return verb == "wait-text" || verb == "wait-enabled" || verb == "wait-disabled" || verb == "click" || verb == "print";
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string NormaliseLineEnds(std::string text) {
  for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos;) text.erase(pos, 1);
  return text;
}

std::string ResolveRobotText(const std::string& token) {
  // A "#" counts as a string number only if digits run to the end: "#12" loads string 12, while
  // "#12x" and a lone "#" stand for themselves.
  if (token.size() > 1 && token[0] == '#') {
    char* end = nullptr;
    const long nId = std::strtol(token.c_str() + 1, &end, 10);
    if (end != nullptr && *end == '\0') return NormaliseLineEnds(LoadString(static_cast<int>(nId)));
  }
  if (token == "$DEVICE_FOUND_TEXT") return NormaliseLineEnds(DEVICE_FOUND_TEXT);
  if (token == "$DEVICE_NONE_TEXT") return NormaliseLineEnds(DEVICE_NONE_TEXT);
  if (token == "$VERSION_REPORT_CAPTION") return VERSION_REPORT_CAPTION;
  if (token == "$INSTANCE_NAME_FIRST") return INSTANCE_NAME_FIRST;
  constexpr std::string_view INSTANCE = "$INSTANCE_NAME:";
  if (token.rfind(INSTANCE, 0) == 0)
    return FormatText(INSTANCE_NAME_FORMAT, std::atoi(token.c_str() + INSTANCE.size()));
  return token;
}

int RobotControlId(const std::string& name) {
  for (const ControlName& control : CONTROL_NAMES)
    if (name == control.szName) return control.nId;
  return -1;
}

bool ReadRobotSteps(const std::string& path, std::vector<RobotStep>& steps, std::string* pWhy) {
  std::ifstream in(path);
  if (!in) {
    *pWhy = "cannot read " + path;
    return false;
  }
  // Cleared only once the file is open. After a failure further down, the list still holds the
  // steps read before the bad line.
  steps.clear();
  std::string raw;
  int nLine = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so the number matches the file.
    ++nLine;
    const std::string line = Trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    RobotStep step;
    step.nLine = nLine;
    // The bar needs a space on both sides; "a|b" stays in one piece.
    const auto nBar = line.find(" | ");
    const std::string head = nBar == std::string::npos ? line : Trimmed(line.substr(0, nBar));
    if (nBar != std::string::npos) step.text = ResolveRobotText(Trimmed(line.substr(nBar + 3)));
    const auto nSpace = head.find(' ');
    step.verb = head.substr(0, nSpace);
    // Everything after the first space is one argument, so a caption may contain spaces.
    if (nSpace != std::string::npos) step.arg = ResolveRobotText(Trimmed(head.substr(nSpace + 1)));
    if (TakesControl(step.verb)) {
      // A control by its name; the robots take its number.
      const int nId = RobotControlId(step.arg);
      if (nId < 0) {
        *pWhy = path + ":" + std::to_string(nLine) + ": no control named \"" + step.arg + "\"";
        return false;
      }
      step.arg = std::to_string(nId);
    }
    steps.push_back(std::move(step));
  }
  return true;
}

std::string RobotLine(const std::string& label, const std::string& text) {
  std::string body = NormaliseLineEnds(text);
  // The replacement is five characters long, and skipping it keeps the same "\n" from being found
  // again without end. "a\nb" becomes "a\n    b".
  for (std::size_t pos = 0; (pos = body.find('\n', pos)) != std::string::npos; pos += 5) body.replace(pos, 1, "\n    ");
  return label + ": " + body;
}
