#include "platform/midi-common/PortNames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <string_view>

#include "platform/MidiServices.h"

namespace {

struct ParsedPort {
  bool bDevice = false;  // has the shape of a USB device port
  std::string device;    // device name ("VEXO KTD-4")
  std::string key;       // tells identical devices apart
  long nRank = -1;       // the unit's number on its path (card, client), -1 when the path shows none
  unsigned nPort = 0;    // n of "MIDI n"
};

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A number of digits only; false for anything else and for one too large for a long (port names
// are outside input: "[99999999999999999999]" is a name, not a client number).
bool ParseNumber(std::string_view s, long& n) {
  if (!IsDigits(s)) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size();
}

// "KTD-4 MIDI 2" -> prefix "KTD-4", n 2.
bool SplitUsbPortName(std::string_view name, std::string_view& prefix, unsigned& nPort) {
  constexpr std::string_view MARK = " MIDI ";
  const auto pos = name.rfind(MARK);
  if (pos == std::string_view::npos || pos == 0) return false;
  const std::string_view digits = name.substr(pos + MARK.size());
  long n = 0;
  if (digits.size() > 3 || !ParseNumber(digits, n) || n == 0) return false;
  nPort = static_cast<unsigned>(n);
  prefix = name.substr(0, pos);
  return true;
}

// "VEXO KTD-4 at usb-0000:00:14.0-2, high speed" -> "VEXO KTD-4"; "" without " at ".
std::string_view LongNameDevice(std::string_view longName) {
  const auto pos = longName.find(" at ");
  return pos == std::string_view::npos ? std::string_view{} : longName.substr(0, pos);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

ParsedPort Parse(const RawMidiPort& raw, const CardLongNameFn& cardLongName) {
  std::string_view rest = raw.port;
  std::string_view head;      // the client part as the path names it
  std::string_view portName;  // the ALSA port name
  std::string key;
  long nRank = -1;

  // a2jmidid: "<client> [<id>] (capture): <port>"
  static constexpr std::string_view A2J_MARKS[] = {"] (capture): ", "] (playback): "};
  // PipeWire: "<client or long name>[ <card>]:(capture_<n>) <port>"
  static constexpr std::string_view PW_MARKS[] = {":(capture_", ":(playback_"};

  bool bFound = false;
  for (std::string_view mark : A2J_MARKS) {
    const auto pos = rest.find(mark);
    const auto open = pos == std::string_view::npos ? pos : rest.rfind(" [", pos);
    if (open != std::string_view::npos && ParseNumber(rest.substr(open + 2, pos - open - 2), nRank)) {
      head = rest.substr(0, open);
      key = "a2j:" + std::string(rest.substr(open + 2, pos - open - 2));
      portName = rest.substr(pos + mark.size());
      bFound = true;
      break;
    }
  }
  for (std::string_view mark : PW_MARKS) {
    if (bFound) break;
    const auto pos = rest.rfind(mark);
    if (pos == std::string_view::npos) continue;
    const auto close = rest.find(") ", pos + mark.size());
    if (close == std::string_view::npos || !IsDigits(rest.substr(pos + mark.size(), close - pos - mark.size())))
      continue;
    head = rest.substr(0, pos);
    key = "pw:" + std::string(head);
    // "<client> <card>": the card number.
    const auto space = head.rfind(' ');
    if (space != std::string_view::npos && head.size() - space <= 4) ParseNumber(head.substr(space + 1), nRank);
    portName = rest.substr(close + 2);
    bFound = true;
  }
  if (!bFound) {
    head = raw.client;
    portName = raw.port;
    key = raw.nClientId >= 0 ? "alsa:" + std::to_string(raw.nClientId) : "jack:" + raw.client;
    nRank = raw.nClientId;
  }

  ParsedPort parsed;
  std::string_view prefix;
  if (!SplitUsbPortName(portName, prefix, parsed.nPort)) return parsed;
  parsed.bDevice = true;
  parsed.key = std::move(key);
  parsed.nRank = nRank;

  // PipeWire's "<client> <card>": the card's long name, when it can be asked for.
  std::string pipeWireLongName;
  long nCard = 0;
  if (bFound && cardLongName && head.size() > prefix.size() + 1 && head.substr(0, prefix.size()) == prefix &&
      head[prefix.size()] == ' ' && head.size() - prefix.size() <= 4 &&
      ParseNumber(head.substr(prefix.size() + 1), nCard))
    pipeWireLongName = cardLongName(static_cast<int>(nCard));
  const std::string_view fromLongName = LongNameDevice(pipeWireLongName.empty() ? std::string_view(raw.cardLongName)
                                                                                : std::string_view(pipeWireLongName));
  if (!LongNameDevice(head).empty()) {
    parsed.device = LongNameDevice(head);  // PipeWire with the card's long name
  } else if (!fromLongName.empty() && EndsWith(fromLongName, prefix)) {
    parsed.device = fromLongName;  // ALSA client of a card: maker + product
  } else if (head == prefix || (head.size() > prefix.size() + 1 && head.substr(0, prefix.size()) == prefix &&
                                head[prefix.size()] == ' ' && IsDigits(head.substr(prefix.size() + 1)))) {
    parsed.device = prefix;  // "KTD-4" or PipeWire's "KTD-4 1" (card number)
  } else {
    parsed.device = head.empty() ? prefix : head;
  }
  return parsed;
}

}  // namespace

std::string CutUtf8(std::string sName, std::size_t nMaxBytes) {
  if (sName.size() <= nMaxBytes) return sName;
  std::size_t n = nMaxBytes;
  // Step back over continuation bytes so that no sequence is split.
  while (n > 0 && (static_cast<unsigned char>(sName[n]) & 0xC0) == 0x80) --n;
  sName.resize(n);
  return sName;
}

std::vector<std::string> PresentMidiPortNames(std::span<const RawMidiPort> ports, const CardLongNameFn& cardLongName) {
  constexpr std::size_t MAX_NAME = MAXPNAMELEN - 1;
  std::vector<ParsedPort> parsed;
  parsed.reserve(ports.size());
  for (const RawMidiPort& raw : ports) parsed.push_back(Parse(raw, cardLongName));

  // Number identical devices: per device name, by the units' numbers on their path when every
  // unit shows one (card, client: the order the system found them in, whatever order the list
  // comes in), else in the order of the list.
  struct Unit {
    std::string key;
    long nRank;
  };
  std::map<std::string, std::vector<Unit>> unitsByDevice;
  for (const ParsedPort& p : parsed) {
    if (!p.bDevice) continue;
    auto& units = unitsByDevice[p.device];
    if (std::none_of(units.begin(), units.end(), [&](const Unit& u) { return u.key == p.key; }))
      units.push_back({p.key, p.nRank});
  }
  for (auto& [device, units] : unitsByDevice)
    if (std::all_of(units.begin(), units.end(), [](const Unit& u) { return u.nRank >= 0; }))
      std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.nRank < b.nRank; });
  std::vector<std::size_t> instance(ports.size(), 1);
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (!parsed[i].bDevice) continue;
    const auto& units = unitsByDevice[parsed[i].device];
    const auto it = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.key == parsed[i].key; });
    instance[i] = static_cast<std::size_t>(it - units.begin()) + 1;
  }

  std::vector<std::string> names;
  names.reserve(ports.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const RawMidiPort& raw = ports[i];
    if (!parsed[i].bDevice) {
      names.push_back(CutUtf8(raw.client + ":" + raw.port, MAX_NAME));
      continue;
    }
    names.push_back(WindowsMidiPortName(parsed[i].device, instance[i], parsed[i].nPort, raw.bFromDevice));
  }
  return names;
}

std::string WindowsMidiPortName(std::string device, std::size_t nUnit, unsigned nPort, bool bFromDevice) {
  constexpr std::size_t MAX_NAME = MAXPNAMELEN - 1;
  const std::string suffix = nUnit > 1 ? " (" + std::to_string(nUnit) + ")" : "";
  const std::string portPart = (bFromDevice ? "MIDIIN" : "MIDIOUT") + std::to_string(nPort) + suffix;
  const std::size_t fixed = 1 + portPart.size() + suffix.size();
  if (device.size() + fixed > MAX_NAME) {
    device = CutUtf8(device, MAX_NAME > fixed ? MAX_NAME - fixed : 0);
    while (!device.empty() && device.back() == ' ') device.pop_back();
  }
  return CutUtf8(device + suffix + " " + portPart, MAX_NAME);
}
