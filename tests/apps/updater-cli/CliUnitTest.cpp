// updater-cli's own pieces: the outcome table against the string table, outcomes and interrupt
// messages from operation reports, the JSON line writer, the version text and the
// progress from a report, and the command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "apps/updater-cli/CliOptions.h"
#include "apps/updater-cli/CliSession.h"
#include "apps/updater-cli/Json.h"
#include "tests/apps/updater-cli/JsonRead.h"
#include "apps/updater-cli/Outcome.h"
#include "apps/updater-cli/OutputChannel.h"
#include "apps/updater-cli/Reporter.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

TEST(CliOutcome, EveryErrorBoxOfTheWindowHasItsOwnCode) {
  struct Case {
    int nStringId;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {IDS_TIMEOUT1, Outcome::TimeoutIdentity},
      {IDS_TIMEOUT2, Outcome::TimeoutStart},
      {IDS_TIMEOUT3, Outcome::TimeoutErase},
      {IDS_TIMEOUT4, Outcome::TimeoutBlock},
      {IDS_TIMEOUT5, Outcome::TimeoutFinish},
      {IDS_TIMEOUT6, Outcome::TimeoutRead},
      {IDS_ILLEGAL_DEVICE, Outcome::IllegalDevice},
      {IDS_SET_UPDATE_MODE, Outcome::NotUpdateMode},
      {IDS_TRANSFER_ERROR, Outcome::TransferError},
      {IDS_CANT_OPEN_MIDIOUT, Outcome::CannotOpenPort},
      {IDS_CANT_OPEN_MIDIIN, Outcome::CannotOpenPort},
      {IDS_UPDATE_UNCONFIRMED, Outcome::Unconfirmed},
      {IDS_IMAGE_DAMAGED, Outcome::ImageDamaged},
      {IDS_IN_PROGRESS, Outcome::Failure},
      {0, Outcome::Failure},
      {9999, Outcome::Failure},
  };
  for (const Case& c : cases) EXPECT_EQ(OutcomeOfBoxString(c.nStringId), c.outcome) << c.nStringId;
  std::set<int> codes;
  std::set<std::string> names;
  for (const OutcomeInfo& info : OutcomeTable()) {
    // Every failure says what to do next.
    EXPECT_EQ(std::string(info.szHint).empty(), info.outcome == Outcome::Success) << info.szName;
    EXPECT_TRUE(codes.insert(info.nExitCode).second) << info.nExitCode;
    EXPECT_TRUE(names.insert(info.szName).second) << info.szName;
    EXPECT_EQ(&InfoOf(info.outcome), &info);
  }
  EXPECT_EQ(ExitCodeOf(Outcome::Success), 0);
  EXPECT_EQ(ExitCodeOf(Outcome::Usage), 2);
  EXPECT_EQ(ExitCodeOf(Outcome::Unconfirmed), 17);
  EXPECT_STREQ(InfoOf(Outcome::Unconfirmed).szName, "unconfirmed");
  EXPECT_EQ(ExitCodeOf(Outcome::Interrupted), 130);
  EXPECT_NE(ExitCodeHelp().find(" 17  "), std::string::npos) << ExitCodeHelp();
}

// An ended operation's outcome comes from its report alone: the box's string number, or the
// completion (for a version check, with its tags).
TEST(CliOutcome, AnEndedReportGivesTheOutcome) {
  struct Case {
    const char* name;
    OperationKind kind;
    int nBox;
    bool bCompleted;
    bool bTags;
    Outcome outcome;
    const char* szMessage;
  };
  const std::vector<Case> cases = {
      {"completed update", OperationKind::Update, 0, true, false, Outcome::Success, "Version update completed."},
      {"unconfirmed update", OperationKind::Update, IDS_UPDATE_UNCONFIRMED, false, false, Outcome::Unconfirmed,
       "Update could not be confirmed. Please run the update again."},
      {"block time-out", OperationKind::Update, IDS_TIMEOUT4, false, false, Outcome::TimeoutBlock, "Time out error(4)"},
      {"port refused", OperationKind::VersionCheck, IDS_CANT_OPEN_MIDIIN, false, false, Outcome::CannotOpenPort,
       "Can't open MIDI In device."},
      {"update ended without either", OperationKind::Update, 0, false, false, Outcome::Failure,
       "the operation ended without a result"},
      {"version check with tags", OperationKind::VersionCheck, 0, true, true, Outcome::Success, "Version Information"},
      {"version check without tags", OperationKind::VersionCheck, 0, true, false, Outcome::Failure,
       "the operation ended without a result"},
  };
  for (const Case& c : cases) {
    OperationReport report;
    report.kind = c.kind;
    report.bEnded = true;
    report.phase = Phase::Done;
    report.nBoxStringId = c.nBox;
    report.bCompleted = c.bCompleted;
    report.bTagsRead = c.bTags;
    const RunResult r = OutcomeOfReport(report, Phase::Write);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.message.rfind(c.szMessage, 0), 0u) << c.name << ": " << r.message;
  }
}

