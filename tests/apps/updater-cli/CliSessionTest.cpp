// updater-cli's sessions, through the virtual bus, against the simulated device:
// the device sees the same conversation as from the window (update and version check, message
// for message), a stop in the middle of writing ends after the block under way, and `update
// --all` updates several devices from sessions on threads of this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "apps/updater-cli/CliCommands.h"
#include "apps/updater-cli/CliSession.h"
#include "apps/updater-cli/Reporter.h"
#include "platform/CodePage.h"
#include "res/Strings.h"
#include "tests/apps/updater-cli/JsonRead.h"
#include "tests/core/report/SupportReportRead.h"
#include "tests/integration/Rig.h"

namespace {

class CQuietObserver final : public RunObserver {
 public:
  std::function<bool(const OperationReport&)> stopWhen;
  std::function<void(Phase)> onState;
  void OnReport(const OperationReport& report, Phase phase) override {
    m_last = report;
    phases.push_back(phase);
    reports.push_back(report);
    if (onState) onState(phase);
  }
  bool StopRequested() override { return stopWhen && stopWhen(m_last); }
  std::vector<Phase> phases;
  std::vector<OperationReport> reports;

 private:
  OperationReport m_last;
};

// The bytes of every message, both ways, in the order the device saw them.
std::vector<std::string> Conversation(const CSimulatedDevice& device) {
  std::vector<std::string> lines;
  for (const TraceRecord& record : device.Trace()) lines.push_back(FormatTraceLine(record));
  return lines;
}

// The "result" object of a --json run's output; none when a line is not JSON or no result came.
std::optional<JsonObject> ResultLine(const std::string& output) {
  std::optional<JsonObject> result;
  for (std::size_t nAt = 0, nEnd; (nEnd = output.find('\n', nAt)) != std::string::npos; nAt = nEnd + 1) {
    auto object = ParseJsonLine(output.substr(nAt, nEnd - nAt + 1));
    if (!object) {
      ADD_FAILURE() << "not a JSON line in: " << output;
      return std::nullopt;
    }
    if (object->at("event").text == "result") result = object;
  }
  return result;
}

struct CliRig {
  explicit CliRig(DevicePortNaming naming = {}) : ports(bus, device, naming) {}
  CVirtualMidiBus bus;
  CSimulatedDevice device;
  CVirtualDevicePorts ports;
  CTestImageStore images;
  TimingTable timing = RigTiming();
};

// Pulls the interface's cable as the nth WriteBlock reaches the device.
void UnplugAtBlock(CliRig& rig, int nth) {
  auto nBlocks = std::make_shared<int>(0);
  rig.device.SetTraceSink([&rig, nBlocks, nth](const TraceRecord& record) {
    if (record.direction == TraceDirection::ToDevice &&
        ClassifyHostMessage(record.bytes) == HostMessageKind::WriteBlock && ++*nBlocks == nth)
      rig.ports.Unplug();
  });
}

TEST(CliSession, TheDeviceSeesTheWindowsConversation) {
  for (const int nButton : {IDOK, IDC_VERSIONCHECK}) {
    SCOPED_TRACE(nButton);
    std::vector<std::string> fromCli;
    {
      CliRig rig;
      CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
      const Discovery d = session.Open();
      ASSERT_EQ(d.outcome, Outcome::Success) << d.message;
      CQuietObserver observer;
      const RunResult r = session.Run(nButton == IDOK ? OperationKind::Update : OperationKind::VersionCheck, observer);
      EXPECT_EQ(r.outcome, Outcome::Success) << r.message;
      ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
      fromCli = Conversation(rig.device);
      if (nButton == IDOK) {
        EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage());
      }
    }
    Rig window;
    window.Run(nButton, nButton == IDC_VERSIONCHECK ? 1 : 0);
    const std::vector<std::string> fromWindow = Conversation(window.device);
    ASSERT_EQ(fromCli.size(), fromWindow.size());
    for (std::size_t i = 0; i < fromCli.size(); ++i) ASSERT_EQ(fromCli[i], fromWindow[i]) << "message " << i;
    EXPECT_GT(fromCli.size(), nButton == IDOK ? 1600u : 7u);
  }
}

