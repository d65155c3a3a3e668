// The simulated device on the virtual bus: the port names a real interface shows, and a
// conversation through the updater's own ports, including a device that vanishes mid-transfer.
#include <gtest/gtest.h>

#include <future>

#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/sim/SimTestSupport.h"

namespace {

struct NamingCase {
  DevicePortNaming naming;
  DevicePortNames names;
};

TEST(DevicePortNames, AsARealTwoPortInterfaceShowsThem) {
  const NamingCase cases[] = {
      {{}, {"VEXO KTD-4", "VEXO KTD-4", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT2"}},
      {{SIM_DEVICE_NAME, 2, true},
       {"VEXO KTD-4 (2)", "VEXO KTD-4 (2)", "VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 (2) MIDIOUT2 (2)"}},
      {{SIM_DEVICE_NAME, 20, true},
       {"VEXO KTD-4 (20)", "VEXO KTD-4 (20)", "VEXO KTD-4 (20) MIDIIN2 (20)", "VEXO KTD-4 (20) MIDIOUT2 (20)"}},
  };
  for (const NamingCase& c : cases) {
    const DevicePortNames names = MakeDevicePortNames(c.naming);
    SCOPED_TRACE(names.secondOut);
    EXPECT_EQ(names.firstIn, c.names.firstIn);
    EXPECT_EQ(names.firstOut, c.names.firstOut);
    EXPECT_EQ(names.secondIn, c.names.secondIn);
    EXPECT_EQ(names.secondOut, c.names.secondOut);
    // MAXPNAMELEN counts the terminating null, which size() does not. The longest name here, with
    // copy number 20, has 29 characters.
    EXPECT_LE(names.secondOut.size(), MAXPNAMELEN - 1) << "fits a device name";
  }
}

// Puts the simulated device on a bus that already holds one foreign input and one foreign output,
// so its ports never get number 0 and a test can't pass by opening the first device. Tests call
// Open, then alternate Send and Next.
class BusPortsTest : public ::testing::Test {
 protected:
  explicit BusPortsTest(DevicePortNaming naming = {}) {
    bus.AddInputDevice("Other MIDI In");
    bus.AddOutputDevice("Other MIDI Out", [](std::span<const std::uint8_t>) {});
    ports = std::make_unique<CVirtualDevicePorts>(bus, device, naming);
  }
  // The host's ports close first, while the devices they have open are still on the bus.
  ~BusPortsTest() override {
    in.Close();
    out.Close();
    ports.reset();
  }
  void Open() {
    // The numbers are asked for at opening, since they depend on what else is on the bus and on
    // whether the first pair is offered.
    in.m_nDeviceId = static_cast<std::int32_t>(ports->InputDevice());
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(static_cast<std::int32_t>(ports->OutputDevice())), 1);
  }
  // Takes the bytes by value because the header needs a non-const pointer. Returns SendLong's
  // result: 1 when sent, 0 when the output fails.
  int Send(Bytes bytes) {
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
    return out.SendLong(&header);
  }
  // The next queued message; empty when none comes within the limit.
  Bytes Next() {
    // Peek blocks until a message comes, so it runs on another thread, where the wait can be
    // limited. On a timeout WakeConsumer makes it return, and f.get() waits for that, so that no
    // earlier Peek competes with the next call. Nothing is popped on this path.
    auto f = std::async(std::launch::async, [this] { return in.Peek(); });
    if (f.wait_for(WAIT_LIMIT) != std::future_status::ready) {
      in.WakeConsumer();
      f.get();
      return {};
    }
    ReceivedMessage* p = f.get();
    if (p == nullptr) return {};
    // The bytes are copied out before Pop, which gives up the message p points to.
    Bytes m(p->m_pData.get(), p->m_pData.get() + p->m_nLength);
    in.Pop();
    return m;
  }
  std::vector<std::string> Names(bool bInputs) {
    std::vector<std::string> names;
    char szName[DEVICE_NAME_SIZE];
    const std::uint32_t n = bInputs ? in.GetDeviceCount() : out.GetDeviceCount();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (bInputs)
        in.GetDeviceName(i, szName);
      else
        out.GetDeviceName(i, szName);
      names.emplace_back(szName);
    }
    return names;
  }

  // Declaration order matters: in and out are constructed from bus and timing, so both must stand
  // above them.
  CVirtualMidiBus bus;
  CSimulatedDevice device;
  std::unique_ptr<CVirtualDevicePorts> ports;
  TimingTable timing = g_DefaultTiming.Scaled(0.05);
  CMidiInPort in{bus};
  CMidiOutPort out{bus, timing};
};

TEST_F(BusPortsTest, OffersBothPortPairsOnTheBus) {
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Other MIDI In", "VEXO KTD-4", "VEXO KTD-4 MIDIIN2"}));
  EXPECT_EQ(Names(false), (std::vector<std::string>{"Other MIDI Out", "VEXO KTD-4", "VEXO KTD-4 MIDIOUT2"}));
  // Inputs and outputs are numbered separately. In each list 0 is the foreign device, 1 the first
  // port and 2 the second, and the updater talks to the second.
  EXPECT_EQ(ports->InputDevice(), 2u);
  EXPECT_EQ(ports->OutputDevice(), 2u);
}

TEST_F(BusPortsTest, AnswersThroughTheUpdatersOwnPorts) {
  Open();
  ASSERT_EQ(Send(hostmsg::IdentityRequest()), 1);
  EXPECT_EQ(Next(), Bytes({0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}));
  ASSERT_EQ(Send(hostmsg::ReadMemory(0x3F3FE0, 4)), 1);
  EXPECT_EQ(DecodeReadReply(Next()), Bytes({'1', '.', '1', '0'}));
  // Here the roles are reversed: the device sends the command and the host's status message is the
  // answer. HostAnswers is read only once the device is idle, when it has taken that message in.
  device.SendDeviceCommand(0x05);
  EXPECT_EQ(Next(), Bytes({0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7}));
  ASSERT_EQ(Send(hostmsg::Status(0)), 1);
  ASSERT_TRUE(device.WaitUntilIdle(WAIT_LIMIT));
  ASSERT_EQ(device.HostAnswers().size(), 1u);
  EXPECT_TRUE(device.HostAnswers()[0].bValid);
}

TEST_F(BusPortsTest, OversizedNoiseArrivesInBufferSizedPieces) {
  Open();
  device.SendNoise(NoiseKind::Oversized);
  const Bytes first = Next();
  const Bytes second = Next();
  // The 9000 bytes arrive as one full input buffer followed by a second message with the
  // remainder.
  EXPECT_EQ(first.size(), MIDI_IN_BUFFER_SIZE);
  EXPECT_EQ(first.size() + second.size(), 9000u);
}

TEST_F(BusPortsTest, VanishingMidTransfer) {
  const DisconnectKind kinds[] = {DisconnectKind::RemovePorts, DisconnectKind::RefuseOutput};
  Open();
  ASSERT_EQ(Send(hostmsg::StartUpdate()), 1);
  ASSERT_EQ(Next(), StatusAnswer(0));
  // The erased 0x2000 bytes hold four blocks of 2048, so the three written below, at 0x25A000,
  // 0x25A800 and 0x25B000, all lie inside the range.
  ASSERT_EQ(Send(hostmsg::EraseRange(0x25A000, 0x2000)), 1);
  ASSERT_EQ(Next(), StatusAnswer(0));
  const Bytes block(2048, 0x11);
  device.VanishAfterBlocks(2, kinds[0]);
  for (std::uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Send(hostmsg::WriteBlock(0x25A000 + i * 2048, block)), 1);
    ASSERT_EQ(Next(), BlockAck());
  }
  // The third block is still accepted for sending. The loss shows only once the device is idle:
  // the ports are off the bus, and the next send returns 0 although out was never closed.
  EXPECT_EQ(Send(hostmsg::WriteBlock(0x25A000 + 2 * 2048, block)), 1);
  ASSERT_TRUE(device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_TRUE(device.Vanished());
  EXPECT_TRUE(ports->PortsRemoved());
  EXPECT_EQ(Names(true), std::vector<std::string>{"Other MIDI In"});
  EXPECT_EQ(Names(false), std::vector<std::string>{"Other MIDI Out"});
  EXPECT_EQ(Send(hostmsg::IdentityRequest()), 0) << "the port's device is gone";
}

TEST_F(BusPortsTest, RefusedOutputAfterVanishing) {
  Open();
  ASSERT_EQ(Send(hostmsg::IdentityRequest()), 1);
  ASSERT_FALSE(Next().empty());
  // Unlike RemovePorts, this kind leaves the device lists as they were, so the host learns of the
  // loss only from the failing send. The three outputs are the foreign one and the device's two.
  device.Vanish(DisconnectKind::RefuseOutput);
  ASSERT_TRUE(device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(Send(hostmsg::IdentityRequest()), 0);
  EXPECT_EQ(Names(false).size(), 3u) << "the ports are still listed";
}

class SecondInterfaceTest : public BusPortsTest {
 protected:
  // The false leaves out the first port pair, so the second pair moves up to device number 1,
  // right after the foreign devices. The 2 is the copy number, which appears twice in each name.
  SecondInterfaceTest() : BusPortsTest({SIM_DEVICE_NAME, 2, false}) {}
};

TEST_F(SecondInterfaceTest, OffersOnlyItsSecondPairWithTheCopyNumber) {
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Other MIDI In", "VEXO KTD-4 (2) MIDIIN2 (2)"}));
  Open();
  ASSERT_EQ(Send(hostmsg::StartUpdate()), 1);
  EXPECT_EQ(Next(), StatusAnswer(0));
}

}  // namespace
