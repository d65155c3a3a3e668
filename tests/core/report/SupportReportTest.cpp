// The report to support: what it holds (a table of sections, keys and values, read back as a
// program reads it), that every value stays on its line, the trace's bounds, and the file
// written whole and only over an earlier report.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/SupportFiles.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "report/ForwardingMidiServices.h"
#include "report/Sha256.h"
#include "report/SupportReport.h"
#include "res/ProgramVersion.h"
#include "res/Resource.h"
#include "tests/core/report/SupportReportRead.h"
#include "tests/support/TestImages.h"

namespace {

// The bus, with a MIDI system's name and its own names for the inputs (outputs have none).
class CNamedSystem final : public CForwardingMidiServices {
 public:
  using CForwardingMidiServices::CForwardingMidiServices;
  std::string SystemName() override { return "test MIDI system"; }
  // Only the inputs are overridden, so the report test meets both cases: input 1 reads
  // sys:capture_1, while output 1 is expected under its plain port name.
  std::string InSystemPortName(std::uint32_t uDeviceId) override { return "sys:capture_" + std::to_string(uDeviceId); }
};

// Two ports each way, so that instance 1 has a pair to find (MIDIIN2 and MIDIOUT2). Image 144 is
// damaged and must fail its build check; image 145, named in the store's constructor, is the one
// the report must show as not carried.
struct ReportRig {
  ReportRig() : images({145}), named(bus) {
    bus.AddInputDevice("VEXO KTD-4 MIDIIN1");
    bus.AddInputDevice("VEXO KTD-4 MIDIIN2");
    bus.AddOutputDevice("VEXO KTD-4 MIDIOUT1", [](std::span<const std::uint8_t>) {});
    bus.AddOutputDevice("VEXO KTD-4 MIDIOUT2", [](std::span<const std::uint8_t>) {});
    images.Damage(144, 100);
  }
  // Must stay declared before named, which is constructed from it: members are built in the order
  // of declaration, whatever the initializer list says, and destroyed in reverse.
  CVirtualMidiBus bus;
  CTestImageStore images;
  CNamedSystem named;
};

OperationReport FailedUpdate() {
  OperationReport r;
  r.kind = OperationKind::Update;
  r.bEnded = true;
  // The operation is over, so phase is Done; where it stopped is kept in endedPhase, and that is
  // what the report prints. bCompleted is not set here, which together with bEnded must read as
  // the result "error".
  r.phase = OperationPhase::Done;
  r.endedPhase = OperationPhase::Write;
  r.nBoxStringId = IDS_TIMEOUT4;
  // 99 blocks of 2048 bytes are 202752; the total below is 820 such blocks.
  r.nBytesAcked = 99 * 2048;
  r.nBytesTotal = 1679360;
  r.bDeviceLost = true;
  r.lostPhase = OperationPhase::Write;
  r.nAnomalies = 2;
  return r;
}

OperationReport VersionCheck() {
  OperationReport r;
  r.kind = OperationKind::VersionCheck;
  r.bEnded = true;
  r.bCompleted = true;
  r.phase = OperationPhase::Done;
  r.endedPhase = OperationPhase::Read;
  r.bTagsRead = true;
  // The index decides the area: 0 is printed as BOOT, 1 as UPDATER and 2 as MAIN, which is not the
  // order of the tags by version.
  std::strcpy(r.szDeviceTag[0], "1.00");
  std::strcpy(r.szDeviceTag[1], "Erased");
  std::strcpy(r.szDeviceTag[2], "1.10");
  return r;
}

// An empty section stands for the lines before the first section header. The value is a
// std::string because several rows compute theirs, such as a length or a hash.
struct Expected {
  const char* szSection;
  const char* szKey;
  std::string value;
};

// A key that is absent reads as a marker text instead of throwing, so each wrong row is reported
// with its section and key and the remaining rows are still checked.
void ExpectValues(const ReadReport& read, std::initializer_list<Expected> table) {
  for (const Expected& e : table)
    EXPECT_EQ(read.Value(e.szSection, e.szKey), e.value) << "[" << e.szSection << "] " << e.szKey;
}

TEST(SupportReport, HoldsWhatSupportNeedsAfterAFailedUpdate) {
  ReportRig rig;
  SupportFacts facts = GatherSupportFacts("updater-cli", rig.named, rig.images);
  facts.device = DescribeDiscovery(rig.named, 1);
  const OperationReport update = FailedUpdate();
  // Must follow the assignment of facts.device, which would overwrite what is stored here. An
  // update reads no tags, so the report has to give that as the reason.
  TakeDeviceTags(facts.device, update);
  facts.operation = update;
  facts.outcome = "timeout-block (exit code 12)";
  facts.message = "Time out error(4)\nThe interface was disconnected";
  CTraceLog trace;
  // In MIDI's universal messages 06 01 asks for identity and 06 02 answers. The answer carries no
  // identity data, which is enough here: the trace is checked only as direction and hex bytes.
  const std::uint8_t identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  const std::uint8_t answer[] = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7};
  trace.Add(TraceWay::ToDevice, identity);
  trace.Add(TraceWay::FromDevice, answer);
  // The same bytes as the first line, so only the "(not sent)" mark can tell the two apart.
  trace.Add(TraceWay::NotSent, identity);
  facts.bTraced = true;
  // Taken after the last Add, so the snapshot holds all three lines.
  facts.trace = trace.Snapshot();