// Port names with letters beyond ASCII (on Windows, bytes of the ANSI code page) are shown as
// UTF-8, and a name copied from what was shown picks the same ports again.
TEST(CliSession, PortNamesAreShownAsUtf8AndFoundAgainByThem) {
  DevicePortNaming naming;
  naming.deviceName = "B\xFChne " + naming.deviceName;  // "Bühne" in Windows-1252
  CliRig rig(naming);
  const DevicePortNames& raw = rig.ports.Names();
  Discovery found;
  {
    CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
    found = session.Open();
  }
  ASSERT_EQ(found.outcome, Outcome::Success) << found.message;
  EXPECT_EQ(found.inName, PortNameToUtf8(raw.secondIn));
  EXPECT_EQ(found.outName, PortNameToUtf8(raw.secondOut));
  EXPECT_NE(std::find(found.inputs.begin(), found.inputs.end(), found.inName), found.inputs.end());
  DeviceChoice byName;
  byName.inName = found.inName;
  byName.outName = found.outName;
  CCliSession again(rig.bus, rig.images, rig.timing, byName);
  const Discovery d = again.Open();
  EXPECT_EQ(d.outcome, Outcome::Success) << d.message;
  EXPECT_EQ(d.inName, found.inName);
}

// `--version` names the firmware the program carries, from the image itself (its tag, 32 bytes
// before its end), and says so when the image is missing.
TEST(CliVersionFlag, NamesTheCarriedFirmwareOrItsAbsence) {
  const std::vector<std::uint8_t>& image = MainImage();
  const std::string tag(image.end() - 32, image.end() - 28);
  EXPECT_EQ(CarriedFirmwareText(CTestImageStore{}), "carries MAIN firmware " + tag + "\n");
  EXPECT_EQ(CarriedFirmwareText(CTestImageStore({143})), "the MAIN firmware is missing from this program\n");
}

// Followed through a whole update, the phases shown only go forward, and no report before the
// write carries bytes: the erase is never shown as bytes of the image.
TEST(CliSession, ProgressComesFromTheReportAndTheEraseHasNoBytes) {
  CliRig rig;
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  const RunResult r = session.Run(OperationKind::Update, observer);
  ASSERT_EQ(r.outcome, Outcome::Success) << r.message;
  EXPECT_EQ(r.phase, Phase::Done);
  EXPECT_EQ(r.nBytesWritten, MAIN_IMAGE_LENGTH);
  EXPECT_EQ(r.nBytesTotal, MAIN_IMAGE_LENGTH);
  ASSERT_EQ(observer.phases.size(), observer.reports.size());
  CProgressMeter meter;
  for (std::size_t i = 0; i < observer.phases.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(observer.phases[i], observer.phases[i - 1]);
    }
    const ProgressFigures f = meter.Update(observer.reports[i], observer.phases[i]);
    if (observer.phases[i] < Phase::Write) {
      EXPECT_EQ(f.nTotal, 0) << PhaseName(observer.phases[i]);
    } else {
      EXPECT_TRUE(f.nTotal == 0 || f.nTotal == MAIN_IMAGE_LENGTH) << f.nTotal;
    }
  }
  EXPECT_EQ(observer.phases.back(), Phase::Done);
}

