// The backend contract (tests/platform/midi-contract/MidiBackendContract.h) over the kernel's ALSA
// sequencer, with a user-space client shaped as a USB interface's (CSeqPeer). As the rest of
// linuxmidi_alsa_tests it runs in the virtual machine (tools/test-stages/65-sequencer-vm.sh): with
// no sequencer every case fails.
#include <memory>

#include "SeqPeer.h"
#include "platform/alsa/AlsaMidiServices.h"
#include "tests/platform/midi-contract/MidiBackendContract.h"

namespace {

const std::string DEVICE = "VEXO KTD-4";
constexpr int DEVICE_PORT = 2;  // the device's port the program talks to ("... MIDIIN2/MIDIOUT2")

class CAlsaSequencerPeer {
 public:
  static constexpr const char* NAME = "AlsaSequencer";

  ~CAlsaSequencerPeer() {
    m_pServices.reset();
    m_device.Close();
  }
  void SetUp() {
    ASSERT_TRUE(SequencerAvailable()) << "no ALSA sequencer (/dev/snd/seq): run in tools/vm/run-in-vm.sh";
    std::string why;
    ASSERT_TRUE(m_device.Open(DEVICE, 2, &why)) << why;
    // A device takes the messages of several senders whole: the largest pool the kernel gives.
    ASSERT_TRUE(m_device.SetInputPool(2000));
    m_pServices = CAlsaMidiServices::Open();
    ASSERT_NE(m_pServices, nullptr);
  }
  MidiServices& Services() { return *m_pServices; }
  std::string OutName() const { return DEVICE + " MIDIOUT2"; }
  std::string InName() const { return DEVICE + " MIDIIN2"; }
  bool SendToProgram(const miditest::Bytes& message) { return m_device.Send(DEVICE_PORT, message); }
  std::vector<miditest::Bytes> Captured() { return m_device.Received(DEVICE_PORT); }
  // Our client's queue is empty once the backend has read every event sent to it.
  void Settle() {
    EXPECT_TRUE(miditest::WaitUntil([] { return InputCellsInUse("Updater") == 0; }));
  }
  // The peer's client ends, taking its ports with it, as an unplugged interface's does.
  void RemovePort() { m_device.Close(); }

 private:
  CSeqPeer m_device;
  std::unique_ptr<CAlsaMidiServices> m_pServices;
};

}  // namespace

MIDI_BACKEND_CONTRACT(CAlsaSequencerPeer);