  const std::string text = ComposeSupportReport(facts);
  const ReadReport read = ReadSupportReport(text);
  EXPECT_EQ(read.firstLine, "Support report of the VEXO KTD-4 System v1.12 Updater");
  EXPECT_TRUE(IsSupportReport(text));
  // The streamed text is evaluated only when the check fails, and then the list has a first
  // element; front() is not called on an empty list.
  EXPECT_TRUE(read.unreadable.empty()) << read.unreadable.front();
  // Order counts as well as presence. The keys before the first header add no entry, as the reader
  // records a section only on meeting its header.
  EXPECT_EQ(read.sections, (std::vector<std::string>{"system", "image 142", "image 143", "image 144", "image 145",
                                                     "ports", "device", "last operation", "trace"}));
  // Length and hash are expected from the store's own image, so the table needs no change when the
  // image does. ASSERT, because the result is dereferenced below.
  const auto main = rig.images.Find(143);
  ASSERT_TRUE(main);
  ExpectValues(read, {
                         {"", "format", "1"},
                         {"", "program", "updater-cli"},
                         {"", "program version", PROGRAM_VERSION},
                         {"system", "os", OperatingSystemText()},
                         {"system", "midi system", "test MIDI system"},
                         {"image 143", "area", "MAIN"},
                         {"image 143", "carried", "yes"},
                         {"image 143", "tag", "1.12"},
                         {"image 143", "length", std::to_string(main->size())},
                         {"image 143", "sha256", Sha256Hex(*main)},
                         {"image 143", "matches build", "yes"},
                         {"image 142", "area", "BOOT"},
                         {"image 144", "area", "UPDATER"},
                         {"image 144", "matches build", "no"},  // damaged after the build
                         {"image 145", "area", "none"},
                         {"image 145", "carried", "no"},
                         {"ports", "inputs", "2"},
                         {"ports", "input 1", "VEXO KTD-4 MIDIIN2"},
                         {"ports", "input 1 system name", "sys:capture_1"},
                         {"ports", "outputs", "2"},
                         {"ports", "output 1", "VEXO KTD-4 MIDIOUT2"},
                         {"ports", "output 1 system name", "VEXO KTD-4 MIDIOUT2"},
                         {"device", "discovery", "found (instance 1)"},
                         {"device", "in", "VEXO KTD-4 MIDIIN2"},
                         {"device", "out", "VEXO KTD-4 MIDIOUT2"},
                         {"device", "tags", "not read: the last operation was an update"},
                         {"last operation", "operation", "update"},
                         {"last operation", "ended", "yes"},
                         {"last operation", "result", "error"},
                         {"last operation", "box", "Time out error(4)"},
                         {"last operation", "box string", std::to_string(IDS_TIMEOUT4)},
                         {"last operation", "ended in phase", "write"},
                         {"last operation", "device lost", "yes"},
                         {"last operation", "device lost in phase", "write"},
                         {"last operation", "bytes acknowledged", std::to_string(99 * 2048) + " of 1679360"},
                         {"last operation", "evidence", "none"},
                         {"last operation", "answers unaccounted for", "2"},
                         {"last operation", "outcome", "timeout-block (exit code 12)"},
                         {"last operation", "message", "Time out error(4) The interface was disconnected"},
                         {"trace", "lines", "3"},
                         {"trace", "left out", "0"},
                     });
  ASSERT_EQ(read.traceLines.size(), 3u) << text;
  // Searched for, not compared whole: whatever the line holds before the arrow is left open.
  EXPECT_NE(read.traceLines[0].find(" ->DEVICE F0 7E 7F 06 01 F7"), std::string::npos) << read.traceLines[0];
  EXPECT_NE(read.traceLines[1].find(" <-DEVICE F0 7E 00 06 02 F7"), std::string::npos) << read.traceLines[1];
  EXPECT_NE(read.traceLines[2].find(" ->DEVICE (not sent) F0 7E"), std::string::npos) << read.traceLines[2];
}