// What a stopped update says the device holds, by where it was stopped. Each message must be true
// of that state: nothing erased yet; erasing; part written; every block written but the proof
// not made; every block written, the end not confirmed.
TEST(CliOutcome, AnInterruptSaysWhatTheDeviceHolds) {
  constexpr int TOTAL = 1679360;
  struct Case {
    const char* name;
    OperationKind kind;
    Phase stoppedIn;
    int nAcked, nTotal, nAnomalies, nProveDone, nProveTotal;
    std::vector<const char*> says;
    std::vector<const char*> never;
  };
  const std::vector<Case> cases = {
      {"identify", OperationKind::Update, Phase::Identify, 0, 0, 0, 0, 0, {"firmware is unchanged"}, {"no complete"}},
      {"start", OperationKind::Update, Phase::Start, 0, 0, 0, 0, 0, {"firmware is unchanged"}, {"written"}},
      {"erase",
       OperationKind::Update,
       Phase::Erase,
       0,
       0,
       0,
       0,
       0,
       {"being erased", "run the update again"},
       {"bytes"}},
      {"write",
       OperationKind::Update,
       Phase::Write,
       40960,
       TOTAL,
       0,
       0,
       0,
       {"after 40960 of 1679360 bytes of MAIN were written", "no complete MAIN", "run the update again"},
       {"proven"}},
      {"last block",
       OperationKind::Update,
       Phase::Write,
       TOTAL,
       TOTAL,
       0,
       0,
       0,
       {"every block was written, before the device confirmed", "run the update again"},
       {"no complete"}},
      {"last block, answers astray",
       OperationKind::Update,
       Phase::Write,
       TOTAL,
       TOTAL,
       2,
       0,
       0,
       {"every block of MAIN was written and acknowledged", "not all of them are proven", "--verify=full"},
       {"no complete"}},
      {"prove",
       OperationKind::Update,
       Phase::Prove,
       TOTAL,
       TOTAL,
       1,
       8192,
       20480,
       {"read back to prove", "(8192 of 20480 bytes read back)", "written and acknowledged",
        "not all of them are proven", "run the update again", "--verify=full"},
       {"no complete", "unchanged"}},
      {"finish",
       OperationKind::Update,
       Phase::Finish,
       TOTAL,
       TOTAL,
       0,
       0,
       0,
       {"every block was written, before the device confirmed"},
       {"no complete", "proven"}},
      {"version check",
       OperationKind::VersionCheck,
       Phase::Identify,
       0,
       0,
       0,
       0,
       0,
       {"nothing was changed"},
       {"update again"}},
  };
  for (const Case& c : cases) {
    OperationReport report;
    report.kind = c.kind;
    report.bEnded = true;
    report.phase = Phase::Done;
    report.nBytesAcked = c.nAcked;
    report.nBytesTotal = c.nTotal;
    report.nAnomalies = c.nAnomalies;
    report.nProveDone = c.nProveDone;
    report.nProveTotal = c.nProveTotal;
    const RunResult r = InterruptedResult(report, c.stoppedIn);
    EXPECT_EQ(r.outcome, Outcome::Interrupted) << c.name;
    EXPECT_EQ(r.nBytesWritten, c.nAcked) << c.name;
    for (const char* szText : c.says)
      EXPECT_NE(r.message.find(szText), std::string::npos) << c.name << ": " << r.message;
    for (const char* szText : c.never)
      EXPECT_EQ(r.message.find(szText), std::string::npos) << c.name << ": " << r.message;
  }
}

