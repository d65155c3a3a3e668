#include "platform/midi-common/BrowserPortNames.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/MidiServices.h"
#include "platform/midi-common/PortNames.h"

namespace {

constexpr std::string_view IN_WORD = "MIDIIN";
constexpr std::string_view OUT_WORD = "MIDIOUT";

bool IsDigits(std::string_view s) {
  return !s.empty() && s.size() <= 3 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

unsigned ToNumber(std::string_view digits) {
  unsigned n = 0;
  for (const char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// "MIDIIN2" / "MIDIOUT2": the port number, when the word fits the port's direction.
std::optional<unsigned> PortWordNumber(std::string_view word, bool bInput) {
  const std::string_view expected = bInput ? IN_WORD : OUT_WORD;
  if (!StartsWith(word, expected)) return std::nullopt;
  const std::string_view digits = word.substr(expected.size());
  if (!IsDigits(digits) || ToNumber(digits) == 0) return std::nullopt;
  return ToNumber(digits);
}

// " (n)" at the end of s, n >= 2: n, and s without it.
std::optional<unsigned> TrailingUnit(std::string_view& s) {
  if (s.size() < 4 || s.back() != ')') return std::nullopt;
  const auto open = s.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = s.substr(open + 2, s.size() - open - 3);
  if (!IsDigits(digits) || ToNumber(digits) < 2) return std::nullopt;
  s = s.substr(0, open);
  return ToNumber(digits);
}

// The maker's driver: "<device>[ (n)] MIDIIN<p>[ (n)]", both unit marks alike.
bool HasWindowsDriverShape(std::string_view name, bool bInput) {
  std::string_view rest = name;
  const std::optional<unsigned> portUnit = TrailingUnit(rest);
  const auto space = rest.rfind(' ');
  if (space == std::string_view::npos || space == 0 || !PortWordNumber(rest.substr(space + 1), bInput)) return false;
  std::string_view device = rest.substr(0, space);
  const std::optional<unsigned> deviceUnit = TrailingUnit(device);
  return !device.empty() && portUnit == deviceUnit;
}

// Windows' class driver: "MIDIIN<p> ([<n>- |<n> - ]<device>)".
std::optional<std::string> FromWindowsClassDriver(std::string_view name, bool bInput) {
  const auto open = name.find(" (");
  if (open == std::string_view::npos || name.back() != ')') return std::nullopt;
  const std::optional<unsigned> nPort = PortWordNumber(name.substr(0, open), bInput);
  if (!nPort) return std::nullopt;
  std::string_view device = name.substr(open + 2, name.size() - open - 3);
  std::size_t nUnit = 1;
  const auto hyphen = device.find('-');
  if (hyphen != std::string_view::npos) {
    std::string_view digits = device.substr(0, hyphen);
    if (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    if (IsDigits(digits) && ToNumber(digits) >= 2 && hyphen + 1 < device.size() && device[hyphen + 1] == ' ') {
      nUnit = ToNumber(digits);
      device = device.substr(hyphen + 2);
    }
  }
  if (device.empty()) return std::nullopt;
  return WindowsMidiPortName(std::string(device), nUnit, *nPort, bInput);
}

// The sequencer's "<device> MIDI <n>": device (with the maker in front when it lacks it) and n.
std::optional<std::pair<std::string, unsigned>> FromSequencerName(const BrowserMidiPort& port) {
  constexpr std::string_view MARK = " MIDI ";
  const std::string_view name = port.name;
  const auto pos = name.rfind(MARK);
  if (pos == std::string_view::npos || pos == 0) return std::nullopt;
  const std::string_view digits = name.substr(pos + MARK.size());
  if (!IsDigits(digits) || ToNumber(digits) == 0) return std::nullopt;
  std::string device(name.substr(0, pos));
  const std::string_view maker = port.manufacturer;
  if (!maker.empty() && device.find(maker) == std::string::npos) device = std::string(maker) + " " + device;
  return std::make_pair(std::move(device), ToNumber(digits));
}

}  // namespace

std::vector<std::string> PresentBrowserPortNames(const std::vector<BrowserMidiPort>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  // How many ports of each (device, port number, direction) the list has shown so far: the next
  // one belongs to the next unit.
  std::map<std::tuple<std::string, unsigned, bool>, std::size_t> seen;
  for (const BrowserMidiPort& port : ports) {
    if (HasWindowsDriverShape(port.name, port.bInput)) {
      names.push_back(CutUtf8(port.name, MAXPNAMELEN - 1));
    } else if (std::optional<std::string> windows = FromWindowsClassDriver(port.name, port.bInput)) {
      names.push_back(std::move(*windows));
    } else if (auto sequencer = FromSequencerName(port)) {
      const std::size_t nUnit = ++seen[{sequencer->first, sequencer->second, port.bInput}];
      names.push_back(WindowsMidiPortName(sequencer->first, nUnit, sequencer->second, port.bInput));
    } else {
      names.push_back(CutUtf8(port.name, MAXPNAMELEN - 1));
    }
  }
  return names;
}
