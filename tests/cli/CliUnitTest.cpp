// updater-cli's own pieces: the outcome table against the string table, the JSON line writer and
// reader, the reading of the version report, and the command line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "platform/console/CliOptions.h"
#include "platform/console/CliSession.h"
#include "platform/console/Json.h"
#include "platform/console/Outcome.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

// Texts come from LoadString, so rewording a resource string changes input and expectation
// together. The second half guards the table itself: no two outcomes may share an exit code or a
// name, and looking up an outcome must lead back to its own row.
TEST(CliOutcome, EveryErrorTextOfTheWindowHasItsOwnCode) {
  struct Case {
    std::string text;
    Outcome outcome;
  };
  // Several texts may share one outcome, as both port-opening errors do. A text with no outcome of
  // its own, here the in-progress message and an invented one, must fall back to Failure.
  const std::vector<Case> cases = {
      {LoadString(IDS_TIMEOUT1), Outcome::TimeoutIdentity}, {LoadString(IDS_TIMEOUT2), Outcome::TimeoutStart},
      {LoadString(IDS_TIMEOUT3), Outcome::TimeoutErase},    {LoadString(IDS_TIMEOUT4), Outcome::TimeoutBlock},
      {LoadString(IDS_TIMEOUT5), Outcome::TimeoutFinish},   {LoadString(IDS_TIMEOUT6), Outcome::TimeoutRead},
      {LoadString(IDS_ILLEGAL_DEVICE), Outcome::IllegalDevice},
      {LoadString(IDS_SET_UPDATE_MODE), Outcome::NotUpdateMode},
      {LoadString(IDS_TRANSFER_ERROR), Outcome::TransferError},
      {LoadString(IDS_CANT_OPEN_MIDIOUT), Outcome::CannotOpenPort},
      {LoadString(IDS_CANT_OPEN_MIDIIN), Outcome::CannotOpenPort},
      {DEVICE_NONE_TEXT, Outcome::NoDevice},
      {DEVICE_MULTIPLE_TEXT, Outcome::MultipleDevices},
      {LoadString(IDS_IN_PROGRESS), Outcome::Failure},
      {"some other text", Outcome::Failure},
  };
  for (const Case& c : cases) EXPECT_EQ(OutcomeOfBoxText(c.text), c.outcome) << c.text;
  std::set<int> codes;
  std::set<std::string> names;
  for (const OutcomeInfo& info : OutcomeTable()) {
    // insert() reports false in second when the value is already in the set, so a duplicate fails
    // at the later row and prints the code.
    EXPECT_TRUE(codes.insert(info.nExitCode).second) << info.nExitCode;
    EXPECT_TRUE(names.insert(info.szName).second) << info.szName;
    // Addresses are compared, not contents: InfoOf must return a reference into the same table
    // that OutcomeTable() hands out, so neither may return a copy.
    EXPECT_EQ(&InfoOf(info.outcome), &info);
  }
  // These codes are pinned by number. 130 follows the shell convention for a process ended by
  // SIGINT, 128 + 2.
  EXPECT_EQ(ExitCodeOf(Outcome::Success), 0);
  EXPECT_EQ(ExitCodeOf(Outcome::Usage), 2);
  EXPECT_EQ(ExitCodeOf(Outcome::Interrupted), 130);
}

