// device-sim: the simulated device on real MIDI ports (JACK, with --alsa the kernel's ALSA
// sequencer, with --rawmidi DEVICE a USB MIDI gadget's raw MIDI device), for the updater (and anything else) to talk to as if a VEXO KTD-4 in its
// version-update mode were plugged in. --echo sends every SysEx straight back instead (a loopback
// peer for measurements). --windows-names (with --alsa) names the ports as Windows names them
// ("VEXO KTD-4 MIDIIN2", unit N >= 2: "VEXO KTD-4 (N) MIDIIN2 (N)"), in the way Wine shows them
// to Windows programs. --rawmidi (see CRawMidiDevicePorts) opens the gadget again when it comes
// back after a cable pull, unless --no-reopen (the program then ends). --print-name prints the
// device's product name and ends (the gadget script names the gadget with it).
//
//   device-sim [--alsa [--windows-names [--unit N]] | --rawmidi DEVICE [--no-reopen]] [--echo] [--model 0x69] [--normal-mode] [--tags BOOT,UPDATER,MAIN] [--card N]
//              [--erase-us N] [--program-us N] [--silent] [--drop N] [--late-ms N]
//              [--fail-block ADDRESS:STATUS[:TIMES|:every]] [--vanish-after BLOCKS] [--trace | --trace-times]
//              [--seconds N]
//              [--silent-from KIND] [--answer-status COMMAND:STATUS[:TIMES]] [--ack-rejected]
//              [--restart-after-finish MS] [--extra-ack-at-block N] [--error-then-ack ADDRESS:STATUS:MS]
//              [--late-at-block N:MS] [--lose-block N]
//              [--limit-reads N[:ignore]] [--announce block:N[:HOLD_MS] | read[:HOLD_MS]]
//              [--print-name]
//
// --announce: when the Nth WriteBlock (resends counted) or the first ReadMemory comes in, the
// device prints "device-sim: announce block N" or "device-sim: announce read" and holds, before
// acting on it, until its ports are unplugged or HOLD_MS milliseconds have passed (once): a script
// watching the output can pull the cable at that moment, and the answer then finds no cable.
// block:1 comes after the erase, before anything is written.
//
// --extra-ack-at-block: when the Nth WriteBlock comes in (resends counted), an extra block
// acknowledgement goes out just before the device acts on it. --late-at-block N:MS: the answer to
// the Nth WriteBlock goes out MS milliseconds late. --lose-block N: the Nth WriteBlock is lost on
// the way (never written, never answered). --error-then-ack: the WriteBlock at
// ADDRESS is answered at once with STATUS and MS milliseconds later written and acknowledged.
// --limit-reads: reads of more than N bytes are refused with a status (or ignored). These faults
// give the host answers that don't add up to one per command.
// --fail-block: the WriteBlock at ADDRESS is rejected with STATUS (not written) the first TIMES
// times it comes (1 when not given), or every time: a fault that holds whatever the host resends.
// --silent-from: the device stops answering at the first message of KIND (start, erase, write,
// finish, read). --answer-status: the next TIMES commands COMMAND are answered with STATUS and not
// carried out. --ack-rejected: a rejected block is answered with the acknowledgement (carrying the
// code), so the host takes it as written while the flash keeps what it had. --restart-after-finish:
// after it has answered FinishUpdate with success the device restarts as a real one may: its ports
// are gone for MS milliseconds, then back with the device in its normal mode.
//
// --trace prints every message both ways as it goes ("->DEVICE F0 7E ..."); --trace-times prints
// each line after the seconds since the device started (its own clock, as the message came in or
// went out), a long message cut to its first bytes and its length ("... (2359 bytes)"): a record
// of when each command and answer passed that costs the device little (tools/bench/web-vs-native.sh).
//
// It runs until SIGINT/SIGTERM (or --seconds), then prints a summary: blocks written, error
// answers sent, and whether the MAIN area equals image 143 (with the CRC-32 of the area).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/EmbeddedImageStore.h"
#include "protocol/Codec.h"
#include "protocol/Messages.h"
#include "sim/SimulatedDevice.h"
#include "sim/device-sim/AlsaDevicePorts.h"
#include "sim/device-sim/JackDevicePorts.h"
#include "sim/device-sim/RawMidiDevicePorts.h"
#include "device/FlashMap.h"

