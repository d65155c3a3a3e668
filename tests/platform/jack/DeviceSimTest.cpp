// device-sim on a real jackd: two simulated interfaces (cards 1 and 2) are listed under the names
// discovery expects of two devices, and each answers an identity request through the JACK backend
// and the program's own ports. The test waits for what it needs (device-sim's line saying its
// ports are up, the names in the list), never for a span of time; the bounds on those waits only
// keep a broken run from hanging.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "JackServer.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/Timing.h"
#include "platform/jack/JackMidiServices.h"
#include "protocol/Messages.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a run that is broken gets near this: device-sim up, its ports listed.
constexpr auto CONDITION_BOUND = std::chrono::seconds(60);
// The line device-sim prints once its client is active: from then on its ports can be connected
// (the server refuses connections to the ports of a client that is not active yet, although they
// are listed as soon as they are registered).
constexpr const char* SIM_READY = "device-sim: ";

class CDeviceSimProcess {
 public:
  // On the server JACK_DEFAULT_SERVER names; with bOwnEnvironment on the server named server
  // (one of several).
  CDeviceSimProcess(const std::string& server, std::vector<std::string> args, bool bOwnEnvironment = false)
      : m_log("/tmp/" + server + "-sim-" + args[0] + ".log") {
    args.insert(args.begin(), {"timeout", "60", DEVICE_SIM_PATH, "--card"});
    if (bOwnEnvironment) args.insert(args.begin(), {"env", "JACK_DEFAULT_SERVER=" + server});
    m_pid = SpawnProcess(args, m_log);
  }
  ~CDeviceSimProcess() {
    Stop();
    unlink(m_log.c_str());
  }
  // Waits until device-sim says its ports are up; false (with what it printed) when it ended
  // first or the bound ran out.
  bool WaitReady(std::string* pPrinted) {
    const auto deadline = Clock::now() + CONDITION_BOUND;
    while (Clock::now() < deadline) {
      *pPrinted = Printed();
      if (pPrinted->find(SIM_READY) != std::string::npos) return true;
      int status = 0;
      if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        *pPrinted = Printed();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // SIGTERM; returns what it printed.
  std::string Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    return Printed();
  }

 private:
  std::string Printed() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string m_log;
  pid_t m_pid = -1;
};

std::vector<std::string> Names(MidiServices& services, bool bInput) {
  std::vector<std::string> names;
  const std::uint32_t n = bInput ? services.InGetNumDevs() : services.OutGetNumDevs();
  for (std::uint32_t i = 0; i < n; ++i) {
    MIDIINCAPS caps;
    if ((bInput ? services.InGetDevCaps(i, &caps, sizeof caps)
                : services.OutGetDevCaps(i, reinterpret_cast<MIDIOUTCAPS*>(&caps), sizeof caps)) == MMSYSERR_NOERROR)
      names.emplace_back(caps.szPname);
  }
  return names;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// Waits until the output list holds name.
bool WaitListed(MidiServices& services, const std::string& name) {
  const auto deadline = Clock::now() + CONDITION_BOUND;
  while (IndexOf(Names(services, false), name) < 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DeviceSim, TwoInterfacesOnJackAnswerTheirIdentity) {
  if (!CJackServer::Available()) {
    if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed";
    GTEST_SKIP() << "jackd is not installed";
  }
  CJackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;
  std::string printed;
  CDeviceSimProcess first(server.Name(), {"1", "--model", "0x69", "--trace"});
  ASSERT_TRUE(first.WaitReady(&printed)) << printed;
  auto services = CJackMidiServices::Connect("Updater");
  ASSERT_NE(services, nullptr);
  ASSERT_TRUE(WaitListed(*services, "VEXO KTD-4 MIDIOUT2"));
  // The second interface registers after the first, as a second one plugged in later.
  CDeviceSimProcess second(server.Name(), {"2", "--model", "0x6A", "--trace-times"});
  ASSERT_TRUE(second.WaitReady(&printed)) << printed;
  ASSERT_TRUE(WaitListed(*services, "VEXO KTD-4 (2) MIDIOUT2 (2)"));

  const std::vector<std::string> ins = Names(*services, true), outs = Names(*services, false);
  // The order of the list is the server's (PipeWire's JACK keeps none); the names are what counts.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ins), (std::vector<std::string>{"VEXO KTD-4 (2) MIDIIN1 (2)", "VEXO KTD-4 (2) MIDIIN2 (2)",
                                                   "VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2"}));
  EXPECT_EQ(sorted(outs), (std::vector<std::string>{"VEXO KTD-4 (2) MIDIOUT1 (2)", "VEXO KTD-4 (2) MIDIOUT2 (2)",
                                                    "VEXO KTD-4 MIDIOUT1", "VEXO KTD-4 MIDIOUT2"}));