#ifdef UPDATER_CLI_MAN_PAGE
// The man page's EXIT STATUS lists the codes of the table, in its order.
TEST(CliOutcome, TheManPageListsEveryExitCode) {
  std::ifstream in(UPDATER_CLI_MAN_PAGE);
  ASSERT_TRUE(in) << UPDATER_CLI_MAN_PAGE;
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nFrom = page.find(".SH EXIT STATUS");
  ASSERT_NE(nFrom, std::string::npos);
  // The search for the next heading starts 4 characters on, past this heading's own ".SH ", or it
  // would find itself and give an empty section. If no heading follows, find gives npos and substr
  // cuts the oversized length at the end of the page.
  const std::string section = page.substr(nFrom, page.find(".SH", nFrom + 4) - nFrom);
  std::vector<int> listed;
  // An entry counts only when a .TP line is directly followed by a .B line holding nothing but the
  // number; any other layout leaves the code out of the list.
  const std::regex entry(R"(\.TP\n\.B ([0-9]+)\n)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), entry); it != std::sregex_iterator(); ++it)
    listed.push_back(std::stoi((*it)[1].str()));
  std::vector<int> codes;
  for (const OutcomeInfo& info : OutcomeTable()) codes.push_back(info.nExitCode);
  EXPECT_EQ(listed, codes);
}
#endif

TEST(CliJson, LinesAreValidAndReadBack) {
  struct Case {
    std::string value;
    std::string quoted;
    bool bSameBack = true;  // bytes that are no UTF-8 come back as the characters they were shown as
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"Device found. \r\nReady", "\"Device found. \\r\\nReady\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("\x01\x7f", 2), "\"\\u0001\\u007f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // valid UTF-8 passes
      {"\xFF\xFE" "1.", "\"\\u00ff\\u00fe1.\"", false},  // bytes that are no UTF-8 (a device tag)
      {"\xC3", "\"\\u00c3\"", false},                     // a sequence cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonQuote(c.value), c.quoted);
    // The quoted text is wrapped in an object because ParseJsonLine refuses a bare string.
    const auto back = ParseJsonLine("{\"k\":" + c.quoted + "}");
    ASSERT_TRUE(back.has_value()) << c.quoted;
    if (c.bSameBack) {
      EXPECT_EQ(back->at("k").text, c.value);
    }
  }
  const std::string line = CJsonLine()
                               .Add("event", "progress")
                               .Add("bytes", 2048)
                               .Add("rate", 1234.5)
                               .Add("done", false)
                               .Text();
  // Checked on the raw text because the parsed map sorts its keys and would hide the order of the
  // Add calls. It also fixes three decimals for the double and the closing newline.
  EXPECT_EQ(line, "{\"event\":\"progress\",\"bytes\":2048,\"rate\":1234.500,\"done\":false}\n");
  const auto object = ParseJsonLine(line);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("bytes").fNumber, 2048);
  EXPECT_EQ(object->at("done").kind, JsonValue::Bool);
  // "[1]" is valid JSON and is refused only for not being an object; the others fail in the parser
  // itself.
  for (const char* bad : {"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":01}", "{\"a\":\"x}", "[1]", "{\"a\":1} x",
                          "{\"a\":\"\\q\"}", "{\"a\":\"\x01\"}", "{\"a\":tru}"})
    EXPECT_FALSE(ParseJsonLine(bad).has_value()) << bad;
  // A surrogate pair must become one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(ParseJsonLine("{\"s\":\"\\ud83d\\ude00\"}")->at("s").text, "\xF0\x9F\x98\x80");
}

TEST(CliVersionReport, ReadsBackWhatTheVersionCheckComposes) {
  struct Case {
    std::string device[3];
    std::string image[3];
  };
  // Four spaces stand for an image without a version. Device tags vary in length and may contain
  // an arrow or a line break, so neither fixed columns nor a split at the first "->" would read
  // them all back.
  const std::vector<Case> cases = {
      {{"1.00", "1.00", "1.10"}, {"    ", "    ", "1.12"}},
      {{"Erased", "Erased", "Erased"}, {"    ", "    ", "1.12"}},
      {{"1 0 ", " -> ", "\nMA"}, {"    ", "    ", "1.12"}},  // tags holding the report's own pieces
      {{"", "a", "\t\t\t"}, {"    ", "    ", "    "}},       // a zero byte ends a tag early
  };
  for (const Case& c : cases) {
    auto marker = [](const std::string& image) { return image == "    " ? "  " : "->"; };
    // Arguments go in threes for each area: device tag, marker, image tag. The order must match
    // the format.
    const std::string text =
        FormatText(VERSION_REPORT_FORMAT, c.device[0].c_str(), marker(c.image[0]), c.image[0].c_str(), c.device[1].c_str(),
                   marker(c.image[1]), c.image[1].c_str(), c.device[2].c_str(), marker(c.image[2]), c.image[2].c_str());
    VersionReport report;
    ASSERT_TRUE(ParseVersionReport(text, report)) << text;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(report.device[a], c.device[a]) << text;
      EXPECT_EQ(report.image[a], c.image[a]) << text;
    }
  }
  VersionReport report;
  EXPECT_FALSE(ParseVersionReport("Version update completed.", report));
  EXPECT_FALSE(ParseVersionReport("", report));
}

TEST(CliOptions, CommandsAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    bool bValid;
  };
  // The refused instance values cover both sides of the range, 0 and 21, and a number with
  // trailing text. Port names are accepted only as a pair, and not together with --instance.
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
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // Exactly one of the two is filled: options for a valid line, an error text for a refused one.
    EXPECT_EQ(parsed.options.has_value(), c.bValid) << joined << parsed.error;
    EXPECT_EQ(parsed.error.empty(), c.bValid) << joined;
  }
  const ParsedOptions named = ParseOptions({"update", "--in", "X MIDIIN2", "--out", "X MIDIOUT2"});
  ASSERT_TRUE(named.options);
  EXPECT_TRUE(named.options->device.ByName());
  EXPECT_EQ(named.options->device.inName, "X MIDIIN2");
  EXPECT_EQ(ParseOptions({"version", "--instance", "7"}).options->device.nInstance, 7);
}

}  // namespace
