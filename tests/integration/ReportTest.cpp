// The window's report to support, asked for as the user's environment asks (a file named): after
// each operation the window writes the report of that operation, with its conversation, over the
// virtual bus against the simulated device; a file that is not a report is never replaced.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "report/SupportReport.h"
#include "report/TracingMidiServices.h"
#include "tests/core/report/SupportReportRead.h"
#include "tests/integration/Rig.h"

namespace {

// The window over traced MIDI services, as the programs wire it when a report is asked for.
struct ReportingWindow {
  explicit ReportingWindow(const std::filesystem::path& file)
      : ports(bus, device), tracing(bus, trace.Sink()), timing(RigTiming()), dlg(tracing, images, timing, 1) {
    dlg.RequestSupportReport({file.string(), &trace, [this](const std::string& reason) {
                                std::lock_guard lock(mutex);
                                failures.push_back(reason);
                              }});
    host.Open(dlg);
  }
  ~ReportingWindow() { host.Close(); }

  void Run(int nButton) {
    host.Click(nButton);
    ASSERT_TRUE(host.WaitUntil([&] { return dlg.m_bBusy == 0; }, std::chrono::minutes(5)));
    // The report is written once the worker has ended, a moment after the buttons come back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dlg.Report().bEnded && std::chrono::steady_clock::now() < until)
      dlg.WaitReport(dlg.Report().nSeq, std::chrono::milliseconds(100));
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(mutex);
    return failures;
  }

  CVirtualMidiBus bus;
  CSimulatedDevice device;
  CVirtualDevicePorts ports;
  CTraceLog trace;
  CTracingMidiServices tracing;
  CTestImageStore images;
  TimingTable timing;
  CRecordingDialog host;
  CTarnUpdatorDlg dlg;
  std::mutex mutex;
  std::vector<std::string> failures;
};

struct Folder {
  Folder()
      : path(std::filesystem::temp_directory_path() /
             ("window-report-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the file holds a report of an ended operation of this kind (the worker writes it
// right after it has ended).
ReadReport WaitForReport(const std::filesystem::path& file, const std::string& kind) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ReadReport read;
  do {
    read = ReadSupportReport(ReadFile(file));
    if (read.Value("last operation", "operation") == kind && read.Value("last operation", "ended") == "yes") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return read;
}

std::size_t CountLines(const ReadReport& read, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(read.traceLines.begin(), read.traceLines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST(WindowReport, WrittenAfterEachOperationWithItsOwnTrace) {
  Folder folder;
  const auto file = folder.path / "support.txt";
  ReportingWindow w(file);
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before an operation";

  w.Run(IDC_VERSIONCHECK);
  ReadReport read = WaitForReport(file, "version check");
  EXPECT_EQ(read.firstLine, SupportReportFirstLine());
  EXPECT_TRUE(read.unreadable.empty());
  for (const auto& [key, value] : std::vector<std::pair<std::pair<const char*, const char*>, std::string>>{
           {{"", "program"}, "Updater"},
           {{"system", "midi system"}, "virtual MIDI bus"},
           {{"device", "discovery"}, "found (instance 1)"},
           {{"device", "in"}, "VEXO KTD-4 MIDIIN2"},
           {{"device", "out"}, "VEXO KTD-4 MIDIOUT2"},
           {{"device", "BOOT"}, "1.00"},
           {{"device", "MAIN"}, "1.10"},
           {{"last operation", "result"}, "completed"},
           {{"last operation", "ended in phase"}, "read"}})
    EXPECT_EQ(read.Value(key.first, key.second), value) << key.second;
  const std::string identityRequest = "->DEVICE F0 7E 00 06 01 F7";
  EXPECT_EQ(CountLines(read, identityRequest), 1u);
  EXPECT_EQ(read.Value("trace", "lines"), std::to_string(read.traceLines.size()));

  w.Run(IDOK);
  read = WaitForReport(file, "update");
  EXPECT_EQ(w.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage());
  for (const auto& [key, value] : std::vector<std::pair<std::pair<const char*, const char*>, std::string>>{
           {{"device", "tags"}, "not read: the last operation was an update"},
           {{"last operation", "result"}, "completed"},
           {{"last operation", "box"}, "none"},
           {{"last operation", "evidence"}, "every-block"},
           {{"last operation", "bytes acknowledged"},
            std::to_string(MAIN_IMAGE_LENGTH) + " of " + std::to_string(MAIN_IMAGE_LENGTH)}})
    EXPECT_EQ(read.Value(key.first, key.second), value) << key.second;
  // The update's own conversation: its one identity request first, then every block.
  ASSERT_FALSE(read.traceLines.empty());
  EXPECT_NE(read.traceLines.front().find(identityRequest), std::string::npos) << read.traceLines.front();
  EXPECT_EQ(CountLines(read, identityRequest), 1u);
  EXPECT_GE(CountLines(read, "->DEVICE F0 52 00 "), static_cast<std::size_t>(MAIN_IMAGE_LENGTH / 2048));
  EXPECT_TRUE(w.Failures().empty());
}

// An operation that fails leaves its box, its phase and what was written in the report.
TEST(WindowReport, HoldsTheBoxOfAFailedOperation) {
  Folder folder;
  const auto file = folder.path / "support.txt";
  ReportingWindow w(file);
  w.device.SetTraceSink([&](const TraceRecord& record) {
    if (record.direction == TraceDirection::ToDevice &&
        ClassifyHostMessage(record.bytes) == HostMessageKind::ReadMemory)
      w.ports.Unplug();
  });
  w.Run(IDC_VERSIONCHECK);
  const ReadReport read = WaitForReport(file, "version check");
  w.device.SetTraceSink({});
  EXPECT_EQ(read.Value("last operation", "result"), "error");
  EXPECT_EQ(read.Value("last operation", "box"), "Time out error(6)");
  EXPECT_EQ(read.Value("last operation", "device lost"), "yes");
  EXPECT_EQ(read.Value("last operation", "device lost in phase"), "read");
  EXPECT_EQ(read.Value("device", "tags"), "not read: the version check did not get so far");
}

// What is in the user's file is not a report: the window leaves it as it was and says why.
TEST(WindowReport, NeverReplacesAFileThatIsNotAReport) {
  Folder folder;
  const auto file = folder.path / "notes.txt";
  std::ofstream(file, std::ios::binary) << "my notes\n";
  ReportingWindow w(file);
  w.Run(IDC_VERSIONCHECK);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (w.Failures().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(w.Failures().size(), 1u);
  EXPECT_NE(w.Failures().front().find("left alone"), std::string::npos) << w.Failures().front();
  EXPECT_EQ(ReadFile(file), "my notes\n");
}

}  // namespace