#ifdef UPDATER_CLI_MAN_PAGE
// The man page's EXIT STATUS lists the codes of the table, in its order.
TEST(CliOutcome, TheManPageListsEveryExitCode) {
  std::ifstream in(UPDATER_CLI_MAN_PAGE);
  ASSERT_TRUE(in) << UPDATER_CLI_MAN_PAGE;
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nFrom = page.find(".SH EXIT STATUS");
  ASSERT_NE(nFrom, std::string::npos);
  const std::string section = page.substr(nFrom, page.find(".SH", nFrom + 4) - nFrom);
  std::vector<int> listed;
  const std::regex entry(R"(\.TP\n\.B ([0-9]+)\n)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), entry); it != std::sregex_iterator(); ++it)
    listed.push_back(std::stoi((*it)[1].str()));
  std::vector<int> codes;
  for (const OutcomeInfo& info : OutcomeTable()) codes.push_back(info.nExitCode);
  EXPECT_EQ(listed, codes);
}
#endif

// A line's members keep their order and kinds; strings come out as valid UTF-8 (a byte that is
// no UTF-8 as U+FFFD), numbers with a fraction with three decimals.
TEST(CliJson, LinesAreValidAndReadBack) {
  const std::string REPLACED = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string value;
    std::string quoted;
    bool bSameBack = true;  // bytes that are no UTF-8 come back replaced
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"Device found. \r\nReady", "\"Device found. \\r\\nReady\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // valid UTF-8 passes
      {"\xFF\xFE"
       "1.",
       "\"" + REPLACED + REPLACED + "1.\"", false},  // bytes that are no UTF-8
      {"\xC3", "\"" + REPLACED + "\"", false},       // a sequence cut short
  };
  for (const Case& c : cases) {
    const std::string line = CJsonLine().Add("k", c.value).Text();
    EXPECT_EQ(line, "{\"k\":" + c.quoted + "}\n");
    const auto back = ParseJsonLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    if (c.bSameBack) {
      EXPECT_EQ(back->at("k").text, c.value);
    }
  }
  CJsonLine extra;
  extra.Add("total", 8192).Add("eta", std::nan(""));
  const std::string line = CJsonLine()
                               .Add("event", "progress")
                               .Add("bytes", 2048)
                               .Add("rate", 1234.5)
                               .Add("done", false)
                               .Append(extra)
                               .Text();
  EXPECT_EQ(line,
            "{\"event\":\"progress\",\"bytes\":2048,\"rate\":1234.500,\"done\":false,\"total\":8192,\"eta\":0.000}\n");
  const auto object = ParseJsonLine(line);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("bytes").fNumber, 2048);
  EXPECT_EQ(object->at("done").kind, JsonValue::Bool);
  EXPECT_EQ(CJsonLine().Text(), "{}\n");
}

// The version text is composed from the report's tags as the version check composes its box:
// whatever bytes a device tag holds (up to a zero byte), and the marker only before a carried tag.
TEST(CliVersionReport, ComposedFromTheReportsTags) {
  struct Case {
    std::string device[3];
    std::string image[3];
  };
  const std::vector<Case> cases = {
      {{"1.00", "1.00", "1.10"}, {"    ", "    ", "1.12"}},
      {{"Erased", "Erased", "Erased"}, {"    ", "    ", "1.12"}},
      {{"1 0 ", " -> ", "\nMA"}, {"    ", "    ", "1.12"}},  // tags holding the report's own pieces
      {{"", "a", "\t\t\t"}, {"    ", "    ", "    "}},       // a zero byte ends a tag early
  };
  for (const Case& c : cases) {
    OperationReport report;
    report.kind = OperationKind::VersionCheck;
    report.bTagsRead = true;
    for (int a = 0; a < 3; ++a) {
      std::snprintf(report.szDeviceTag[a], sizeof report.szDeviceTag[a], "%s", c.device[a].c_str());
      std::snprintf(report.szImageTag[a], sizeof report.szImageTag[a], "%s", c.image[a].c_str());
    }
    auto marker = [](const std::string& image) { return image == "    " ? "  " : "->"; };
    const std::string expected = FormatText(
        VERSION_REPORT_FORMAT, c.device[0].c_str(), marker(c.image[0]), c.image[0].c_str(), c.device[1].c_str(),
        marker(c.image[1]), c.image[1].c_str(), c.device[2].c_str(), marker(c.image[2]), c.image[2].c_str());
    EXPECT_EQ(VersionReportText(report), expected);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(DeviceTagText(report, a), c.device[a]);
      EXPECT_EQ(ImageTagText(report, a), c.image[a]);
    }
  }
  // Bytes of a tag that are no UTF-8 come out as the characters they stand for.
  OperationReport report;
  std::memcpy(report.szDeviceTag[2],
              "\xB5"
              "1.0",
              5);
  EXPECT_EQ(DeviceTagText(report, 2),
            "\xC2\xB5"
            "1.0");
}

