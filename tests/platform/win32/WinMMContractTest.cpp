// The backend contract (tests/platform/midi-contract/MidiBackendContract.h) of the WinMM backend, over the
// stand-in for the system's calls (FakeWinMM): its one device pair is the device, its completed
// output messages what the device received, and its input buffers what the device fills, piece by
// piece as the sequencer's events bring a message in under Wine. Outputs complete inside
// midiOutLongMsg, as under Wine. The backend against a real WinMM: WinMMLoopbackTest.cpp.
#include <algorithm>

#include "FakeWinMM.h"
#include "platform/win32/WinMMMidiServices.h"
#include "tests/platform/midi-contract/MidiBackendContract.h"

namespace {

// The pieces a message from the device comes in (the sequencer's events carry at most 256 bytes).
constexpr std::size_t PIECE_BYTES = 256;

class CFakeWinMMPeer {
 public:
  static constexpr const char* NAME = "WinMM";

  void SetUp() {
    fakewinmm::Reset();
    fakewinmm::CompleteOutputsInCall(true);
  }
  MidiServices& Services() { return m_midi; }
  std::string OutName() const { return "Fake Out"; }
  std::string InName() const { return "Fake In"; }
  bool SendToProgram(const miditest::Bytes& message) {
    for (std::size_t nSent = 0; nSent < message.size(); nSent += PIECE_BYTES) {
      const std::size_t n = std::min(PIECE_BYTES, message.size() - nSent);
      if (!fakewinmm::Deliver(std::span(message).subspan(nSent, n))) return false;
    }
    return true;
  }
  std::vector<miditest::Bytes> Captured() { return fakewinmm::SentMessages(); }
  void Settle() {}  // the stand-in hands over (or drops) what the device sends within Deliver
  void RemovePort() { fakewinmm::RemoveDevice(); }

 private:
  CWinMMMidiServices m_midi;
};

}  // namespace

MIDI_BACKEND_CONTRACT(CFakeWinMMPeer);
