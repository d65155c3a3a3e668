// The backend contract (MidiBackendContract.h) over the in-process bus: the peer is the bus's own
// device side (a device added to the bus, what it receives recorded, SendToHost to answer).
#include <mutex>

#include "platform/virtual/VirtualMidiBus.h"
#include "tests/platform/midi-contract/MidiBackendContract.h"

namespace {

class CVirtualBusPeer {
 public:
  static constexpr const char* NAME = "VirtualBus";

  void SetUp() {
    m_bus.AddInputDevice("Other MIDI In");  // the device's numbers are not 0
    m_nIn = m_bus.AddInputDevice("Peer In");
    m_bus.AddOutputDevice("Other MIDI Out", {});
    m_nOut = m_bus.AddOutputDevice("Peer Out", [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(m_mutex);
      m_captured.emplace_back(bytes.begin(), bytes.end());
    });
  }
  MidiServices& Services() { return m_bus; }
  std::string OutName() const { return "Peer Out"; }
  std::string InName() const { return "Peer In"; }
  bool SendToProgram(const miditest::Bytes& message) { return m_bus.SendToHost(m_nIn, message); }
  std::vector<miditest::Bytes> Captured() {
    std::lock_guard lock(m_mutex);
    return m_captured;
  }
  void Settle() { m_bus.Flush(m_nIn); }
  void RemovePort() {
    const std::uint32_t inputs[] = {m_nIn};
    const std::uint32_t outputs[] = {m_nOut};
    m_bus.Unplug(inputs, outputs);
  }

 private:
  CVirtualMidiBus m_bus;
  std::uint32_t m_nIn = 0;
  std::uint32_t m_nOut = 0;
  std::mutex m_mutex;
  std::vector<miditest::Bytes> m_captured;
};

}  // namespace

MIDI_BACKEND_CONTRACT(CVirtualBusPeer);