// Progress comes from the report: the erase has no bytes (even while the write's row has begun
// and its total is not yet set), the write's bytes are the acknowledged ones, the read-back's
// are the bytes read back of those to prove.
TEST(CliProgress, FiguresComeFromTheReport) {
  constexpr int TOTAL = 1679360;
  struct Case {
    Phase phase;
    int nAcked, nTotal, nProveDone, nProveTotal;
    int nBytes, nFigureTotal;
  };
  const std::vector<Case> cases = {
      {Phase::Identify, 0, 0, 0, 0, 0, 0},
      {Phase::Erase, 0, 0, 0, 0, 0, 0},
      {Phase::Write, 0, 0, 0, 0, 0, 0},
      {Phase::Write, 2048, TOTAL, 0, 0, 2048, TOTAL},
      {Phase::Prove, TOTAL, TOTAL, 4096, 20480, 4096, 20480},
      {Phase::Finish, TOTAL, TOTAL, 20480, 20480, TOTAL, TOTAL},
      {Phase::Done, TOTAL, TOTAL, 0, 0, TOTAL, TOTAL},
  };
  for (const Case& c : cases) {
    OperationReport report;
    report.kind = OperationKind::Update;
    report.phase = c.phase;
    report.nBytesAcked = c.nAcked;
    report.nBytesTotal = c.nTotal;
    report.nProveDone = c.nProveDone;
    report.nProveTotal = c.nProveTotal;
    CProgressMeter meter;
    const ProgressFigures f = meter.Update(report, c.phase);
    EXPECT_EQ(f.nBytes, c.nBytes) << PhaseName(c.phase);
    EXPECT_EQ(f.nTotal, c.nFigureTotal) << PhaseName(c.phase);
  }
  ProgressFigures prove;
  prove.phase = Phase::Prove;
  prove.nBytes = 10240;
  prove.nTotal = 20480;
  EXPECT_EQ(FormatProgress(prove).rfind("reading MAIN back to prove it", 0), 0u) << FormatProgress(prove);
  EXPECT_NE(FormatProgress(prove).find("50%"), std::string::npos) << FormatProgress(prove);
}