namespace {

std::atomic<bool> g_bStopRequested{false};
// When the device started: the origin of the --trace-times clock.
const std::chrono::steady_clock::time_point g_Started = std::chrono::steady_clock::now();

void OnSignal(int) { g_bStopRequested.store(true); }

struct Options {
  SimDeviceConfig config;
  DevicePortsOptions naming;
  bool bAlsa = false;
  bool bPrintName = false;
  struct Announce {
    HostMessageKind kind;
    int nBlock;  // WriteBlock: the Nth
    int nHoldMs;
  };
  std::optional<Announce> announce;
  bool bTrace = false;
  bool bTraceTimes = false;
  bool bSilent = false;
  int nDrop = 0;
  int nLateMs = 0;
  struct FailBlock {
    std::uint32_t nAddress;
    std::uint8_t nStatus;
    int nTimes;  // CSimulatedDevice::UNLIMITED: every time
  };
  std::vector<FailBlock> failBlocks;
  int nVanishAfter = -1;
  int nSeconds = 0;
  std::optional<HostMessageKind> silentFrom;
  struct Scripted {
    std::uint8_t nCommand, nStatus;
    int nTimes;
  };
  std::vector<Scripted> answerStatus;
  int nRestartMs = -1;
  int nExtraAckAtBlock = 0;
  int nLateAtBlock = 0, nLateAtBlockMs = 0;
  int nLoseBlock = 0;
  struct ErrorThenAck {
    std::uint32_t nAddress;
    std::uint8_t nStatus;
    int nDelayMs;
  };
  std::vector<ErrorThenAck> errorThenAck;
  std::uint32_t nReadLimit = CSimulatedDevice::NO_READ_LIMIT;
  ReadLimitForm readLimitForm = ReadLimitForm::Refuse;
};

void Usage() {
  std::fprintf(
      stderr,
      "usage: device-sim [--alsa [--windows-names [--unit N]] | --rawmidi DEVICE [--no-reopen]] [--echo]\n"
      "                  [--model 0x69] [--normal-mode] [--tags BOOT,UPDATER,MAIN] [--card N]\n"
      "                  [--erase-us N] [--program-us N] [--silent] [--drop N] [--late-ms N]\n"
      "                  [--fail-block ADDRESS:STATUS[:TIMES|:every]] [--vanish-after BLOCKS]\n"
      "                  [--trace | --trace-times] [--seconds N]\n"
      "                  [--silent-from start|erase|write|finish|read] [--answer-status COMMAND:STATUS[:TIMES]]\n"
      "                  [--ack-rejected] [--restart-after-finish MS] [--extra-ack-at-block N]\n"
      "                  [--late-at-block N:MS] [--lose-block N]\n"
      "                  [--error-then-ack ADDRESS:STATUS:MS] [--limit-reads N[:ignore]]\n"
      "                  [--announce block:N[:HOLD_MS] | read[:HOLD_MS]] [--print-name]\n");
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](long& n) {
      const char* s = value();
      if (s == nullptr) return false;
      char* end = nullptr;
      n = std::strtol(s, &end, 0);
      return end != s && *end == '\0';
    };
    long n = 0;
    if (a == "--alsa") {
      o.bAlsa = true;
    } else if (a == "--rawmidi") {
      const char* s = value();
      if (s == nullptr || *s == '\0') return std::nullopt;
      o.naming.rawMidi = s;
    } else if (a == "--no-reopen") {
      o.naming.bReopen = false;
    } else if (a == "--print-name") {
      o.bPrintName = true;
    } else if (a == "--announce") {
      const char* s = value();
      long block = 0, hold = 0;
      int nEnd = 0;
      const std::string text = s ? s : "";
      if (std::sscanf(text.c_str(), "block:%li%n", &block, &nEnd) == 1 && block >= 1)
        o.announce = Options::Announce{HostMessageKind::WriteBlock, static_cast<int>(block), 0};
      else if (text.rfind("read", 0) == 0 && (nEnd = 4) > 0)
        o.announce = Options::Announce{HostMessageKind::ReadMemory, 0, 0};
      else
        return std::nullopt;
      const std::string rest = text.substr(static_cast<std::size_t>(nEnd));
      if (!rest.empty()) {
        if (std::sscanf(rest.c_str(), ":%li%n", &hold, &nEnd) != 1 || nEnd != static_cast<int>(rest.size()) || hold < 0)
          return std::nullopt;
        o.announce->nHoldMs = static_cast<int>(hold);
      }
    } else if (a == "--windows-names") {
      o.naming.bWindowsNames = true;
    } else if (a == "--unit" && number(n) && n >= 1 && n <= 20) {
      o.naming.nUnit = static_cast<int>(n);
    } else if (a == "--echo") {
      o.naming.bEcho = true;
    } else if (a == "--model" && number(n) && n >= 0 && n < 128) {
      o.config.nModel = static_cast<std::uint8_t>(n);
    } else if (a == "--normal-mode") {
      o.config.bUpdateMode = false;
    } else if (a == "--tags") {
      const char* s = value();
      if (s == nullptr) return std::nullopt;
      std::string tags = s;
      for (int k = 0; k < AREA_COUNT; ++k) {
        const auto comma = tags.find(',');
        o.config.areaTags[static_cast<std::size_t>(k)] = tags.substr(0, comma).substr(0, 4);
        tags = comma == std::string::npos ? "" : tags.substr(comma + 1);
      }
    } else if (a == "--card" && number(n) && n > 0) {
      o.naming.nCard = static_cast<int>(n);
    } else if (a == "--erase-us" && number(n) && n >= 0) {
      o.config.timing.erasePerSector = std::chrono::microseconds(n);
    } else if (a == "--program-us" && number(n) && n >= 0) {
      o.config.timing.programPerBlock = std::chrono::microseconds(n);
    } else if (a == "--silent") {
      o.bSilent = true;
    } else if (a == "--drop" && number(n) && n >= 0) {
      o.nDrop = static_cast<int>(n);
    } else if (a == "--late-ms" && number(n) && n >= 0) {
      o.nLateMs = static_cast<int>(n);
    } else if (a == "--fail-block") {
      const char* s = value();
      long address = 0, status = 0, times = 1;
      int nEnd = 0;
      if (s == nullptr || std::sscanf(s, "%li:%li%n", &address, &status, &nEnd) != 2 || address < 0 || status < 0 ||
          status > 0x7F)
        return std::nullopt;
      const std::string rest = s + nEnd;
      if (rest == ":every")
        times = CSimulatedDevice::UNLIMITED;
      else if (!rest.empty() && (std::sscanf(rest.c_str(), ":%li%n", &times, &nEnd) != 1 ||
                                 nEnd != static_cast<int>(rest.size()) || times < 1))
        return std::nullopt;
      o.failBlocks.push_back(
          {static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(status), static_cast<int>(times)});
    } else if (a == "--vanish-after" && number(n) && n >= 0) {
      o.nVanishAfter = static_cast<int>(n);
    } else if (a == "--silent-from") {
      const char* s = value();
      const std::string kind = s ? s : "";
      if (kind == "start")
        o.silentFrom = HostMessageKind::StartUpdate;
      else if (kind == "erase")
        o.silentFrom = HostMessageKind::EraseRange;
      else if (kind == "write")
        o.silentFrom = HostMessageKind::WriteBlock;
      else if (kind == "finish")
        o.silentFrom = HostMessageKind::FinishUpdate;
      else if (kind == "read")
        o.silentFrom = HostMessageKind::ReadMemory;
      else
        return std::nullopt;
    } else if (a == "--answer-status") {
      const char* s = value();
      long command = 0, status = 0, times = 1;
      if (s == nullptr || std::sscanf(s, "%li:%li:%li", &command, &status, &times) < 2 || command < 0 ||
          command > 0x7F || status < 0 || status > 0x7F || times < 1)
        return std::nullopt;
      o.answerStatus.push_back(
          {static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(status), static_cast<int>(times)});
    } else if (a == "--ack-rejected") {
      o.config.blockRejectForm = BlockRejectForm::AcknowledgementWithCode;
    } else if (a == "--restart-after-finish" && number(n) && n >= 0) {
      o.nRestartMs = static_cast<int>(n);
    } else if (a == "--extra-ack-at-block" && number(n) && n > 0) {
      o.nExtraAckAtBlock = static_cast<int>(n);
    } else if (a == "--late-at-block") {
      const char* s = value();
      long block = 0, delay = 0;
      if (s == nullptr || std::sscanf(s, "%li:%li", &block, &delay) != 2 || block < 1 || delay < 0) return std::nullopt;
      o.nLateAtBlock = static_cast<int>(block);
      o.nLateAtBlockMs = static_cast<int>(delay);
    } else if (a == "--lose-block" && number(n) && n > 0) {
      o.nLoseBlock = static_cast<int>(n);
    } else if (a == "--error-then-ack") {
      const char* s = value();
      long address = 0, status = 0, delay = 0;
      if (s == nullptr || std::sscanf(s, "%li:%li:%li", &address, &status, &delay) != 3 || address < 0 || status < 0 ||
          status > 0x7F || delay < 0)
        return std::nullopt;
      o.errorThenAck.push_back(
          {static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(status), static_cast<int>(delay)});
    } else if (a == "--limit-reads") {
      const char* s = value();
      long limit = 0;
      char form[16] = "";
      const int nFields = s == nullptr ? 0 : std::sscanf(s, "%li:%15s", &limit, form);
      if (nFields < 1 || limit < 0 || (nFields == 2 && std::strcmp(form, "ignore") != 0)) return std::nullopt;
      o.nReadLimit = static_cast<std::uint32_t>(limit);
      o.readLimitForm = nFields == 2 ? ReadLimitForm::Ignore : ReadLimitForm::Refuse;
    } else if (a == "--trace") {
      o.bTrace = true;
    } else if (a == "--trace-times") {
      o.bTraceTimes = true;
    } else if (a == "--seconds" && number(n) && n > 0) {
      o.nSeconds = static_cast<int>(n);
    } else {
      return std::nullopt;
    }
  }
  if (o.bTrace && o.bTraceTimes) return std::nullopt;
  if (o.naming.bWindowsNames && !o.bAlsa) return std::nullopt;
  if (!o.naming.rawMidi.empty() && o.bAlsa) return std::nullopt;
  if (!o.naming.bReopen && o.naming.rawMidi.empty()) return std::nullopt;
  return o;
}