// Stopped while writing: the block under way is answered and counted, no block goes after it,
// and the result says how far MAIN was written.
TEST(CliSession, StopEndsAfterTheBlockUnderWay) {
  CliRig rig;
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  observer.stopWhen = [](const OperationReport& report) {
    return report.nBytesTotal > 0 && report.nBytesAcked >= 20 * 2048;
  };
  const RunResult r = session.Run(OperationKind::Update, observer);
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_EQ(r.phase, Phase::Write);
  EXPECT_EQ(r.nBytesTotal, MAIN_IMAGE_LENGTH);
  EXPECT_GE(r.nBytesWritten, 20 * 2048);
  EXPECT_NE(r.message.find("run the update again"), std::string::npos) << r.message;
  session.Close();
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  // Every block sent was accepted, and they are exactly the bytes reported as written (counted by
  // address: a block sent again after a wait that ran out on a loaded machine is one block).
  EXPECT_EQ(rig.device.WriteBlockAddresses().size(), rig.device.AcceptedBlockAddresses().size());
  const auto accepted = rig.device.AcceptedBlockAddresses();
  EXPECT_EQ(std::set<std::uint32_t>(accepted.begin(), accepted.end()).size() * 2048,
            static_cast<std::size_t>(r.nBytesWritten));
  EXPECT_EQ(rig.device.ReceivedKinds().back(), HostMessageKind::WriteBlock);
}

// A stop asked for as the last block is acknowledged comes after the worker's own look for it
// (it looks right after each block), while it moves on to proving: the update still stops, and
// the device is never told that the update is finished.
TEST(CliSession, StopAtTheLastBlockNeverFinishesTheUpdate) {
  CliRig rig;
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  observer.stopWhen = [](const OperationReport& report) {
    return report.nBytesTotal > 0 && report.nBytesAcked == report.nBytesTotal;
  };
  const RunResult r = session.Run(OperationKind::Update, observer);
  EXPECT_EQ(r.outcome, Outcome::Interrupted) << r.message;
  EXPECT_EQ(r.nBytesWritten, MAIN_IMAGE_LENGTH);
  EXPECT_NE(r.message.find("every block"), std::string::npos) << r.message;
  session.Close();
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  const auto kinds = rig.device.ReceivedKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), HostMessageKind::FinishUpdate), 0);
}

// Stopped before anything was erased: the device's firmware is untouched.
TEST(CliSession, StopBeforeTheEraseLeavesTheFirmware) {
  CliRig rig;
  const auto before = rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH);
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  observer.stopWhen = [](const OperationReport&) { return true; };
  const RunResult r = session.Run(OperationKind::Update, observer);
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_LE(r.phase, Phase::Start);
  EXPECT_NE(r.message.find("firmware is unchanged"), std::string::npos) << r.message;
  session.Close();
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(rig.device.EraseRanges().empty());
  EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), before);
}

// --verify=full's read-back: after the version check, the whole region comes back as the device
// holds it, so a flash that differs from the image by one byte is seen.
// The worker may end between two looks at the window: the state looked at last was taken before
// the worker's last status line, and the worker is found ended afterwards. Here the first look
// (right after the click) is held until the whole update has run. The outcome is the update's own
// (it completed), never "ended without a result", and no worker runs on.
TEST(CliSession, UpdateThatEndsWhileTheWindowIsLookedAtKeepsItsOutcome) {
  CliRig rig;
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  bool bWaited = false;
  observer.onState = [&](Phase) {
    if (bWaited) return;
    bWaited = true;
    const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session.Busy() && std::chrono::steady_clock::now() < endBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const RunResult r = session.Run(OperationKind::Update, observer);
  EXPECT_FALSE(session.Busy());
  EXPECT_EQ(r.outcome, Outcome::Success) << r.message;
  EXPECT_EQ(r.phase, Phase::Done);
  EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage());
}

