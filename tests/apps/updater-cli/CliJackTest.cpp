// updater-cli over a real JACK server (dummy backend) against device-sim: list with 0, 1 and 3
// devices, version, update --verify (also with a device that restarts after the update), every
// failure outcome the simulator can produce mapped to its exit code, the JSON events, Ctrl-C in
// the middle of an update, and --all with three devices.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/apps/updater-cli/CliProcess.h"
#include "tests/platform/jack/JackServer.h"

namespace {

using namespace std::chrono_literals;

const std::string TAGS = "B1.0,U1.0,1.10";
const char* const EQUAL = "MAIN equals image 143: yes";
// device-sim's time to program one block in the cases that interrupt a write: 20 ms.
const char* const SLOW_PROGRAM_US = "20000";

struct CliRun {
  int nExit = -1;
  std::string out;
  std::string err;
  std::vector<JsonObject> json;  // with --json
};

std::string Field(const JsonObject& object, const std::string& key) {
  const auto it = object.find(key);
  return it == object.end() ? std::string() : it->second.text;
}
std::vector<JsonObject> Events(const std::vector<JsonObject>& lines, const std::string& event) {
  std::vector<JsonObject> found;
  for (const JsonObject& line : lines)
    if (Field(line, "event") == event) found.push_back(line);
  return found;
}

class CliJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CJackServer::Available()) {
      if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed";
      GTEST_SKIP() << "jackd is not installed";
    }
    std::string why;
    ASSERT_TRUE(m_server.Start(&why)) << why;
  }

  // A simulated interface named for card nCard; waits until its ports are there.
  CTestProcess& Sim(int nCard, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--card", std::to_string(nCard), "--tags", TAGS});
    m_sims.push_back(std::make_unique<CTestProcess>(DEVICE_SIM_PATH, args, "sim" + std::to_string(m_sims.size())));
    CTestProcess& sim = *m_sims.back();
    EXPECT_TRUE(sim.WaitForOutput("device-sim: ", 20s)) << sim.Err();
    return sim;
  }
  // device-sim's summary, once it has ended.
  static std::string Summary(CTestProcess& sim) {
    sim.Stop();
    return sim.Out();
  }

  CliRun Cli(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    CTestProcess cli(UPDATER_CLI_PATH, args, "cli" + std::to_string(m_nRuns++));
    CliRun run;
    const auto status = cli.Wait(limit);
    EXPECT_TRUE(status.has_value()) << "updater-cli did not end";
    cli.Stop();
    run.nExit = status.value_or(-1);
    run.out = cli.Out();
    run.err = cli.Err();
    for (const std::string& a : args)
      if (a == "--json") run.json = JsonLines(run.out);
    return run;
  }

  CJackServer m_server;
  std::vector<std::unique_ptr<CTestProcess>> m_sims;
  int m_nRuns = 0;
};