// The JSON progress of a whole update with a read-back, from reports as the worker changes them:
// phase events in order, never bytes before the write, the write's bytes of the image, the
// read-back's bytes of its own total, and each one's last figure.
TEST(CliReporter, JsonFollowsTheReportThroughAnUpdateWithAReadBack) {
  constexpr int TOTAL = 8192;
  constexpr int PROVE = 4096;
  std::vector<std::string> lines;
  {
    COutputChannel out([&](const std::string& text) {
      lines.push_back(text);
      return true;
    });
    CReporter reporter(OutputForm::Json, out);
    CProgressMeter meter;
    OperationReport report;
    report.kind = OperationKind::Update;
    auto step = [&](Phase phase, auto&& change) {
      report.phase = phase;
      change(report);
      reporter.Progress(meter.Update(report, phase));
    };
    auto none = [](OperationReport&) {};
    step(Phase::Identify, none);
    step(Phase::Start, none);
    step(Phase::Erase, none);
    step(Phase::Write, none);  // the write's row has begun, its total is not set yet
    step(Phase::Write, [&](OperationReport& r) { r.nBytesTotal = TOTAL; });
    for (int n = 2048; n <= TOTAL; n += 2048) step(Phase::Write, [&](OperationReport& r) { r.nBytesAcked = n; });
    step(Phase::Prove, [&](OperationReport& r) { r.nProveTotal = PROVE; });
    for (int n = 1024; n <= PROVE; n += 1024) step(Phase::Prove, [&](OperationReport& r) { r.nProveDone = n; });
    step(Phase::Finish, none);
    step(Phase::Done, [](OperationReport& r) { r.bEnded = r.bCompleted = true; });
    reporter.Result(Outcome::Success, "Version update completed.");
    ASSERT_TRUE(out.Drain(std::chrono::seconds(10)));
  }
  // The last line is the result, with the layout's version.
  ASSERT_FALSE(lines.empty());
  const auto result = ParseJsonLine(lines.back());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at("event").text, "result");
  EXPECT_EQ(result->at("schema").fNumber, JSON_SCHEMA_VERSION);
  lines.pop_back();
  std::vector<std::string> phases;
  std::vector<std::pair<std::string, double>> progress;
  int nUnknownEta = 0;
  for (const std::string& line : lines) {
    const auto object = ParseJsonLine(line);
    ASSERT_TRUE(object.has_value()) << line;
    if (object->at("event").text == "phase") phases.push_back(object->at("phase").text);
    if (object->at("event").text == "progress") {
      const std::string phase = object->at("phase").text;
      EXPECT_EQ(object->at("total").fNumber, phase == "prove" ? PROVE : TOTAL) << line;
      EXPECT_TRUE(phase == "write" || phase == "prove") << line;
      progress.emplace_back(phase, object->at("bytes").fNumber);
      // The time left: seconds, or null while no rate is known (never a negative stand-in).
      const JsonValue& eta = object->at("eta");
      if (eta.kind == JsonValue::Null)
        ++nUnknownEta;
      else
        EXPECT_GE(eta.fNumber, 0) << line;
    }
  }
  EXPECT_GE(nUnknownEta, 1);
  EXPECT_EQ(phases, (std::vector<std::string>{"identify", "start", "erase", "write", "prove", "finish", "done"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().first, "write");
  bool bWriteLast = false, bProveLast = false;
  for (const auto& [phase, fBytes] : progress) {
    bWriteLast = bWriteLast || (phase == "write" && fBytes == TOTAL);
    bProveLast = bProveLast || (phase == "prove" && fBytes == PROVE);
  }
  EXPECT_TRUE(bWriteLast);
  EXPECT_TRUE(bProveLast);
  EXPECT_EQ(progress.back(), std::make_pair(std::string("prove"), static_cast<double>(PROVE)));
}

// The last figure (all bytes written) is reported also when the update is seen again only once it
// is done, with the write's last figures passed by.
TEST(CliReporter, LastFigureComesAlsoWhenOnlyTheEndWasSeen) {
  std::vector<std::string> lines;
  {
    COutputChannel out([&](const std::string& text) {
      lines.push_back(text);
      return true;
    });
    CReporter reporter(OutputForm::Json, out);
    for (const auto& [phase, nBytes] :
         std::vector<std::pair<Phase, int>>{{Phase::Write, 2048}, {Phase::Write, 4096}, {Phase::Done, 8192}}) {
      ProgressFigures f;
      f.phase = phase;
      f.nBytes = nBytes;
      f.nTotal = 8192;
      reporter.Progress(f);
    }
    ASSERT_TRUE(out.Drain(std::chrono::seconds(10)));
  }
  std::vector<double> bytes;
  for (const std::string& line : lines) {
    const auto object = ParseJsonLine(line);
    ASSERT_TRUE(object.has_value()) << line;
    if (object->at("event").text == "progress") bytes.push_back(object->at("bytes").fNumber);
  }
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 8192);
}

// The end of a run waits for a reader that takes the output slowly, to the last line, and not for
// one that has stopped taking it.
TEST(CliOutput, DrainWaitsForASlowReaderButNotForOneThatStopped) {
  constexpr int PIECES = 60;
  constexpr auto GAP = std::chrono::milliseconds(20);     // the slow reader's pace per piece
  constexpr auto STALL = std::chrono::milliseconds(500);  // far above GAP, far below the whole
  std::atomic<int> nTaken{0};
  {
    COutputChannel out([&](const std::string&) {
      std::this_thread::sleep_for(GAP);
      ++nTaken;
      return true;
    });
    for (int i = 0; i < PIECES; ++i) out.Write("line\n");
    EXPECT_TRUE(out.Drain(STALL));
    EXPECT_EQ(nTaken.load(), PIECES) << "the last lines of a slow reader were dropped";
  }

  std::mutex gate;
  std::unique_lock closed(gate);
  COutputChannel stuck([&](const std::string&) {
    std::lock_guard wait(gate);  // a reader that takes nothing until the test opens the gate
    return true;
  });
  stuck.Write("line\n");
  EXPECT_FALSE(stuck.Drain(std::chrono::milliseconds(50)));
  closed.unlock();  // lets the writer end, so the channel can be destroyed
  EXPECT_TRUE(stuck.Drain(std::chrono::seconds(60)));
}