// A --trace-times line: seconds since the start, then the trace line of the message's first
// TIMED_TRACE_BYTES bytes, and the whole length when the message was longer.
constexpr std::size_t TIMED_TRACE_BYTES = 12;
std::string TimedTraceLine(const TraceRecord& record) {
  TraceRecord head = record;
  if (head.bytes.size() > TIMED_TRACE_BYTES) head.bytes.resize(TIMED_TRACE_BYTES);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f ", std::chrono::duration<double>(record.at - g_Started).count());
  std::string line = seconds + FormatTraceLine(head);
  if (record.bytes.size() > TIMED_TRACE_BYTES) line += " ... (" + std::to_string(record.bytes.size()) + " bytes)";
  return line;
}

int CountErrorAnswers(const std::vector<std::vector<std::uint8_t>>& sent) {
  int n = 0;
  for (const auto& m : sent)
    if (m.size() == sysex::STATUS_MESSAGE_SIZE && m[sysex::OFS_MANUFACTURER] == sysex::MANUFACTURER &&
        m[sysex::OFS_COMMAND] == sysex::CMD_STATUS && m[sysex::OFS_STATUS_CODE] != sysex::STATUS_OK)
      ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  if (options->bPrintName) {
    std::printf("%s\n", options->naming.device.c_str());
    return 0;
  }
  CSimulatedDevice device(options->config);
  // Runs on the device's thread for every message, before the device acts on a host message.
  std::atomic<bool> bFinishSeen{false};
  std::atomic<bool> bRestartDue{false};
  int nBlocksIn = 0;  // the device's thread only
  // --announce: once, on the device's thread before it acts on the message, so that the device is
  // busy meanwhile.
  bool bAnnounced = false;                        // the device's thread only
  std::atomic<DevicePorts*> pOpenPorts{nullptr};  // the ports while they exist
  const auto AnnounceAndHold = [&options, &bAnnounced, &pOpenPorts](HostMessageKind kind, int nBlock) {
    const auto& announce = options->announce;
    if (!announce || bAnnounced || kind != announce->kind ||
        (kind == HostMessageKind::WriteBlock && nBlock != announce->nBlock))
      return;
    bAnnounced = true;
    if (kind == HostMessageKind::WriteBlock)
      std::printf("device-sim: announce block %d\n", nBlock);
    else
      std::printf("device-sim: announce read\n");
    std::fflush(stdout);
    const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(announce->nHoldMs);
    while (std::chrono::steady_clock::now() < holdEnd) {
      const DevicePorts* pPorts = pOpenPorts.load();
      if (pPorts != nullptr && !pPorts->Present()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  device.SetTraceSink(
      [&device, &options, &bFinishSeen, &bRestartDue, &nBlocksIn, &AnnounceAndHold](const TraceRecord& record) {
        if (options->bTrace || options->bTraceTimes) {
          const std::string line = options->bTrace ? FormatTraceLine(record) : TimedTraceLine(record);
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
        if (record.direction == TraceDirection::ToDevice) {
          const HostMessageKind kind = ClassifyHostMessage(record.bytes);
          if (options->silentFrom && kind == *options->silentFrom) device.SetSilent(true);
          if (kind == HostMessageKind::FinishUpdate) bFinishSeen.store(true);
          if (kind == HostMessageKind::WriteBlock && nBlocksIn + 1 == options->nLateAtBlock)
            device.AnswerLate(std::chrono::milliseconds(options->nLateAtBlockMs), 1);
          if (kind == HostMessageKind::WriteBlock && nBlocksIn + 1 == options->nLoseBlock) device.LoseNextMessages(1);
          if (kind == HostMessageKind::WriteBlock && ++nBlocksIn == options->nExtraAckAtBlock) {
            std::vector<std::uint8_t> ack(sysex::SHORT_COMMAND_SIZE);
            sysex::BuildVendorCommand(ack, device.Model(), sysex::CMD_WRITE_BLOCK);
            device.SendRaw(std::move(ack));
          }
          AnnounceAndHold(kind, nBlocksIn);
        } else if (bFinishSeen.exchange(false) && record.bytes.size() == sysex::STATUS_MESSAGE_SIZE &&
                   record.bytes[sysex::OFS_COMMAND] == sysex::CMD_STATUS &&
                   record.bytes[sysex::OFS_STATUS_CODE] == sysex::STATUS_OK) {
          bRestartDue.store(options->nRestartMs >= 0);
        }
      });
  for (const Options::Scripted& scripted : options->answerStatus)
    device.AnswerWithStatus(scripted.nCommand, scripted.nStatus, scripted.nTimes);
  if (options->bSilent) device.SetSilent(true);
  if (options->nDrop > 0) device.DropAnswers(options->nDrop);
  if (options->nLateMs > 0) device.AnswerLate(std::chrono::milliseconds(options->nLateMs));
  for (const auto& fail : options->failBlocks) device.FailBlock(fail.nAddress, fail.nStatus, fail.nTimes);
  for (const auto& fault : options->errorThenAck)
    device.ErrorThenLateAcknowledgeAt(fault.nAddress, fault.nStatus, std::chrono::milliseconds(fault.nDelayMs));
  if (options->nReadLimit != CSimulatedDevice::NO_READ_LIMIT)
    device.LimitReads(options->nReadLimit, options->readLimitForm);
  if (options->nVanishAfter >= 0) device.VanishAfterBlocks(options->nVanishAfter, DisconnectKind::RemovePorts);

  std::string why;
  const auto OpenPorts = [&]() -> std::unique_ptr<DevicePorts> {
    if (options->bAlsa) return CAlsaDevicePorts::Open(device, options->naming, &why);
    if (!options->naming.rawMidi.empty()) return CRawMidiDevicePorts::Open(device, options->naming, &why);
    return CJackDevicePorts::Open(device, options->naming, &why);
  };
  std::unique_ptr<DevicePorts> pPorts = OpenPorts();
  if (!pPorts) {
    std::fprintf(stderr, "device-sim: %s\n", why.c_str());
    return 1;
  }
  pOpenPorts.store(pPorts.get());
  std::printf("device-sim: %s / %s (model 0x%02X, %s)\n", pPorts->CapturePortName().c_str(),
              pPorts->PlaybackPortName().c_str(), options->config.nModel,
              options->naming.bEcho         ? "echo"
              : options->config.bUpdateMode ? "version-update mode"
                                            : "normal mode");
  std::fflush(stdout);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options->nSeconds);
  while (!g_bStopRequested.load() && pPorts->Running() &&
         (options->nSeconds == 0 || std::chrono::steady_clock::now() < end)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!bRestartDue.exchange(false)) continue;
    // The restart: the answer to FinishUpdate goes out, the device takes a moment, then its ports
    // go (the client closes) and come back under the same names, the device in its normal mode.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    device.WaitUntilIdle(std::chrono::seconds(2));
    pOpenPorts.store(nullptr);
    pPorts.reset();
    std::printf("device-sim: restarting (ports gone for %d ms)\n", options->nRestartMs);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(options->nRestartMs));
    device.SetUpdateMode(false);
    pPorts = OpenPorts();
    if (!pPorts) {
      std::fprintf(stderr, "device-sim: after the restart: %s\n", why.c_str());
      break;
    }
    pOpenPorts.store(pPorts.get());
    std::printf("device-sim: back in normal mode\n");
    std::fflush(stdout);
  }
  device.WaitUntilIdle(std::chrono::seconds(2));
  pOpenPorts.store(nullptr);
  pPorts.reset();
  device.SetTraceSink({});

  // Summary.
  const FlashArea& main = g_FlashAreas[AREA_MAIN];
  const std::vector<std::uint8_t> flash = device.ReadFlash(main.nStart, main.nEnd - main.nStart);
  const std::uint32_t nCrc = Crc32(flash.data(), static_cast<std::uint32_t>(flash.size()));
  CEmbeddedImageStore images;
  const auto image = images.Find(main.nImageId);
  const bool bEqual = image && image->size() <= flash.size() &&
                      std::memcmp(flash.data(), image->data(), image->size()) == 0;
  std::printf("blocks written: %zu\n", device.AcceptedBlockAddresses().size());
  std::printf("error answers sent: %d\n", CountErrorAnswers(device.Sent()));
  std::printf("MAIN equals image %d: %s\n", main.nImageId, bEqual ? "yes" : "no");
  std::printf("MAIN CRC-32: %08X\n", nCrc);
  return 0;
}