TEST_F(CliJack, ListShowsNoneOneAndThreeDevices) {
  auto interfaces = [this]() {
    const CliRun run = Cli({"list", "--json"});
    EXPECT_EQ(run.nExit, 0) << run.err;
    std::vector<std::string> units;
    for (const JsonObject& i : Events(run.json, "interface")) units.push_back(Field(i, "in") + " | " + Field(i, "out"));
    std::vector<std::string> instances;
    for (const JsonObject& i : Events(run.json, "instance")) instances.push_back(Field(i, "outcome"));
    EXPECT_EQ(instances.size(), 20u);
    EXPECT_EQ(Events(run.json, "result").size(), 1u);
    return std::make_pair(units, instances);
  };
  auto [none, noneInstances] = interfaces();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(noneInstances.front(), "no device");

  Sim(1);
  auto [one, oneInstances] = interfaces();
  EXPECT_EQ(one, (std::vector<std::string>{"VEXO KTD-4 MIDIIN2 | VEXO KTD-4 MIDIOUT2"}));
  EXPECT_EQ(oneInstances[0], "found");
  EXPECT_EQ(oneInstances[1], "no device");

  Sim(2);
  Sim(3);
  auto [three, threeInstances] = interfaces();
  // The first unit keeps its own unsuffixed pair, though the window's rule for instance 1 now
  // counts several devices.
  EXPECT_EQ(three, (std::vector<std::string>{"VEXO KTD-4 MIDIIN2 | VEXO KTD-4 MIDIOUT2",
                                             "VEXO KTD-4 (2) MIDIIN2 (2) | VEXO KTD-4 (2) MIDIOUT2 (2)",
                                             "VEXO KTD-4 (3) MIDIIN2 (3) | VEXO KTD-4 (3) MIDIOUT2 (3)"}));
  EXPECT_EQ(threeInstances[0], "multiple devices");
  EXPECT_EQ(threeInstances[1], "found");
  EXPECT_EQ(threeInstances[2], "found");
  EXPECT_EQ(threeInstances[3], "no device");

  // The person's form lists the same.
  const CliRun plain = Cli({"list"});
  EXPECT_NE(plain.out.find("  3  in \"VEXO KTD-4 (3) MIDIIN2 (3)\"  out \"VEXO KTD-4 (3) MIDIOUT2 (3)\""),
            std::string::npos)
      << plain.out;
}

TEST_F(CliJack, VersionShowsTheDeviceTagsBesideTheImages) {
  CTestProcess& sim = Sim(1);
  const CliRun run = Cli({"version", "--json"});
  ASSERT_EQ(run.nExit, 0) << run.out << run.err;
  const auto versions = Events(run.json, "versions");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(Field(versions[0], "BOOT_device"), "B1.0");
  EXPECT_EQ(Field(versions[0], "UPDATER_device"), "U1.0");
  EXPECT_EQ(Field(versions[0], "MAIN_device"), "1.10");
  EXPECT_EQ(Field(versions[0], "MAIN_image"), "1.12");
  // An image the program does not carry is null, not a blank tag.
  ASSERT_EQ(versions[0].count("BOOT_image"), 1u);
  EXPECT_EQ(versions[0].at("BOOT_image").kind, JsonValue::Null);
  const CliRun plain = Cli({"version"});
  EXPECT_NE(plain.out.find("MAIN:\t\t1.10 -> 1.12 "), std::string::npos) << plain.out;
  EXPECT_NE(Summary(sim).find("blocks written: 0"), std::string::npos);
}

// Two copies side by side, each with its own server and interface, as when two copies of the
// suites run on one machine: updater-cli opens its client (always named "Updater") on both at
// the same moment, round after round, and each lists its interface. (libjack names the socket of
// a client's handshake after the client and the user, not the server; see
// platform/jack/JackClientOpen.h.)
TEST_F(CliJack, ListBesideACopyOnAnotherServer) {
  if (CJackServer::External()) GTEST_SKIP() << "starts a second server of its own";
  CJackServer other;
  std::string why;
  ASSERT_TRUE(other.Start(&why)) << why;
  // Every process is told its server (the environment of this one now names the second).
  const std::vector<std::string> servers = {m_server.Name(), other.Name()};
  std::vector<std::unique_ptr<CTestProcess>> sims;
  for (const std::string& server : servers) {
    sims.push_back(std::make_unique<CTestProcess>(
        "env", std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server, DEVICE_SIM_PATH, "--card", "1"},
        "beside-sim" + std::to_string(sims.size())));
    ASSERT_TRUE(sims.back()->WaitForOutput("device-sim: ", 20s)) << sims.back()->Err();
  }
  for (int nRound = 0; nRound < 10; ++nRound) {
    SCOPED_TRACE(nRound);
    std::vector<std::unique_ptr<CTestProcess>> clis;
    for (const std::string& server : servers)
      clis.push_back(std::make_unique<CTestProcess>(
          "env", std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server, UPDATER_CLI_PATH, "list", "--json"},
          "beside" + std::to_string(clis.size())));
    for (const auto& pCli : clis) {
      EXPECT_EQ(pCli->Wait(60s), std::optional<int>(0)) << pCli->Err();
      const auto units = Events(JsonLines(pCli->Out()), "interface");
      ASSERT_EQ(units.size(), 1u) << pCli->Out() << pCli->Err();
      EXPECT_EQ(Field(units[0], "in"), "VEXO KTD-4 MIDIIN2");
    }
  }
}