  const TimingTable timing = g_DefaultTiming.Scaled(0.5);
  for (const auto& [suffix, nModel] : {std::pair<std::string, int>{"", 0x69}, {" (2)", 0x6A}}) {
    SCOPED_TRACE(nModel);
    CMidiOutPort out(*services, timing);
    CMidiInPort in(*services);
    ASSERT_EQ(out.Open(IndexOf(outs, "VEXO KTD-4" + suffix + " MIDIOUT2" + suffix)), 1);
    in.m_nDeviceId = IndexOf(ins, "VEXO KTD-4" + suffix + " MIDIIN2" + suffix);
    ASSERT_EQ(in.Open(), 1);
    MIDIHDR hdr;
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(g_IdentityRequest));
    hdr.dwBufferLength = sysex::IDENTITY_REQUEST_SIZE;
    ASSERT_EQ(out.SendLong(&hdr), 1);
    ReceivedMessage* pReply = in.Peek();
    ASSERT_NE(pReply, nullptr);
    ASSERT_EQ(pReply->m_nLength, sysex::IDENTITY_REPLY_SIZE);
    EXPECT_EQ(pReply->m_pData[sysex::ID_OFS_MODEL], nModel);
    in.Pop();
    in.Close();
    out.Close();
  }
  services.reset();
  printed = first.Stop();
  EXPECT_NE(printed.find("->DEVICE F0 7E 00 06 01 F7"), std::string::npos) << printed;
  EXPECT_NE(printed.find("blocks written: 0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("MAIN equals image 143: no"), std::string::npos) << printed;
  // --trace-times: each line after the device's seconds; a long message cut, with its length.
  printed = second.Stop();
  EXPECT_TRUE(std::regex_search(printed, std::regex(R"((^|\n)\d+\.\d{6} ->DEVICE F0 7E 00 06 01 F7\n)"))) << printed;
  EXPECT_TRUE(std::regex_search(
      printed, std::regex(R"(\n\d+\.\d{6} <-DEVICE F0 7E 00 06 02 52 6A 00 00 00 31 30 \.\.\. \(15 bytes\)\n)")))
      << printed;
}

// Two servers side by side, as when two copies of the suites run on one machine: a device-sim
// opens its client (always named "Midi-Bridge") on each at the same moment, round after round,
// and every one comes up. libjack names the socket of a client's handshake after the client and
// the user, not the server; without the lock around the open about three in four of such opens
// failed, and the lock makes them wait for each other.
TEST(DeviceSim, ClientsOfOneNameOpenAtOnceOnTwoServers) {
  if (!CJackServer::Available()) {
    if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed";
    GTEST_SKIP() << "jackd is not installed";
  }
  if (CJackServer::External()) GTEST_SKIP() << "starts two servers of its own";
  CJackServer one, other;
  std::string why;
  ASSERT_TRUE(one.Start(&why)) << why;
  ASSERT_TRUE(other.Start(&why)) << why;
  for (int nRound = 0; nRound < 10; ++nRound) {
    SCOPED_TRACE(nRound);
    CDeviceSimProcess onOne(one.Name(), {"1"}, true);
    CDeviceSimProcess onOther(other.Name(), {"1"}, true);
    for (CDeviceSimProcess* pSim : {&onOne, &onOther}) {
      std::string printed;
      pSim->WaitReady(&printed);  // its first line: the ports, or why there are none
      EXPECT_NE(printed.find("(model 0x69, version-update mode)"), std::string::npos) << printed;
    }
  }
}

}  // namespace