TEST(CliSession, ReadBackReturnsWhatTheFlashHolds) {
  CliRig rig;
  {
    CCliSession update(rig.bus, rig.images, rig.timing, DeviceChoice{});
    ASSERT_EQ(update.Open().outcome, Outcome::Success);
    CQuietObserver observer;
    ASSERT_EQ(update.Run(OperationKind::Update, observer).outcome, Outcome::Success);
  }
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  // NOR flash: programming can only clear bits, so one set bit of a written byte is cleared.
  std::uint32_t nBad = 0x12345;
  while (MainImage()[nBad] == 0) ++nBad;
  const std::uint8_t nWas = MainImage()[nBad];
  const std::uint8_t nNow = static_cast<std::uint8_t>(nWas & (nWas - 1));
  rig.device.WithFlash([&](CFlashModel& flash) { flash.Program(MAIN_ADDRESS + nBad, std::span(&nNow, 1)); });
  CCliSession verify(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(verify.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  ASSERT_EQ(verify.Run(OperationKind::VersionCheck, observer).outcome, Outcome::Success);
  std::vector<std::uint8_t> flash;
  const RunResult r = verify.ReadBack(MAIN_ADDRESS, MAIN_IMAGE_LENGTH, flash, observer);
  ASSERT_EQ(r.outcome, Outcome::Success) << r.message;
  EXPECT_EQ(flash, rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH));
  std::vector<std::uint8_t> expected = MainImage();
  expected[nBad] = nNow;
  EXPECT_EQ(flash, expected);
}

// update --all with three interfaces on the virtual bus, run in this process: each unit's session
// runs on a thread of its own. Every device ends with the image in MAIN, every unit has exactly
// one result (marked with its unit) and one summary line, and no two threads' lines mix.
TEST(CliUpdateAll, UpdatesEveryInterfaceFromThreadsOfThisProcess) {
  constexpr int UNITS = 3;
  CVirtualMidiBus bus;
  std::vector<std::unique_ptr<CSimulatedDevice>> devices;
  std::vector<std::unique_ptr<CVirtualDevicePorts>> ports;
  for (int n = 1; n <= UNITS; ++n) {
    devices.push_back(std::make_unique<CSimulatedDevice>());
    ports.push_back(std::make_unique<CVirtualDevicePorts>(bus, *devices.back(), DevicePortNaming{SIM_DEVICE_NAME, n}));
  }
  CTestImageStore images;
  std::mutex mutex;
  std::vector<std::string> writes;
  int nExit = -1;
  {
    COutputChannel out([&](const std::string& text) {
      std::lock_guard lock(mutex);
      writes.push_back(text);
      return true;
    });
    COutputChannel err([](const std::string&) { return true; });
    const ParsedOptions parsed = ParseOptions({"update", "--all", "--yes", "--json"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    {
      CCli cli(CliEnvironment{bus, images, out, err, OutputForm::Json}, *parsed.options);
      nExit = cli.Run();
    }
    ASSERT_TRUE(out.Drain(std::chrono::seconds(10)));
  }
  EXPECT_EQ(nExit, 0);
  std::map<int, int> results, summaries;
  int nOverall = 0;
  for (const std::string& text : writes) {
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;  // one whole line per write
    const auto object = ParseJsonLine(text);
    ASSERT_TRUE(object.has_value()) << text;
    const std::string event = object->at("event").text;
    if (event != "result" && event != "summary") continue;
    if (object->count("unit") == 0) {
      ++nOverall;
      EXPECT_EQ(object->at("outcome").text, "success") << text;
      continue;
    }
    const int nUnit = static_cast<int>(object->at("unit").fNumber);
    EXPECT_EQ(object->at("outcome").text, "success") << text;
    ++(event == "result" ? results : summaries)[nUnit];
  }
  EXPECT_EQ(nOverall, 1);
  EXPECT_EQ(results, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(summaries, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
  for (int k = 0; k < UNITS; ++k) {
    ASSERT_TRUE(devices[k]->WaitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(devices[k]->ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage()) << "unit " << k + 1;
  }
}

}  // namespace

namespace {

// The interface unplugged in the middle of writing: `update` ends at once with the block's
// time-out code, and says in words, in both output forms, that the interface was disconnected,
// how much of MAIN is written and what to do.
TEST(CliUpdate, UnpluggedInterfaceIsReportedInWordsWithTheBlocksCode) {
  constexpr int BLOCKS_ACKED = 99;
  for (const OutputForm form : {OutputForm::Plain, OutputForm::Json}) {
    SCOPED_TRACE(form == OutputForm::Json ? "json" : "plain");
    CliRig rig;
    UnplugAtBlock(rig, BLOCKS_ACKED + 1);
    std::mutex mutex;
    std::string output;
    int nExit = -1;
    {
      COutputChannel out([&](const std::string& text) {
        std::lock_guard lock(mutex);
        output += text;
        return true;
      });
      COutputChannel err([](const std::string&) { return true; });
      std::vector<std::string> args = {"update", "--yes"};
      if (form == OutputForm::Json) args.push_back("--json");
      const ParsedOptions parsed = ParseOptions(args);
      ASSERT_TRUE(parsed.options) << parsed.error;
      {
        CCli cli(CliEnvironment{rig.bus, rig.images, out, err, form}, *parsed.options);
        nExit = cli.Run();
      }
      ASSERT_TRUE(out.Drain(std::chrono::seconds(10)));
    }
    rig.device.SetTraceSink({});
    EXPECT_EQ(nExit, ExitCodeOf(Outcome::TimeoutBlock));
    const std::string written = std::to_string(BLOCKS_ACKED * 2048) + " of " + std::to_string(MAIN_IMAGE_LENGTH);
    std::string message;
    if (form == OutputForm::Json) {
      const std::optional<JsonObject> result = ResultLine(output);
      ASSERT_TRUE(result.has_value()) << output;
      EXPECT_EQ(result->at("outcome").text, "timeout-block");
      ASSERT_EQ(result->count("disconnected"), 1u) << output;
      EXPECT_TRUE(result->at("disconnected").bValue);
      EXPECT_EQ(result->at("disconnected_phase").text, "write");
      EXPECT_EQ(result->at("bytes").fNumber, BLOCKS_ACKED * 2048);
      message = result->at("message").text;
    } else {
      EXPECT_NE(output.find("Error (exit code 12, timeout-block): "), std::string::npos) << output;
      EXPECT_NE(output.find("\nWhat to do: Check the cable"), std::string::npos) << output;
      message = output;
    }
    for (const std::string& words : {std::string("interface was disconnected"), "partly written (" + written,
                                     std::string("Reconnect it, then run the update again"),
                                     std::string("version update mode"), std::string("Time out error(4)")})
      EXPECT_NE(message.find(words), std::string::npos) << words << " in: " << message;
    EXPECT_EQ(message.find("completed"), std::string::npos) << message;
  }
}

// Runs `updater-cli ARGS` on the rig; answer: what the terminal answers a question with (none:
// no terminal). Returns the exit code; out and err receive what was written.
int RunCli(CliRig& rig, const std::vector<std::string>& args, std::string& out, std::string& err,
           std::optional<std::string> answer = std::nullopt) {
  std::mutex mutex;
  int nExit = -1;
  {
    COutputChannel outChannel([&](const std::string& text) {
      std::lock_guard lock(mutex);
      out += text;
      return true;
    });
    COutputChannel errChannel([&](const std::string& text) {
      std::lock_guard lock(mutex);
      err += text;
      return true;
    });
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) {
      ADD_FAILURE() << parsed.error;
      return -1;
    }
    CliEnvironment env{rig.bus, rig.images, outChannel, errChannel,
                       parsed.options->bJson ? OutputForm::Json : OutputForm::Plain};
    if (answer) {
      env.bCanAsk = true;
      env.readAnswer = [answer] { return answer; };
    }
    {
      CCli cli(env, *parsed.options);
      nExit = cli.Run();
    }
    EXPECT_TRUE(outChannel.Drain(std::chrono::seconds(10)));
    EXPECT_TRUE(errChannel.Drain(std::chrono::seconds(10)));
  }
  return nExit;
}

// --if-newer reads the device's MAIN tag first: an older one is updated, one that already holds
// the carried firmware is left alone (its own exit code, nothing erased). The question before an
// interactive update shows what changes.
TEST(CliUpdate, IfNewerSkipsACurrentDeviceAndTheQuestionShowsTheChange) {
  const std::string carried(MainImage().end() - 32, MainImage().end() - 28);
  CliRig rig;  // MAIN holds 1.10
  std::string out, err;
  EXPECT_EQ(RunCli(rig, {"update"}, out, err, "n"), ExitCodeOf(Outcome::Declined));
  EXPECT_NE(err.find(": MAIN 1.10 -> " + carried + "\n"), std::string::npos) << err;
  EXPECT_EQ(rig.device.VersionTag(AREA_MAIN), "1.10");

  out.clear();
  EXPECT_EQ(RunCli(rig, {"update", "--yes", "--if-newer"}, out, err), 0) << out;
  EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage());

  out.clear();
  int nWrites = 0;
  rig.device.SetTraceSink([&](const TraceRecord& record) {
    const HostMessageKind kind = ClassifyHostMessage(record.bytes);
    if (record.direction == TraceDirection::ToDevice &&
        (kind == HostMessageKind::WriteBlock || kind == HostMessageKind::EraseRange))
      ++nWrites;
  });
  EXPECT_EQ(RunCli(rig, {"update", "--yes", "--if-newer"}, out, err), ExitCodeOf(Outcome::UpToDate)) << out;
  rig.device.SetTraceSink({});
  EXPECT_EQ(nWrites, 0);
  EXPECT_NE(out.find("not newer, nothing was changed"), std::string::npos) << out;
}

// Where the device was not reached, the hint names the MIDI system the program looked on, as the
// JSON result and `list` do, so that "no device" on the wrong system (JACK without the device,
// say) can be told from an interface that is not there.
TEST(CliResult, NamesTheMidiSystemInUse) {
  CliRig rig;
  const std::string system = rig.bus.SystemName();
  ASSERT_FALSE(system.empty());
  std::string out, err;
  EXPECT_EQ(RunCli(rig, {"version", "--instance", "2"}, out, err), ExitCodeOf(Outcome::NoDevice));
  EXPECT_NE((out + err).find("What to do: Connect the interface"), std::string::npos) << out << err;
  EXPECT_NE((out + err).find(" MIDI system in use: " + system + ".\n"), std::string::npos) << out << err;

  out.clear();
  err.clear();
  EXPECT_EQ(RunCli(rig, {"version", "--instance", "2", "--json"}, out, err), ExitCodeOf(Outcome::NoDevice));
  const std::optional<JsonObject> result = ResultLine(out);
  ASSERT_TRUE(result.has_value()) << out;
  EXPECT_EQ(result->at("midi_system").text, system);
  EXPECT_NE(result->at("hint").text.find("MIDI system in use: " + system), std::string::npos);

  // A device reached: the hint of its outcome does not name the system; the result still does.
  out.clear();
  EXPECT_EQ(RunCli(rig, {"version", "--json"}, out, err), 0) << out;
  EXPECT_NE(out.find("\"midi_system\":\"" + system + "\""), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunCli(rig, {"list"}, out, err), 0) << out << err;
  EXPECT_EQ(out.rfind("MIDI system: " + system + "\nMIDI inputs:", 0), 0u) << out;
}

// The update's result names MAIN's version before (when it was read: --if-newer) and after (when
// it is known: the flash was proven equal to the image), null for what is not known.
TEST(CliUpdate, ResultCarriesTheVersionsBeforeAndAfter) {
  const std::string carried(MainImage().end() - 32, MainImage().end() - 28);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> before;
  };
  const Case cases[] = {
      {{"update", "--yes", "--json", "--if-newer"}, "1.10"},
      {{"update", "--yes", "--json"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliRig rig;  // MAIN holds 1.10
    std::string out, err;
    ASSERT_EQ(RunCli(rig, c.args, out, err), 0) << out << err;
    std::optional<JsonObject> result;
    for (std::size_t from = 0, to; (to = out.find('\n', from)) != std::string::npos; from = to + 1)
      if (auto line = ParseJsonLine(out.substr(from, to - from)); line && line->count("outcome")) result = line;
    ASSERT_TRUE(result) << out;
    ASSERT_EQ(result->count("MAIN_before"), 1u) << out;
    if (c.before) {
      EXPECT_EQ(result->at("MAIN_before").text, *c.before);
    } else {
      EXPECT_EQ(result->at("MAIN_before").kind, JsonValue::Null);
    }
    ASSERT_EQ(result->count("MAIN_after"), 1u) << out;
    EXPECT_EQ(result->at("MAIN_after").text, carried);
  }
}

// -q: an update prints its result line alone; a version check its report and nothing else.
TEST(CliUpdate, QuietPrintsOnlyTheResultAndTheReport) {
  CliRig rig;
  std::string out, err;
  EXPECT_EQ(RunCli(rig, {"update", "--yes", "-q"}, out, err), 0) << out;
  EXPECT_EQ(out, "Version update completed.\n");
  out.clear();
  EXPECT_EQ(RunCli(rig, {"version", "-q"}, out, err), 0) << out;
  EXPECT_EQ(out.find("Device:"), std::string::npos) << out;
  EXPECT_EQ(out.rfind(std::string(VERSION_REPORT_CAPTION) + ":\n", 0), 0u) << out;
}

TEST(CliUpdate, CarriedIsNewerComparesTagsNumberByNumber) {
  struct Case {
    const char* carried;
    const char* device;
    bool bNewer;
  };
  for (const Case& c : std::vector<Case>{{"1.12", "1.10", true},
                                         {"1.12", "1.12", false},
                                         {"1.12", "1.9", true},
                                         {"1.9", "1.12", false},
                                         {"2.0", "1.99", true},
                                         {"1.12", "2.0", false},
                                         {"1.12", "\xFF\xFF\xFF\xFF", true},  // erased flash
                                         {"1.12", "    ", true},
                                         {"1.12", "1..2", true},
                                         {"    ", "1.10", false}})
    EXPECT_EQ(CarriedIsNewer(c.carried, c.device), c.bNewer) << c.carried << " / " << c.device;
}

// A folder of this test's own for report files, removed afterwards.
struct ReportFolder {
  ReportFolder()
      : path(std::filesystem::temp_directory_path() /
             ("cli-report-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ReportFolder() { std::filesystem::remove_all(path); }
  std::string File(const char* szName) const { return (path / szName).string(); }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path path;
};

// `report FILE` finds the device, runs a version check and writes the report: the device's tags,
// the check, and its conversation in the trace. Without a device it writes the report all the same
// and says so; its exit status is that of the report.
TEST(CliReport, WritesTheDeviceItsTagsAndTheVersionCheck) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> expected;
  };
  const Case cases[] = {
      {{"report"},
       {{{"", "program"}, "updater-cli"},
        {{"system", "midi system"}, "virtual MIDI bus"},
        {{"device", "discovery"}, "found (instance 1)"},
        {{"device", "in"}, "VEXO KTD-4 MIDIIN2"},
        {{"device", "BOOT"}, "1.00"},
        {{"device", "UPDATER"}, "1.00"},
        {{"device", "MAIN"}, "1.10"},
        {{"last operation", "operation"}, "version check"},
        {{"last operation", "result"}, "completed"},
        {{"last operation", "outcome"}, "success (exit code 0)"}}},
      {{"report", "--instance", "2"},
       {{{"device", "discovery"}, "no-device (instance 2): No device found."},
        {{"device", "tags"}, "not read: no device to read them from"},
        {{"last operation", "operation"}, "none"},
        {{"last operation", "outcome"}, "no-device (exit code 4)"},
        {{"trace", "lines"}, "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliRig rig;
    ReportFolder folder;
    const std::string file = folder.File("support.txt");
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, file);
    std::string out, err;
    ASSERT_EQ(RunCli(rig, args, out, err), 0) << out << err;
    EXPECT_NE(out.find("Report written to " + file), std::string::npos) << out;
    const ReadReport read = ReadSupportReport(ReportFolder::Read(file));
    EXPECT_EQ(read.firstLine, SupportReportFirstLine());
    EXPECT_TRUE(read.unreadable.empty());
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(read.Value(key.first, key.second), value) << "[" << key.first << "] " << key.second;
    if (read.Value("device", "discovery").rfind("found", 0) == 0) {
      ASSERT_FALSE(read.traceLines.empty());
      EXPECT_NE(read.traceLines.front().find("->DEVICE F0 7E 00 06 01 F7"), std::string::npos)
          << read.traceLines.front();  // the identity request opens the conversation
      EXPECT_EQ(read.Value("trace", "lines"), std::to_string(read.traceLines.size()));
    }
    EXPECT_EQ(rig.device.VersionTag(AREA_MAIN), "1.10");  // a report changes nothing on the device
  }
}

// `update --report FILE` keeps what support needs of an update that failed: the update itself
// (its box, where it ended, the bytes, the loss) and its trace; after one that succeeded, the
// tags its --verify read.
TEST(CliUpdate, ReportHoldsTheUpdateThatFailedOrTheTagsItLeft) {
  constexpr int BLOCKS_ACKED = 99;
  {
    CliRig rig;
    UnplugAtBlock(rig, BLOCKS_ACKED + 1);
    ReportFolder folder;
    const std::string file = folder.File("support.txt");
    std::string out, err;
    EXPECT_EQ(RunCli(rig, {"update", "--yes", "--report", file}, out, err), ExitCodeOf(Outcome::TimeoutBlock));
    rig.device.SetTraceSink({});
    EXPECT_NE(out.find("Report written to " + file), std::string::npos) << out;
    const ReadReport read = ReadSupportReport(ReportFolder::Read(file));
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"operation", "update"},
             {"result", "error"},
             {"box", "Time out error(4)"},
             {"ended in phase", "write"},
             {"device lost", "yes"},
             {"device lost in phase", "write"},
             {"bytes acknowledged", std::to_string(BLOCKS_ACKED * 2048) + " of " + std::to_string(MAIN_IMAGE_LENGTH)},
             {"outcome", "timeout-block (exit code 12)"}})
      EXPECT_EQ(read.Value("last operation", key), value) << key;
    EXPECT_EQ(read.Value("device", "tags"), "not read: the last operation was an update");
    const auto nWrites = std::count_if(read.traceLines.begin(), read.traceLines.end(), [](const std::string& line) {
      return line.find("->DEVICE F0 52 00 ") != std::string::npos && line.size() > 2000 * 3;
    });
    EXPECT_GE(nWrites, BLOCKS_ACKED) << "the blocks sent are in the trace";
  }
  {
    CliRig rig;
    ReportFolder folder;
    const std::string file = folder.File("support.txt");
    std::string out, err;
    ASSERT_EQ(RunCli(rig, {"update", "--yes", "--verify", "--report", file}, out, err), 0) << out << err;
    const ReadReport read = ReadSupportReport(ReportFolder::Read(file));
    const std::string carried(MainImage().end() - 32, MainImage().end() - 28);
    EXPECT_EQ(read.Value("device", "MAIN"), carried);
    EXPECT_EQ(read.Value("last operation", "operation"), "update");
    EXPECT_EQ(read.Value("last operation", "result"), "completed");
    EXPECT_EQ(read.Value("last operation", "evidence"), "every-block");
    EXPECT_EQ(read.Value("last operation", "outcome"), "success (exit code 0)");
  }
}

// A file that is not a report is never replaced, and the command stops before it touches the
// device; a report file that can't be had at all is the same usage error.
TEST(CliReport, AFileThatIsNotAReportStopsTheCommandBeforeTheDevice) {
  CliRig rig;
  ReportFolder folder;
  const std::string file = folder.File("notes.txt");
  std::ofstream(file, std::ios::binary) << "my notes\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update", "--yes", "--report", file}, std::vector<std::string>{"report", file},
        std::vector<std::string>{"update", "--yes", "--report", folder.File("no-folder/support.txt")}}) {
    SCOPED_TRACE(args.back());
    std::string out, err;
    EXPECT_EQ(RunCli(rig, args, out, err), ExitCodeOf(Outcome::Usage)) << out;
    EXPECT_NE(out.find("cannot write the report"), std::string::npos) << out;
  }
  EXPECT_EQ(ReportFolder::Read(file), "my notes\n");
  EXPECT_TRUE(rig.device.Received().empty()) << "nothing was sent to the device";
  EXPECT_EQ(rig.device.VersionTag(AREA_MAIN), "1.10");
}

}  // namespace