// update --yes --verify, on a device that stays and on one that restarts after the update (its
// ports gone for two seconds, back in normal mode); the JSON events as a program reads them.
TEST_F(CliJack, UpdateVerifyWritesTheImageAlsoWhenTheDeviceRestarts) {
  for (const bool bRestart : {false, true}) {
    SCOPED_TRACE(bRestart ? "restarting device" : "staying device");
    CTestProcess& sim = Sim(
        1, bRestart ? std::vector<std::string>{"--restart-after-finish", "2000"} : std::vector<std::string>{});
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = Cli({"update", "--yes", "--verify", "--json"});
    const double fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.nExit, 0) << run.out << run.err;
    const std::string summary = Summary(sim);
    EXPECT_NE(summary.find(EQUAL), std::string::npos) << summary;
    EXPECT_EQ(summary.find("back in normal mode") != std::string::npos, bRestart) << summary;

    const auto devices = Events(run.json, "device");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Field(devices[0], "in"), "VEXO KTD-4 MIDIIN2");
    EXPECT_EQ(Field(devices[0], "out"), "VEXO KTD-4 MIDIOUT2");
    std::vector<std::string> phases;
    for (const JsonObject& p : Events(run.json, "phase")) phases.push_back(Field(p, "phase"));
    ASSERT_GE(phases.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 7),
              (std::vector<std::string>{"identify", "start", "erase", "write", "prove", "finish", "done"}));
    EXPECT_EQ(phases.back(), "read");  // the verification's version check
    const auto progress = Events(run.json, "progress");
    ASSERT_FALSE(progress.empty());
    // At most 10 a second (and the last one).
    EXPECT_LE(progress.size(), static_cast<std::size_t>(fSeconds * 10) + 2);
    // The image's bytes (never the erase's figures; the last one may come with the phase after
    // the write); a read-back, should a late answer on a loaded machine call for one, counts its
    // own bytes.
    double fLast = -1;
    for (const JsonObject& p : progress) {
      const std::string phase = Field(p, "phase");
      EXPECT_NE(phase, "erase");
      if (phase == "prove") continue;
      EXPECT_GE(p.at("bytes").fNumber, fLast);
      fLast = p.at("bytes").fNumber;
      EXPECT_EQ(p.at("total").fNumber, 1679360);
    }
    EXPECT_EQ(fLast, 1679360);
    const auto results = Events(run.json, "result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Field(results[0], "outcome"), "success");
    EXPECT_EQ(results[0].at("exit_code").fNumber, 0);
    EXPECT_EQ(Field(results[0], "message"), "Version update completed. Verified: MAIN reads \"1.12\".");
    EXPECT_EQ(Field(results[0], "evidence"), "every-block");
    EXPECT_EQ(Field(run.json.back(), "event"), "result");
  }
}

// Every failure the simulator can produce, and the exit code and message it ends with.
struct OutcomeCase {
  const char* name;
  std::vector<std::vector<std::string>> sims;  // one device-sim per entry (card 1, 2, ...)
  std::vector<std::string> cli;
  int nExit;
  const char* szMessage;       // the window's own text (or the start of ours)
  bool bImageWritten = false;  // every block went in; only the end failed
};

void PrintTo(const OutcomeCase& c, std::ostream* pOut) { *pOut << c.name; }

class CliOutcomes : public CliJack, public ::testing::WithParamInterface<OutcomeCase> {};

