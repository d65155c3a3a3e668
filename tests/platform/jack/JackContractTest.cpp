// The backend contract (tests/platform/midi-contract/MidiBackendContract.h) over a real jackd: a server of
// the case's own (or the caller's, UPDATER_TEST_JACK=external) and the a2jmidid-shaped peer client.
#include <cstdlib>
#include <memory>

#include "JackDevicePeer.h"
#include "JackServer.h"
#include "platform/jack/JackMidiServices.h"
#include "tests/platform/midi-contract/MidiBackendContract.h"

namespace {

class CJackPeer {
 public:
  static constexpr const char* NAME = "Jack";

  ~CJackPeer() {
    m_pServices.reset();
    m_device.Close();
  }
  void SetUp() {
    if (!CJackServer::Available()) {
      if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed (tools/deps/linuxmidi.txt)";
      GTEST_SKIP() << "jackd is not installed";
    }
    std::string why;
    ASSERT_TRUE(m_server.Start(&why)) << why;
    ASSERT_TRUE(m_device.Open(&why)) << why;
    m_pServices = CJackMidiServices::Connect("Updater");
    ASSERT_NE(m_pServices, nullptr);
  }
  MidiServices& Services() { return *m_pServices; }
  std::string OutName() const { return "VEXO KTD-4 MIDIOUT2"; }
  std::string InName() const { return "VEXO KTD-4 MIDIIN2"; }
  bool SendToProgram(const miditest::Bytes& message) {
    m_device.Send(message);
    return true;
  }
  std::vector<miditest::Bytes> Captured() {
    std::vector<miditest::Bytes> captured;
    for (const auto& received : m_device.Collect()) captured.push_back(received.bytes);
    return captured;
  }
  void Settle() { EXPECT_TRUE(m_device.Settle()); }
  // The peer's client ends, taking its ports with it, as an unplugged interface's does.
  void RemovePort() { m_device.Close(); }

 private:
  CJackServer m_server;
  miditest::CDevicePeer m_device;
  std::unique_ptr<CJackMidiServices> m_pServices;
};

}  // namespace

MIDI_BACKEND_CONTRACT(CJackPeer);