TEST(SupportReport, SaysWhatItCouldNotLearnAndTheTagsItRead) {
  struct Case {
    const char* szName;
    int nInstance;
    std::function<void(CVirtualMidiBus&)> plug;
    OperationReport operation;
    // An initializer_list does not own its rows. Initialized in place inside cases, its rows live
    // as long as that array; a Case copied out to outlive the array would point at rows that are
    // gone.
    std::initializer_list<Expected> expected;
  };
  // Against the rig's two pairs, instance 1 is found and instance 2 is not; a second unit's ports
  // then make instance 1 ambiguous.
  const Case cases[] = {
      {"version check, device found",
       1,
       {},
       VersionCheck(),
       {{"device", "BOOT", "1.00"},
        {"device", "UPDATER", "Erased"},
        {"device", "MAIN", "1.10"},
        {"last operation", "operation", "version check"},
        {"last operation", "result", "completed"},
        {"last operation", "box", "none"},
        {"last operation", "ended in phase", "read"}}},
      {"no device for instance 2",
       2,
       {},
       OperationReport{},
       {{"device", "discovery", "no device (instance 2)"},
        {"device", "tags", "not read: no operation ran"},
        {"last operation", "operation", "none"},
        {"last operation", "result", "no operation ran"}}},
      {"two units for instance 1",
       1,
       [](CVirtualMidiBus& bus) {
         // The added names differ from the rig's by their "(2)" marks, yet must count as a second
         // candidate for instance 1 and not be passed over as unknown ports.
         bus.AddInputDevice("VEXO KTD-4 (2) MIDIIN2 (2)");
         bus.AddOutputDevice("VEXO KTD-4 (2) MIDIOUT2 (2)", [](std::span<const std::uint8_t>) {});
       },
       OperationReport{},
       {{"device", "discovery", "multiple devices (instance 1)"}, {"trace", "lines", "not traced"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    // A new rig for each case, because ports plugged into the bus would otherwise still be there
    // in the next one.
    ReportRig rig;
    // The first two cases leave plug empty, and calling an empty std::function throws.
    if (c.plug) c.plug(rig.bus);
    SupportFacts facts = GatherSupportFacts("Updater", rig.named, rig.images);
    facts.device = DescribeDiscovery(rig.named, c.nInstance);
    TakeDeviceTags(facts.device, c.operation);
    facts.operation = c.operation;
    // bTraced is not set in this test, so the trace section must say "not traced" instead of
    // giving a count of 0.
    const ReadReport read = ReadSupportReport(ComposeSupportReport(facts));
    EXPECT_TRUE(read.unreadable.empty());
    ExpectValues(read, c.expected);
    // The pair is named only when discovery found one.
    const bool bFound = read.Value("device", "discovery").rfind("found", 0) == 0;
    // Has, not Value: without a pair the keys must be absent altogether, not present with an empty
    // value.
    EXPECT_EQ(read.Has("device", "in"), bFound);
    EXPECT_EQ(read.Has("device", "out"), bFound);
  }
}

// A name or message with line ends (a port named so, a box text of two lines) keeps every value on
// its own line: the report stays readable by its keys.
TEST(SupportReport, EveryValueStaysOnItsLine) {
  CVirtualMidiBus bus;
  // The hex escape takes every hex digit that follows and ends here because m is not one; text
  // starting with a to f would be swallowed into it.
  bus.AddInputDevice("two\r\nlines\tand\x01more");
  CTestImageStore images;
  SupportFacts facts = GatherSupportFacts("Updater", bus, images);
  facts.message = "first\nsecond\r\n";
  const ReadReport read = ReadSupportReport(ComposeSupportReport(facts));
  EXPECT_TRUE(read.unreadable.empty()) << read.unreadable.front();
  // Carriage return and line feed together become one space, and so do the tab and the 0x01 byte,
  // each by itself.
  EXPECT_EQ(read.Value("ports", "input 0"), "two lines and more");
  // The line end at the close of the message leaves no trailing space behind.
  EXPECT_EQ(read.Value("last operation", "message"), "first second");
}

// The trace keeps how the conversation began and how it ended, within its bound, and counts what
// it left out between.
TEST(SupportReport, TraceKeepsItsFirstAndLatestLinesWithinItsBound) {
  // Each line needs at least 21 bytes (the arrow and word, four hex bytes and the line end), so
  // 1000 lines exceed 20000 bytes and some must be left out.
  constexpr std::size_t MAX_BYTES = 8000;
  CTraceLog trace(MAX_BYTES);
  std::uint8_t message[] = {0xF0, 0x00, 0x00, 0xF7};
  for (int i = 0; i < 1000; ++i) {
    // Splits the number into two 7-bit halves, since MIDI data bytes stay below 0x80, and so makes
    // each message unique: 999 is 7 * 128 + 103, sent as 07 67.
    message[1] = static_cast<std::uint8_t>(i >> 7);
    message[2] = static_cast<std::uint8_t>(i & 0x7F);
    trace.Add(TraceWay::ToDevice, message);
  }
  const CTraceLog::Text text = trace.Snapshot();
  // Counts every line added, the ones left out included.
  EXPECT_EQ(text.nLines, 1000u);
  EXPECT_GT(text.nLeftOut, 0u);
  // The text also holds the line about what was left out, so it may exceed the bound by up to 100
  // bytes.
  EXPECT_LE(text.lines.size(), MAX_BYTES + 100);
  std::vector<std::string> lines;
  std::istringstream in(text.lines);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // With 700 lines left out, for example, 300 kept lines and the notice make 301.
  ASSERT_EQ(lines.size(), 1000u - text.nLeftOut + 1);  // and the line that says how many are left out
  EXPECT_NE(lines.front().find("->DEVICE F0 00 00 F7"), std::string::npos);
  EXPECT_NE(lines.back().find("->DEVICE F0 07 67 F7"), std::string::npos);  // message 999
  EXPECT_NE(text.lines.find("(" + std::to_string(text.nLeftOut) + " lines left out here)\n"), std::string::npos);

  // The same log can be used again: both the count and the text start from nothing.
  trace.Restart();
  EXPECT_EQ(trace.Snapshot().nLines, 0u);
  EXPECT_TRUE(trace.Snapshot().lines.empty());
}

// The file is written whole (a new file renamed into place) and replaces only an earlier report:
// another file, a link or a folder there is left as it was.
class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seed, test name and the fixture's address go into the name to keep runs side by side out of
    // each other's folder.
    m_dir = std::filesystem::temp_directory_path() /
            ("report-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // Leftovers under the same name would upset the checks on Names(); removing a folder that
    // isn't there does nothing.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  // Binary mode keeps line ends as they are on disk. A missing file reads as empty text, so a
  // check for an empty file needs Names() beside it.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next call looks at it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Only the files the test made: no temporary file is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; the comparisons need one.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path m_dir;
};

TEST_F(ReportFile, IsWrittenNewAndReplacesOnlyAnEarlierReport) {
  const std::string report = SupportReportFirstLine() + "\nformat: 1\n";
  const std::string newer = SupportReportFirstLine() + "\nformat: 1\nnewer: yes\n";
  const auto path = m_dir / "support.txt";
  const std::string name = path.string();

  // No value means success; a failure returns its message.
  EXPECT_EQ(WriteSupportReport(name, report), std::nullopt);
  EXPECT_EQ(Read(path), report);
  EXPECT_EQ(WriteSupportReport(name, newer), std::nullopt);
  EXPECT_EQ(Read(path), newer);
  EXPECT_EQ(Names(), std::vector<std::string>{"support.txt"});

  struct Case {
    const char* szName;
    std::string existing;  // what the other file holds
  };
  // The last case differs from a real report only by the missing line end, so the first line
  // counts only when it is complete.
  const Case others[] = {
      {"a document", "Dear support,\n"},
      {"an empty file", ""},
      {"the first line without its end", SupportReportFirstLine()},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.szName);
    // Written directly, past the rule under test, over whatever the previous step left at the same
    // path.
    Write(path, c.existing);
    const auto error = WriteSupportReport(name, report);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("left alone"), std::string::npos) << *error;
    EXPECT_EQ(Read(path), c.existing);
    EXPECT_EQ(Names(), std::vector<std::string>{"support.txt"});
  }
}

TEST_F(ReportFile, LeavesAFolderAndALinkAlone) {
  const std::string report = SupportReportFirstLine() + "\nformat: 1\n";
  const auto folder = m_dir / "folder";
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(WriteSupportReport(folder.string(), report).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // A missing parent folder is an error and is not created; where the link part runs, the final
  // list of names confirms that.
  EXPECT_TRUE(WriteSupportReport((m_dir / "no-such-folder" / "support.txt").string(), report).has_value());
#if !defined(_WIN32)
  // A link to a report is not replaced either: it is not the user's file but a pointer to one.
  const auto target = m_dir / "target.txt";
  // The target is itself an earlier report, so a writer that looked through the link would find a
  // file it may replace.
  Write(target, report);
  const auto link = m_dir / "link.txt";
  std::filesystem::create_symlink(target, link);
  EXPECT_TRUE(WriteSupportReport(link.string(), "changed").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(target), report);
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "link.txt", "target.txt"}));
#endif
}

// The window's file comes from the user's environment alone; an empty value asks for nothing.
TEST(SupportReport, PathComesFromTheEnvironmentVariable) {
  // Pins the name as a literal: the checks below use the constant and would still pass if its
  // value changed.
  EXPECT_STREQ(SUPPORT_REPORT_VARIABLE, "UPDATER_REPORT");
  const auto set = [](const char* szValue) {
#if defined(_WIN32)
    _putenv_s(SUPPORT_REPORT_VARIABLE, szValue);
#else
    // Removes the variable for an empty value, as _putenv_s does by itself on Windows, so both
    // platforms reach the same state.
    if (szValue[0] == '\0')
      unsetenv(SUPPORT_REPORT_VARIABLE);
    else
      setenv(SUPPORT_REPORT_VARIABLE, szValue, 1);
#endif
  };
  set("/tmp/report.txt");
  EXPECT_EQ(SupportReportPathFromEnvironment(), std::optional<std::string>("/tmp/report.txt"));
  set("");
  // The call before this also leaves the variable unset for tests that run later in the process.
  EXPECT_EQ(SupportReportPathFromEnvironment(), std::nullopt);
}

}  // namespace