TEST(CliOptions, CommandsAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    bool bValid;
  };
  const std::vector<Case> cases = {
      {{"list"}, true},
      {{"list", "--json"}, true},
      {{"version", "--instance", "3"}, true},
      {{"update", "--yes", "--verify", "--in", "A", "--out", "B"}, true},
      {{"update", "--all", "--yes", "--trace", "t.txt"}, true},
      {{"--help"}, true},
      {{"update", "--help"}, true},
      {{}, false},
      {{"erase"}, false},
      {{"update", "--instance"}, false},
      {{"update", "--instance", "0"}, false},
      {{"update", "--instance", "21"}, false},
      {{"update", "--instance", "2x"}, false},
      {{"update", "--in", "A"}, false},
      {{"update", "--instance", "2", "--in", "A", "--out", "B"}, false},
      {{"update", "--all", "--instance", "2"}, false},
      {{"list", "--verify"}, false},
      {{"version", "--yes"}, false},
      {{"update", "-v", "--trace", "t"}, false},
      {{"update", "--worker", "2"}, false},
      {{"list", "update"}, false},
      {{"--json", "list"}, true},
      {{"update", "--verify=full", "--yes"}, true},
      {{"update", "--verify=half"}, false},
      {{"update", "--test-time-scale", "0"}, false},
      {{"update", "--test-time-scale", "0.1"}, true},
      {{"update", "--in", "", "--out", "B"}, false},
      {{"report", "r.txt"}, true},
      {{"report", "r.txt", "--instance", "2", "--trace", "t.txt"}, true},
      {{"--instance", "2", "report", "r.txt", "--json"}, true},
      {{"report"}, false},
      {{"report", "r.txt", "--report", "s.txt"}, false},
      {{"report", "r.txt", "--yes"}, false},
      {{"report", "r.txt", "--all"}, false},
      {{"report", "r.txt", "s.txt"}, false},
      {{"version", "--report", "r.txt"}, true},
      {{"update", "--yes", "--verify", "--report", "r.txt"}, true},
      {{"update", "--report"}, false},
      {{"update", "--all", "--yes", "--report", "r.txt"}, false},
      {{"list", "--report", "r.txt"}, false},
      {{"version", "r.txt"}, false},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(parsed.options.has_value(), c.bValid) << joined << parsed.error;
    EXPECT_EQ(parsed.error.empty(), c.bValid) << joined;
  }
  const ParsedOptions named = ParseOptions({"update", "--in", "X MIDIIN2", "--out", "X MIDIOUT2"});
  ASSERT_TRUE(named.options);
  EXPECT_TRUE(named.options->device.ByName());
  EXPECT_EQ(named.options->device.inName, "X MIDIIN2");
  EXPECT_EQ(ParseOptions({"version", "--instance", "7"}).options->device.nInstance, 7);
  const ParsedOptions full = ParseOptions({"update", "--verify=full", "--test-time-scale", "0.25"});
  ASSERT_TRUE(full.options) << full.error;
  EXPECT_TRUE(full.options->bVerify && full.options->bVerifyFull);
  EXPECT_EQ(full.options->fTimeScale, 0.25);
  const ParsedOptions plain = ParseOptions({"update", "--verify"});
  ASSERT_TRUE(plain.options) << plain.error;
  EXPECT_TRUE(plain.options->bVerify && !plain.options->bVerifyFull);
  EXPECT_EQ(ParseOptions({"list", "--help"}).options->command, Command::List);
  for (const auto& args : {std::vector<std::string>{"report", "r.txt", "--instance", "2"},
                           std::vector<std::string>{"update", "--report", "r.txt", "--yes"}}) {
    const ParsedOptions report = ParseOptions(args);
    ASSERT_TRUE(report.options) << report.error;
    EXPECT_EQ(report.options->reportFile, "r.txt");
    EXPECT_EQ(report.options->command, args[0] == "report" ? Command::Report : Command::Update);
  }
}

}  // namespace
