// The report to support: what a user sends when an update fails. A plain UTF-8 text that a person
// can read and a program can take apart: a first line that names it, then "key: value" lines in
// sections headed "[name]", the trace last.
//
//   Support report of the VEXO KTD-4 System v1.12 Updater
//   format: 1
//   created: 2027-01-05 04:30:12 UTC
//   program: updater-cli
//   program version: 1.0.0
//
//   [system]            the operating system, the MIDI system in use
//   [image 143]         per carried image: area, tag, length, SHA-256, CRC-32 and the build's check
//   [ports]             every input and output: presented name and the MIDI system's own name
//   [device]            discovery's outcome, the pair, the device's tags (or why none were read)
//   [last operation]    its kind, result, box, phase, bytes, evidence, doubts, loss
//   [trace]             every message to and from the device in that operation, in hex
//
// updater-cli writes it (`report FILE`, `--report FILE`), and the window programs after each
// operation when the user's environment names a file (SUPPORT_REPORT_VARIABLE). The composition is
// this one function for both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "report/TraceLog.h"
#include "update/OperationReport.h"

// The variable of the user's environment that asks the window programs for the report: the path of
// the file to write after each operation.
inline constexpr char SUPPORT_REPORT_VARIABLE[] = "UPDATER_REPORT";
inline constexpr int SUPPORT_REPORT_FORMAT = 1;

struct SupportPort {
  std::string name;        // as the program presents it (and discovery matches)
  std::string systemName;  // as the MIDI system names it; empty: the same
};

struct SupportImage {
  int nResourceId = 0;
  std::string area;  // the flash area it belongs to ("" for none)
  bool bCarried = false;
  std::string tag;
  std::size_t nLength = 0;
  std::string sha256;
  std::uint32_t nCrc32 = 0;
  bool bMatchesBuild = false;  // length and CRC-32 equal the build's table (res/ImageDigests.h)
};

struct SupportDevice {
  std::string discovery;        // "found", "no device", "multiple devices", or why a named pair was not found
  std::string inName, outName;  // the pair, when found
  bool bTagsRead = false;
  std::array<std::string, 3> tags;  // BOOT, UPDATER, MAIN as the version check shows them
  std::string tagsNote;             // why they were not read
};

struct SupportFacts {
  std::string created;  // the time, UTC
  std::string program;  // "updater-cli", "Updater"
  std::string programVersion;
  std::string operatingSystem;
  std::string midiSystem;
  std::vector<SupportPort> inputs, outputs;
  std::vector<SupportImage> images;
  SupportDevice device;
  OperationReport operation;  // kind None: no operation ran
  std::string outcome;        // the program's own word for the end, where it has one (updater-cli's)
  std::string message;
  bool bTraced = false;
  CTraceLog::Text trace;
};

// What every report holds of the program, the system, the images and the ports, now.
SupportFacts GatherSupportFacts(const std::string& program, MidiServices& midi, const ImageStore& images);
std::vector<SupportImage> DescribeCarriedImages(const ImageStore& images);
// The window's discovery for instance nInstance on the ports listed now.
SupportDevice DescribeDiscovery(MidiServices& midi, int nInstance);
// The device's tags from a version check's report; otherwise the note says why there are none.
void TakeDeviceTags(SupportDevice& device, const OperationReport& report);

std::string ComposeSupportReport(const SupportFacts& facts);
// The report's first line (without its end).
std::string SupportReportFirstLine();
// Whether these first bytes of a file are those of a report (a file that may be replaced).
bool IsSupportReport(std::string_view head);
// Writes the report whole into path, replacing only a report: the reason when it was not written.
std::optional<std::string> WriteSupportReport(const std::string& path, const std::string& text);
// The file the window's report goes to: SUPPORT_REPORT_VARIABLE of the user's environment, when set
// and not empty.
std::optional<std::string> SupportReportPathFromEnvironment();