// Waits scale 0.1: identity 1 s, erase/start/finish/read 3 s, a block 100 ms; for the cases whose
// outcome is a time-out. The others keep the program's own waits (UPDATE_OWN_WAITS): on a loaded
// machine under a sanitizer a block or a read may take longer than a tenth of its wait, and the
// outcome would then depend on the load.
const std::vector<std::string> UPDATE = {"update", "--yes", "--json", "--test-time-scale", "0.1"};
const std::vector<std::string> UPDATE_OWN_WAITS = {"update", "--yes", "--json"};
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_P(CliOutcomes, EndsWithItsExitCode) {
  const OutcomeCase& c = GetParam();
  std::vector<CTestProcess*> sims;
  for (std::size_t k = 0; k < c.sims.size(); ++k) sims.push_back(&Sim(static_cast<int>(k) + 1, c.sims[k]));
  const CliRun run = Cli(c.cli);
  EXPECT_EQ(run.nExit, c.nExit) << run.out << run.err;
  const auto results = Events(run.json, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0].at("exit_code").fNumber, c.nExit);
  EXPECT_EQ(Field(results[0], "message").rfind(c.szMessage, 0), 0u) << Field(results[0], "message");
  EXPECT_FALSE(Field(results[0], "hint").empty()) << "a failure says what to do";
  for (CTestProcess* pSim : sims) EXPECT_EQ(Summary(*pSim).find(EQUAL) != std::string::npos, c.bImageWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliOutcomes,
    ::testing::Values(
        OutcomeCase{"NoDevice", {}, UPDATE_OWN_WAITS, 4, "No device found."},
        OutcomeCase{"NamedPairMissing",
                    {{}},
                    With(UPDATE, {"--in", "X MIDIIN2", "--out", "X MIDIOUT2"}),
                    4,
                    "No device found. (no input port named \"X MIDIIN2\")"},
        OutcomeCase{
            "MultipleDevices", {{}, {}}, UPDATE_OWN_WAITS, 5, "Multiple devices found. \r\nConnect only one device."},
        OutcomeCase{"NormalMode", {{"--normal-mode"}}, UPDATE_OWN_WAITS, 7, "Please set the Version update mode."},
        OutcomeCase{"IllegalModel", {{"--model", "0x70"}}, UPDATE_OWN_WAITS, 8, "Illegal device connected."},
        OutcomeCase{"SilentDevice", {{"--silent"}}, UPDATE, 9, "Time out error(1)"},
        OutcomeCase{"NoAnswerToStart", {{"--silent-from", "start"}}, UPDATE, 10, "Time out error(2)"},
        OutcomeCase{"NoAnswerToErase", {{"--silent-from", "erase"}}, UPDATE, 11, "Time out error(3)"},
        OutcomeCase{"NoAnswerToBlocks", {{"--silent-from", "write"}}, UPDATE, 12, "Time out error(4)"},
        OutcomeCase{"VanishesWhileWriting", {{"--vanish-after", "5"}}, UPDATE, 12, "Time out error(4)"},
        OutcomeCase{"NoAnswerToFinish", {{"--silent-from", "finish"}}, UPDATE, 13, "Time out error(5)", true},
        OutcomeCase{"NoAnswerToRead",
                    {{"--silent-from", "read"}},
                    {"version", "--json", "--test-time-scale", "0.1"},
                    14,
                    "Time out error(6)"},
        OutcomeCase{
            "StartRefused", {{"--answer-status", "0x01:0x12"}}, UPDATE_OWN_WAITS, 15, "Transfer error occurred."},
        OutcomeCase{"FinishRefused",
                    {{"--answer-status", "0x04:0x12"}},
                    UPDATE_OWN_WAITS,
                    15,
                    "Transfer error occurred.",
                    true},
        // The block is refused every time it comes, and its refusal reads as an acknowledgement:
        // the block's evidence read finds it missing, and writing it again never lands.
        OutcomeCase{"BlockAcknowledgedButNotWritten",
                    {{"--ack-rejected", "--fail-block", "0x3F3800:0x12:every"}},
                    {"update", "--yes", "--json", "--verify"},
                    15,
                    "Transfer error occurred."},
        OutcomeCase{"NoTerminalNoYes", {{}}, {"update", "--json"}, 2, "refusing to update without a terminal"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Two faults that cancel when answers are counted, over real ports: block 9's answer comes after
// its wait (the resend's wait takes it, and every later answer is taken one block late), then
// block 40 is lost on the way with its answer. The evidence read from flash finds block 40 missing:
// it is written again, and the update ends in success with MAIN equal to the image.
TEST_F(CliJack, LateAnswerThenALostBlockStillEndsWithTheImage) {
  CTestProcess& sim = Sim(1, {"--late-at-block", "9:1500", "--lose-block", "41"});
  const CliRun run = Cli(UPDATE_OWN_WAITS);
  EXPECT_EQ(run.nExit, 0) << run.out << run.err;
  const auto results = Events(run.json, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_NE(Field(results[0], "evidence"), "") << run.out;
  const std::string summary = Summary(sim);
  EXPECT_NE(summary.find(EQUAL), std::string::npos) << summary;
  // Both faults happened: block 9 went in twice (its late answer made the program resend it), and
  // the lost block once, when it was written again: 821 writes for the 820 blocks.
  EXPECT_NE(summary.find("blocks written: 821\n"), std::string::npos) << summary;
}

// An interface that answers no read in its update mode is updated on its answers alone, and the
// result says so: "Not read back", and null for the evidence.
TEST_F(CliJack, UpdateOfAnInterfaceThatAnswersNoReadSaysNotReadBack) {
  CTestProcess& sim = Sim(1, {"--limit-reads", "0:ignore"});
  const CliRun run = Cli(UPDATE_OWN_WAITS);
  EXPECT_EQ(run.nExit, 0) << run.out << run.err;
  const auto results = Events(run.json, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_NE(Field(results[0], "message").find("Not read back"), std::string::npos) << Field(results[0], "message");
  ASSERT_EQ(results[0].count("evidence"), 1u);
  EXPECT_EQ(results[0].at("evidence").kind, JsonValue::Null);
  // Nothing was read from flash: what MAIN holds now is not known.
  ASSERT_EQ(results[0].count("MAIN_after"), 1u);
  EXPECT_EQ(results[0].at("MAIN_after").kind, JsonValue::Null);
  EXPECT_NE(Summary(sim).find(EQUAL), std::string::npos);
}

// Ctrl-C in the middle of writing: the block under way is finished, nothing after it is sent, the
// message says what the device holds, and the program ends at once with the interrupted code.
// The device programs slowly (20 ms a block, 16 s for the image), so the update is still writing
// when the signal comes, however fast the MIDI path and however late this process looks.
TEST_F(CliJack, InterruptStopsAfterTheBlockUnderWay) {
  CTestProcess& sim = Sim(1, {"--program-us", SLOW_PROGRAM_US});
  CTestProcess cli(UPDATER_CLI_PATH, {"update", "--yes", "--json"}, "interrupt");
  ASSERT_TRUE(cli.WaitForOutput("\"percent\":10", 120s)) << cli.Out() << cli.Err();
  const auto start = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  const auto status = cli.Wait(10s);
  ASSERT_TRUE(status.has_value()) << "no end after SIGINT\n" << cli.Out() << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(*status, 130);
  const auto results = Events(JsonLines(cli.Out()), "result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(Field(results[0], "message").find("run the update again"), std::string::npos);
  const int nBytes = static_cast<int>(results[0].at("bytes").fNumber);
  EXPECT_GT(nBytes, 0);
  EXPECT_LT(nBytes, 1679360);
  const std::string summary = Summary(sim);
  EXPECT_NE(summary.find("blocks written: " + std::to_string(nBytes / 2048) + "\n"), std::string::npos) << summary;
}

TEST_F(CliJack, UpdateAllUpdatesThreeDevicesInParallel) {
  std::vector<CTestProcess*> sims = {&Sim(1), &Sim(2), &Sim(3)};
  const CliRun run = Cli({"update", "--all", "--yes", "--verify", "--json"}, 240s);
  EXPECT_EQ(run.nExit, 0) << run.out << run.err;
  const auto summaries = Events(run.json, "summary");
  ASSERT_EQ(summaries.size(), 3u);
  for (const JsonObject& s : summaries) EXPECT_EQ(Field(s, "outcome"), "success") << Field(s, "message");
  // Every unit's events reach the output, each marked with its unit.
  for (const char* szUnit : {"1", "2", "3"}) {
    bool bResult = false;
    for (const JsonObject& r : Events(run.json, "result"))
      bResult = bResult || (r.count("unit") && r.at("unit").text == szUnit && Field(r, "outcome") == "success");
    EXPECT_TRUE(bResult) << szUnit;
  }
  for (CTestProcess* pSim : sims) EXPECT_NE(Summary(*pSim).find(EQUAL), std::string::npos);
}

// A dropped terminal (SIGHUP, as when an SSH session ends; SIGINT and SIGTERM are taken the same
// way): every unit stops after its block under way, and the table says so.
// The units program slowly (as above), so each is still writing when Ctrl-C comes.
TEST_F(CliJack, UpdateAllPassesAnInterruptOn) {
  std::vector<CTestProcess*> sims = {&Sim(1, {"--program-us", SLOW_PROGRAM_US}),
                                     &Sim(2, {"--program-us", SLOW_PROGRAM_US}),
                                     &Sim(3, {"--program-us", SLOW_PROGRAM_US})};
  CTestProcess cli(UPDATER_CLI_PATH, {"update", "--all", "--yes", "--json"}, "all-interrupt");
  ASSERT_TRUE(cli.WaitForOutput("\"percent\":5", 120s)) << cli.Out() << cli.Err();
  cli.Signal(SIGHUP);
  const auto status = cli.Wait(20s);
  ASSERT_TRUE(status.has_value()) << "no end after SIGHUP\n" << cli.Out() << cli.Err();
  EXPECT_EQ(*status, 130);
  const auto summaries = Events(JsonLines(cli.Out()), "summary");
  ASSERT_EQ(summaries.size(), 3u) << cli.Out();
  for (const JsonObject& s : summaries) EXPECT_EQ(Field(s, "outcome"), "interrupted") << Field(s, "message");
  for (CTestProcess* pSim : sims) EXPECT_EQ(Summary(*pSim).find(EQUAL), std::string::npos);
}

// Ctrl-C after one unit has already failed: that unit keeps its own outcome (a block time-out),
// the others stop after their block under way, and the run ends with the interrupted status.
// The other units program slowly (50 ms a block), so they are still writing when it comes.
TEST_F(CliJack, UpdateAllKeepsAFailureThatCameBeforeTheInterrupt) {
  std::vector<CTestProcess*> sims = {&Sim(1, {"--silent-from", "write"}), &Sim(2, {"--program-us", "50000"}),
                                     &Sim(3, {"--program-us", "50000"})};
  CTestProcess cli(UPDATER_CLI_PATH, {"update", "--all", "--yes", "--json", "--test-time-scale", "0.2"}, "all-failed");
  ASSERT_TRUE(cli.WaitForOutput("\"outcome\":\"timeout-block\"", 120s)) << cli.Out() << cli.Err();
  cli.Signal(SIGINT);
  const auto status = cli.Wait(60s);
  ASSERT_TRUE(status.has_value()) << "no end after SIGINT\n" << cli.Out() << cli.Err();
  EXPECT_EQ(*status, 130);
  const auto summaries = Events(JsonLines(cli.Out()), "summary");
  ASSERT_EQ(summaries.size(), 3u) << cli.Out();
  for (const JsonObject& s : summaries) {
    const bool bFirst = s.at("unit").fNumber == 1;
    EXPECT_EQ(Field(s, "outcome"), bFirst ? "timeout-block" : "interrupted") << Field(s, "message");
    EXPECT_EQ(s.at("exit_code").fNumber, bFirst ? 12 : 130);
  }
  for (CTestProcess* pSim : sims) EXPECT_EQ(Summary(*pSim).find(EQUAL), std::string::npos);
}

}  // namespace
