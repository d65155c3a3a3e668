// A whole update through the virtual bus with a modelled link: the window logic with the program's
// own timing (its click and start pauses included), the real ports and the simulated device, the
// bus carrying bytes at a given rate in each direction. Prints the time of the update and of its
// block-writing phase beside the link-bound ideal: every byte of that phase, out and back, at the
// link's rate, one block at a time as the protocol demands.
//
//   virtual_update_bench [BYTES_PER_SECOND]     (default 910000: USB-MIDI at full speed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "platform/Timing.h"
#include "platform/posix/EmbeddedImageStore.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "protocol/Messages.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "sim/SimulatedDevice.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/support/RecordingDialog.h"
#include "device/FlashMap.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PhaseRecord {
  std::mutex mutex;
  Clock::time_point firstBlock{};
  Clock::time_point lastAnswer{};
  bool bWriting = false;
  std::size_t nBytesOut = 0;  // host to device during the writing phase
  std::size_t nBytesIn = 0;   // device to host during the writing phase
  int nBlocks = 0;
  // The evidence reads after the last block, from the first request to the last reply (one after
  // the other, so the span is what they cost); the reads before the first block (the erase's), each
  // from its request to its reply; and FinishUpdate's answer.
  Clock::time_point readAt{};
  bool bReading = false;
  int nReadsBefore = 0;
  int nReadsAfter = 0;
  Clock::duration readsBefore{};
  Clock::time_point firstReadAfter{};
  Clock::time_point lastReplyAfter{};
  bool bFinished = false;
  Clock::time_point finishAnswer{};
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t nRate = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 910000;
  CVirtualMidiBus bus;
  bus.SetLinkModel({nRate, std::chrono::microseconds(0)});
  CSimulatedDevice device(SimDeviceConfig{});
  CVirtualDevicePorts ports(bus, device);
  CEmbeddedImageStore images;
  CRecordingDialog host;

  PhaseRecord phase;
  device.SetTraceSink([&](const TraceRecord& record) {
    std::lock_guard lock(phase.mutex);
    if (record.direction == TraceDirection::ToDevice) {
      const HostMessageKind kind = ClassifyHostMessage(record.bytes);
      if (kind == HostMessageKind::ReadMemory) {
        phase.readAt = record.at;
        phase.bReading = true;
        if (phase.nBlocks != 0 && phase.nReadsAfter == 0) phase.firstReadAfter = record.at;
        ++(phase.nBlocks == 0 ? phase.nReadsBefore : phase.nReadsAfter);
      }
      if (kind == HostMessageKind::FinishUpdate) phase.bFinished = true;
    } else if (phase.bReading && record.bytes.size() > sysex::OFS_COMMAND &&
               record.bytes[sysex::OFS_COMMAND] == sysex::CMD_READ_MEMORY) {
      if (phase.nBlocks == 0)
        phase.readsBefore += record.at - phase.readAt;
      else
        phase.lastReplyAfter = record.at;
      phase.bReading = false;
    } else if (phase.bFinished && record.bytes.size() > sysex::OFS_COMMAND &&
               record.bytes[sysex::OFS_COMMAND] == sysex::CMD_STATUS) {
      phase.finishAnswer = record.at;
    }
    if (record.direction == TraceDirection::ToDevice) {
      const bool bBlock = ClassifyHostMessage(record.bytes) == HostMessageKind::WriteBlock;
      if (bBlock && !phase.bWriting) {
        phase.bWriting = true;
        phase.firstBlock = record.at;
      } else if (!bBlock && phase.bWriting) {
        phase.bWriting = false;  // FinishUpdate: the writing is over
      }
      if (phase.bWriting) {
        phase.nBytesOut += record.bytes.size();
        ++phase.nBlocks;
      }
    } else if (phase.bWriting) {
      phase.nBytesIn += record.bytes.size();
      phase.lastAnswer = record.at;
    }
  });

  auto pDlg = std::make_unique<CTarnUpdatorDlg>(bus, images, g_DefaultTiming, 1);
  host.Open(*pDlg);
  if (!host.Enabled(IDOK)) {
    std::fprintf(stderr, "virtual_update_bench: the window found no device\n");
    return 1;
  }
  const auto t0 = Clock::now();
  host.Click(IDOK);
  const bool bDone = host.WaitUntil([&] { return pDlg->m_bBusy == 0; }, std::chrono::minutes(5));
  const auto t1 = Clock::now();
  const std::string status = host.Text(IDC_STATUS);
  host.Close();
  pDlg.reset();
  device.SetTraceSink({});
  if (!bDone || status != LoadString(IDS_UPDATE_COMPLETED)) {
    std::fprintf(stderr, "virtual_update_bench: the update did not complete (status \"%s\")\n", status.c_str());
    return 1;
  }

  const FlashArea& area = g_FlashAreas[AREA_MAIN];
  const auto image = images.Find(area.nImageId);
  const auto flash = device.ReadFlash(area.nStart, static_cast<std::uint32_t>(image->size()));
  const bool bEqual = std::memcmp(flash.data(), image->data(), image->size()) == 0;

  const double fTotal = std::chrono::duration<double>(t1 - t0).count();
  const double fWriting = std::chrono::duration<double>(phase.lastAnswer - phase.firstBlock).count();
  const double fIdeal = static_cast<double>(phase.nBytesOut + phase.nBytesIn) / nRate;
  const double fPauses = std::chrono::duration<double>(g_DefaultTiming.clickPause + g_DefaultTiming.startPause).count();
  std::printf("link: %u bytes/s each way\n", nRate);
  std::printf("MAIN equals the image: %s\n", bEqual ? "yes" : "no");
  std::printf("blocks: %d, bytes out %zu, bytes back %zu\n", phase.nBlocks, phase.nBytesOut, phase.nBytesIn);
  std::printf("writing phase: %.3f s, link-bound ideal %.3f s, ratio %.3f\n", fWriting, fIdeal, fWriting / fIdeal);
  std::printf("whole update (click to completion): %.3f s, of which the program's fixed pauses %.3f s\n", fTotal,
              fPauses);
  // What the evidence from flash added: the erase's reads, the block reads beyond the settle that
  // hides them (the update waited that long after the last block before them as well), and the
  // settle after FinishUpdate's answer.
  const double fSettle = std::chrono::duration<double>(g_DefaultTiming.settleWait).count();
  const double fBefore = std::chrono::duration<double>(phase.readsBefore).count();
  const double fAfter = std::chrono::duration<double>(phase.lastReplyAfter - phase.firstReadAfter).count();
  const double fFinishSettle = std::chrono::duration<double>(t1 - phase.finishAnswer).count();
  const double fWithout = fTotal - fBefore - std::max(0.0, fAfter - fSettle) - fFinishSettle;
  std::printf(
      "evidence reads: %d before the blocks (%.3f s), %d after them (%.3f s, hidden by the %.1f s settle up "
      "to that)\n",
      phase.nReadsBefore, fBefore, phase.nReadsAfter, fAfter, fSettle);
  std::printf(
      "without the evidence: %.3f s; the update against it %.3f (target 1.3), %.3f with the %.3f s settle "
      "after FinishUpdate\n",
      fWithout, (fTotal - fFinishSettle) / fWithout, fTotal / fWithout, fFinishSettle);
  return bEqual ? 0 : 1;
}
