// The port-name mapping of the Linux backends: any list of ports with any client, port and card
// names, as a system or a bridge might report them.
//
// Checked: one name per port, none longer than a device name may be (MAXPNAMELEN - 1 bytes), no
// UTF-8 sequence split when the input was valid UTF-8, the same list always gives the same names,
// a port either keeps its own "client:port" name (cut to length) or gets the device form with
// MIDIIN for a port the device sends on and MIDIOUT for one it receives on; and CutUtf8 gives a
// prefix that is no longer than asked, cut at a character boundary.
//
// Input: a byte with the number of card long names, those names, then ports: a flag byte (bit 0
// the device sends on it, bit 1 it has ALSA client and port numbers, which follow as two bytes),
// then client, port and card long name. A name is a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/midi-common/PortNames.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

std::string Name(CFuzzInput& in) {
  const auto bytes = in.Take(in.Byte());
  return std::string(bytes.begin(), bytes.end());
}

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// Structure only (lead byte and continuation bytes), which is what cutting can break.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(s[i]));
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

void CheckCut(const std::string& s, std::size_t nMax) {
  const std::string cut = CutUtf8(s, nMax);
  FUZZ_CHECK(cut.size() <= nMax && StartsWith(s, cut));
  if (s.size() <= nMax) FUZZ_CHECK(cut == s);
  if (IsUtf8(s)) {
    FUZZ_CHECK(IsUtf8(cut));
    // Nothing more than the one character that did not fit is left out.
    if (s.size() > nMax) FUZZ_CHECK(cut.size() + 3 >= nMax);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  CFuzzInput in({pData, nSize});
  std::vector<std::string> cards(in.Byte() % 8);
  for (std::string& card : cards) card = Name(in);
  const CardLongNameFn cardLongName = [&](int nCard) {
    return nCard >= 0 && static_cast<std::size_t>(nCard) < cards.size() ? cards[static_cast<std::size_t>(nCard)]
                                                                        : std::string();
  };

  std::vector<RawMidiPort> ports;
  bool bAllUtf8 = true;
  for (const std::string& card : cards) bAllUtf8 = bAllUtf8 && IsUtf8(card);
  while (!in.Empty() && ports.size() < 64) {
    RawMidiPort port;
    const std::uint8_t nFlags = in.Byte();
    port.bFromDevice = (nFlags & 1) != 0;
    if ((nFlags & 2) != 0) {
      port.nClientId = in.Byte();
      port.nPortId = in.Byte();
    }
    port.client = Name(in);
    port.port = Name(in);
    port.cardLongName = Name(in);
    bAllUtf8 = bAllUtf8 && IsUtf8(port.client) && IsUtf8(port.port) && IsUtf8(port.cardLongName);
    CheckCut(port.client + ":" + port.port, MAXPNAMELEN - 1);
    CheckCut(port.port, port.client.size());
    ports.push_back(std::move(port));
  }

  const std::vector<std::string> names = PresentMidiPortNames(ports, cardLongName);
  FUZZ_CHECK(names.size() == ports.size());
  FUZZ_CHECK(PresentMidiPortNames(ports, cardLongName) == names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    FUZZ_CHECK(name.size() <= MAXPNAMELEN - 1);
    if (bAllUtf8) FUZZ_CHECK(IsUtf8(name));
    const std::string own = ports[i].client + ":" + ports[i].port;
    if (name == CutUtf8(own, MAXPNAMELEN - 1)) continue;
    // The device form: "<device>[ (k)] MIDIIN<n>[ (k)]" (or MIDIOUT), the port part whole.
    const std::string_view kind = ports[i].bFromDevice ? " MIDIIN" : " MIDIOUT";
    const auto at = name.rfind(kind);
    FUZZ_CHECK(at != std::string::npos);
    FUZZ_CHECK(name.size() > at + kind.size() && name[at + kind.size()] >= '1' && name[at + kind.size()] <= '9');
  }
  return 0;
}
