/*
 * Collects facts about the program, the system, the carried images, the ports and the device, and
 * turns them into the text of the report. GatherSupportFacts fills what holds without an
 * operation; the caller adds the device, the operation and the trace to the same SupportFacts,
 * with DescribeDiscovery and TakeDeviceTags for the device. ComposeSupportReport then reads the
 * finished facts and asks no MIDI service itself. The first line it writes is the one
 * IsSupportReport looks for when WriteSupportReport meets an existing file, so both take it from
 * SupportReportFirstLine.
 */
#include "report/SupportReport.h"

#include <ctime>

#include "device/DeviceIdentity.h"
#include "device/FlashMap.h"
#include "device/ImageTag.h"
#include "midi/ScanDevices.h"
#include "platform/CodePage.h"
#include "platform/SupportFiles.h"
#include "protocol/Codec.h"
#include "res/ImageDigests.h"
#include "res/ProgramVersion.h"
#include "res/Strings.h"
#include "report/Sha256.h"

namespace {

// A value on one line: line ends and other control characters become spaces.
std::string OneLineValue(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (const char c : text) {
    // The cast matters where char is signed: the bytes of a UTF-8 character above 0x7F would be
    // negative, count as below 0x20 and be lost. A run of control characters gives one space, so
    // "a\r\nb" becomes "a b"; ordinary spaces inside the text all stay.
    const bool bControl = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (!bControl)
      value += c;
    else if (value.empty() || value.back() != ' ')
      value += ' ';
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Builds the text line by line. Values go through OneLineValue, so a port name or message with a
// line end in it cannot start a line that reads as another key or a section; keys and section
// names are written as given.
class CReportText {
 public:
  void Line(std::string_view text) { m_text.append(text).append("\n"); }
  void Key(std::string_view key, std::string_view value) {
    m_text.append(key).append(": ").append(OneLineValue(value)).append("\n");
  }
  void Key(std::string_view key, long long nValue) { Key(key, std::to_string(nValue)); }
  // A bool given to Key would convert to long long and print as 1 or 0, hence a method of its own.
  void YesNo(std::string_view key, bool b) { Key(key, b ? "yes" : "no"); }
  void Section(std::string_view name) { m_text.append("\n[").append(name).append("]\n"); }
  // Gives write access to the raw text: the trace is appended through it and the finished report
  // moved out.
  std::string& Text() { return m_text; }

 private:
  std::string m_text;
};

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  // The Windows function takes the result first and the time second, the POSIX one the other way
  // round. Both fill the caller's own tm rather than a shared one.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// There is no default label, so a compiler can warn when a new kind has no case; a value without a
// case reads "none".
const char* KindName(OperationKind kind) {
  switch (kind) {
    case OperationKind::Update:
      return "update";
    case OperationKind::VersionCheck:
      return "version check";
    case OperationKind::None:
      break;
  }
  return "none";
}

// Always eight digits, padded with zeros: 0x1A2B gives "00001A2B".
std::string Hex32(std::uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
  return text;
}

// Writes the count under the plural key and then two lines per port: "inputs: 1", "input 0: ..."
// and "input 0 system name: ...". The number is the port's place in the list, which
// GatherSupportFacts also uses as its device id.
void Ports(CReportText& out, const char* szWay, const std::vector<SupportPort>& ports) {
  out.Key(std::string(szWay) + "s", static_cast<long long>(ports.size()));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string key = std::string(szWay) + " " + std::to_string(i);
    out.Key(key, ports[i].name);
    out.Key(key + " system name", ports[i].systemName.empty() ? ports[i].name : ports[i].systemName);
  }
}

void Operation(CReportText& out, const SupportFacts& facts) {
  const OperationReport& r = facts.operation;
  out.Section("last operation");
  out.Key("operation", KindName(r.kind));
  if (r.kind == OperationKind::None) {
    out.Key("result", "no operation ran");
  } else {
    out.YesNo("ended", r.bEnded);
    // The order of the tests decides: a completed operation reads "completed" whatever box it
    // showed, and one with a box reads "error" even while bEnded is still false. "running" is left
    // for an operation with neither.
    std::string result = r.bCompleted     ? "completed"
                         : r.nBoxStringId ? "error"
                         : !r.bEnded      ? "running"
                                          : "ended without completing (stopped or closed)";
    out.Key("result", result);
    out.Key("box", r.nBoxStringId != 0 ? std::string(LoadString(r.nBoxStringId)) : std::string("none"));
    out.Key("box string", r.nBoxStringId);
    // Until the operation has ended, endedPhase says nothing yet, so the current phase stands in
    // for it.
    out.Key("ended in phase", OperationPhaseName(r.bEnded ? r.endedPhase : r.phase));
    out.YesNo("device lost", r.bDeviceLost);
    if (r.bDeviceLost) out.Key("device lost in phase", OperationPhaseName(r.lostPhase));
    // A version check writes none of these lines; a reader of the report must not expect them for
    // it.
    if (r.kind == OperationKind::Update) {
      out.Key("bytes acknowledged", std::to_string(r.nBytesAcked) + " of " + std::to_string(r.nBytesTotal));
      out.Key("evidence", FlashEvidenceName(r.evidence));
      out.Key("evidence reads", r.nEvidenceReads);
      out.Key("doubts", r.nDoubts);
      out.Key("answers unaccounted for", r.nAnomalies);
      out.Key("blocks rewritten", r.nRewritten);
      out.Key("read size", r.nReadSize);
      out.Key("read back", std::to_string(r.nProveDone) + " of " + std::to_string(r.nProveTotal));
      out.Key("proven range", std::to_string(r.nProvenFrom) + "-" + std::to_string(r.nProvenTo));
    }
  }
  // Outside the branch above, so that the program's own outcome and message appear even when no
  // operation ran.
  if (!facts.outcome.empty()) out.Key("outcome", facts.outcome);
  if (!facts.message.empty()) out.Key("message", facts.message);
}

}  // namespace

std::string SupportReportFirstLine() { return std::string("Support report of the ") + INSTANCE_NAME_FIRST; }

// The line end is part of the comparison, so a longer first line that merely begins the same does
// not match. substr stops at the end of a short head, which then compares unequal; an empty head
// gives false.
bool IsSupportReport(std::string_view head) {
  const std::string first = SupportReportFirstLine() + "\n";
  return head.substr(0, first.size()) == first;
}

std::vector<SupportImage> DescribeCarriedImages(const ImageStore& images) {
  std::vector<SupportImage> described;
  // The build's table leads, not the store: an image the store does not find still gets its entry,
  // with bCarried false and the defaults for the rest.
  for (const ImageDigest& digest : CarriedImageDigests()) {
    SupportImage image;
    image.nResourceId = digest.nResourceId;
    for (const FlashArea& area : g_FlashAreas)
      if (area.nImageId == digest.nResourceId) image.area = area.szName;
    const auto bytes = images.Find(digest.nResourceId);
    image.bCarried = bytes.has_value();
    if (bytes) {
      // One zeroed byte more than a tag, as the terminator behind a tag of full length. When no
      // tag can be read, the tag stays empty and the length and digests are still filled in.
      char szTag[VERSION_TAG_SIZE + 1] = {};
      if (ReadImageTag(*bytes, szTag)) image.tag = SystemCodePageToUtf8(szTag);
      image.nLength = bytes->size();
      image.sha256 = Sha256Hex(*bytes);
      image.nCrc32 = Crc32(bytes->data(), static_cast<std::uint32_t>(bytes->size()));
      image.bMatchesBuild = image.nLength == digest.nLength && image.nCrc32 == digest.nCrc32;
    }
    described.push_back(std::move(image));
  }
  return described;
}

SupportFacts GatherSupportFacts(const std::string& program, MidiServices& midi, const ImageStore& images) {
  SupportFacts facts;
  facts.created = NowUtc();
  facts.program = program;
  facts.programVersion = PROGRAM_VERSION;
  facts.operatingSystem = OperatingSystemText();
  facts.midiSystem = midi.SystemName();
  const std::vector<std::string> inputs = ListPortNames(midi, true);
  const std::vector<std::string> outputs = ListPortNames(midi, false);
  // The index doubles as the device id for the system name, so this relies on ListPortNames
  // returning the ports in device order.
  for (std::uint32_t i = 0; i < inputs.size(); ++i)
    facts.inputs.push_back({PortNameToUtf8(inputs[i]), PortNameToUtf8(midi.InSystemPortName(i))});
  for (std::uint32_t i = 0; i < outputs.size(); ++i)
    facts.outputs.push_back({PortNameToUtf8(outputs[i]), PortNameToUtf8(midi.OutSystemPortName(i))});
  facts.images = DescribeCarriedImages(images);
  return facts;
}

SupportDevice DescribeDiscovery(MidiServices& midi, int nInstance) {
  const std::vector<std::string> inputs = ListPortNames(midi, true);
  const std::vector<std::string> outputs = ListPortNames(midi, false);
  // The names go to the matching as listed, outputs before inputs, and are converted to UTF-8 only
  // for the report. nIn and nOut are used as indexes only when a pair was found; otherwise both
  // names stay empty and the report leaves their lines out.
  const DevicePair pair = FindDevicePair(outputs, inputs, nInstance);
  SupportDevice device;
  switch (pair.verdict) {
    case DiscoveryVerdict::Found:
      device.discovery = "found (instance " + std::to_string(nInstance) + ")";
      device.inName = PortNameToUtf8(inputs[static_cast<std::size_t>(pair.nIn)]);
      device.outName = PortNameToUtf8(outputs[static_cast<std::size_t>(pair.nOut)]);
      break;
    case DiscoveryVerdict::Several:
      device.discovery = "multiple devices (instance " + std::to_string(nInstance) + ")";
      break;
    case DiscoveryVerdict::None:
      device.discovery = "no device (instance " + std::to_string(nInstance) + ")";
      break;
  }
  return device;
}

void TakeDeviceTags(SupportDevice& device, const OperationReport& report) {
  if (report.kind == OperationKind::VersionCheck && report.bTagsRead) {
    device.bTagsRead = true;
    // tags has three places, so AREA_COUNT must not exceed three.
    for (int a = 0; a < AREA_COUNT; ++a) device.tags[static_cast<std::size_t>(a)] = DeviceTagText(report, a);
    // A note the caller has already set is more exact than the general ones below and is kept,
    // unless tags were read.
    device.tagsNote.clear();
  } else if (device.tagsNote.empty()) {
    device.tagsNote = report.kind == OperationKind::VersionCheck ? "not read: the version check did not get so far"
                      : report.kind == OperationKind::Update     ? "not read: the last operation was an update"
                                                                 : "not read: no operation ran";
  }
}

std::string ComposeSupportReport(const SupportFacts& facts) {
  CReportText out;
  out.Line(SupportReportFirstLine());
  out.Key("format", SUPPORT_REPORT_FORMAT);
  out.Key("created", facts.created);
  out.Key("program", facts.program);
  out.Key("program version", facts.programVersion);

  out.Section("system");
  out.Key("os", facts.operatingSystem);
  out.Key("midi system", facts.midiSystem.empty() ? std::string("unknown") : facts.midiSystem);

  for (const SupportImage& image : facts.images) {
    out.Section("image " + std::to_string(image.nResourceId));
    out.Key("area", image.area.empty() ? std::string("none") : image.area);
    out.YesNo("carried", image.bCarried);
    // An image that is not carried has only its area and "carried: no".
    if (!image.bCarried) continue;
    out.Key("tag", image.tag);
    out.Key("length", static_cast<long long>(image.nLength));
    out.Key("sha256", image.sha256);
    out.Key("crc32", Hex32(image.nCrc32));
    out.YesNo("matches build", image.bMatchesBuild);
  }

  out.Section("ports");
  Ports(out, "input", facts.inputs);
  Ports(out, "output", facts.outputs);

  out.Section("device");
  out.Key("discovery", facts.device.discovery);
  if (!facts.device.inName.empty()) out.Key("in", facts.device.inName);
  if (!facts.device.outName.empty()) out.Key("out", facts.device.outName);
  if (facts.device.bTagsRead) {
    // The same index picks the area's name and its tag, so tags must be in the order of
    // g_FlashAreas.
    for (int a = 0; a < AREA_COUNT; ++a)
      out.Key(g_FlashAreas[static_cast<std::size_t>(a)].szName, facts.device.tags[static_cast<std::size_t>(a)]);
  } else {
    out.Key("tags", facts.device.tagsNote.empty() ? std::string("not read") : facts.device.tagsNote);
  }

  Operation(out, facts);

  out.Section("trace");
  if (!facts.bTraced) {
    out.Key("lines", "not traced");
  } else {
    out.Key("lines", static_cast<long long>(facts.trace.nLines));
    out.Key("left out", static_cast<long long>(facts.trace.nLeftOut));
    // Appended raw, since Key would flatten the line ends of the trace into spaces. That is also
    // why the trace comes last: nothing after it has to be told apart from its lines.
    out.Text() += facts.trace.lines;
  }
  // Text returns a reference, so without the move the whole report, trace included, would be
  // copied.
  return std::move(out.Text());
}

std::optional<std::string> WriteSupportReport(const std::string& path, const std::string& text) {
  return WriteFileWhole(path, text, &IsSupportReport);
}

std::optional<std::string> SupportReportPathFromEnvironment() {
  auto path = UserEnvironmentVariable(SUPPORT_REPORT_VARIABLE);
  if (!path || path->empty()) return std::nullopt;
  return path;
}
