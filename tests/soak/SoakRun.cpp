#include "tests/soak/SoakRun.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "app/CTarnUpdatorDlg.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"
#include "device/FlashMap.h"

namespace {

constexpr int MAIN_IMAGE_ID = 143;
// Longer than any sound run can take with the soak's timing (32 failed sends on a stalled output
// are the longest, about 11 s), far shorter than a hang.
constexpr std::chrono::seconds RUN_LIMIT{90};

// The program's waits and pauses at a tenth: a block wait of 100 ms, so answers late by a few
// hundred milliseconds fall around it, as late answers of a second or so do around the real one.
// The settle after the last block outlasts the latest answer the plans make (400 ms), as the
// program's own settle outlasts answers late by a second or so.
TimingTable SoakTiming() {
  TimingTable t = g_DefaultTiming.Scaled(0.1);
  t.settleWait = std::chrono::milliseconds(500);
  t.finishSettleWait = std::chrono::milliseconds(500);
  return t;
}

}  // namespace

const char* OutcomeName(SoakOutcome outcome) {
  switch (outcome) {
    case SoakOutcome::Completed:
      return "success, flash == image";
    case SoakOutcome::FailedUsable:
      return "failure box, window usable";
    case SoakOutcome::Closed:
      return "closed";
    case SoakOutcome::Unconfirmed:
      return "unconfirmed box, window usable";
    case SoakOutcome::SuccessWrongFlash:
      return "SUCCESS WITH FLASH != IMAGE";
    case SoakOutcome::FailedStuck:
      return "failure box, window left unusable";
    case SoakOutcome::EndedSilently:
      return "ended without a result";
    case SoakOutcome::Hang:
      return "hang";
    case SoakOutcome::Crash:
      return "crash";
  }
  return "?";
}

const char* OutcomeShortName(SoakOutcome outcome) {
  switch (outcome) {
    case SoakOutcome::Completed:
      return "ok";
    case SoakOutcome::FailedUsable:
      return "failed";
    case SoakOutcome::Closed:
      return "closed";
    case SoakOutcome::Unconfirmed:
      return "unconf";
    case SoakOutcome::SuccessWrongFlash:
      return "WRONG";
    case SoakOutcome::FailedStuck:
      return "stuck";
    case SoakOutcome::EndedSilently:
      return "silent";
    case SoakOutcome::Hang:
      return "hang";
    case SoakOutcome::Crash:
      return "crash";
  }
  return "?";
}

bool IsSound(SoakOutcome outcome) {
  return outcome == SoakOutcome::Completed || outcome == SoakOutcome::FailedUsable || outcome == SoakOutcome::Closed ||
         outcome == SoakOutcome::Unconfirmed;
}

SoakOutcome RunSoakPlan(const SoakPlan& plan, bool bTrace, std::string& detail) {
  CVirtualMidiBus bus;
  SimDeviceConfig config;
  config.nModel = plan.nModel;
  CSimulatedDevice device(config);
  CVirtualDevicePorts ports(bus, device);
  const CTestImageStore images;
  const TimingTable timing = SoakTiming();
  CRecordingDialog host;
  auto pDlg = std::make_unique<CTarnUpdatorDlg>(bus, images, timing, 1);

  const auto apply = [&](const SoakEvent& e) {
    switch (e.fault) {
      case SoakFault::DropAnswers:
        device.DropAnswers(e.nCount);
        break;
      case SoakFault::LateAnswers:
        device.AnswerLate(e.delay, e.nCount);
        break;
      case SoakFault::InOrderDelay:
        device.DelayAnswersInOrder(e.delay, e.nCount);
        break;
      case SoakFault::RejectBlock:
        device.FailBlock(static_cast<std::uint32_t>(g_RegionTable[1].nAddress) + e.nBlock * 2048, e.nCode, e.nCount);
        break;
      case SoakFault::EraseError:
        device.AnswerWithStatus(sysex::CMD_ERASE_RANGE, e.nCode, e.nCount);
        break;
      case SoakFault::StartError:
        device.AnswerWithStatus(sysex::CMD_START_UPDATE, e.nCode);
        break;
      case SoakFault::FinishError:
        device.AnswerWithStatus(sysex::CMD_FINISH_UPDATE, e.nCode);
        break;
      case SoakFault::Noise:
        device.SendNoise(e.noise);
        break;
      case SoakFault::DeviceRequests:
        device.SendIdentityRequest();
        for (std::uint8_t nCommand : {0x01, 0x04, 0x05}) device.SendDeviceCommand(nCommand);
        break;
      case SoakFault::Burst:
        device.SendBurst(e.nCount, MakeNoiseMessage(NoiseKind::OtherModel, plan.nModel));
        break;
      case SoakFault::Vanish:
        device.Vanish(e.disconnect);
        break;
      case SoakFault::SlowPeriod:
        device.SetTimingModel({std::chrono::microseconds(0), e.delay});
        break;
      case SoakFault::StallOutput:
        bus.SetOutputMode(ports.OutputDevice(), CVirtualMidiBus::OutputMode::Stall);
        break;
      case SoakFault::KeepOutput:
        bus.SetOutputMode(ports.OutputDevice(), CVirtualMidiBus::OutputMode::Keep);
        break;
      case SoakFault::CorruptReads:
        device.CorruptReadReplies(e.nCount);
        break;
      case SoakFault::LostCommandAnswer:
        device.DropAnswers(e.nCount);
        break;
      case SoakFault::DuplicateAnswers:
        device.DuplicateAnswers(e.delay, e.nCount);
        break;
      case SoakFault::ErrorThenLateAck:
        device.ErrorThenLateAcknowledge(e.nCode, e.delay, e.nCount);
        break;
      case SoakFault::AnswerAfterReset:
        device.AnswerAfterNextMessage(e.nCount);
        break;
      case SoakFault::LateReadReplies:
        device.LateReadReplies(e.delay, e.nCount);
        break;
      case SoakFault::LimitedReads:
        device.LimitReads(e.nReadLimit, e.readLimitForm);
        break;
      case SoakFault::LostPlusDuplicate: {
        const std::uint32_t nAddress = static_cast<std::uint32_t>(g_RegionTable[1].nAddress) + e.nBlock * 2048;
        if (e.nCode != 0) device.FailBlock(nAddress, e.nCode, 1);
        device.RepeatPreviousAnswerInsteadAt(nAddress, e.nCount);
        break;
      }
      case SoakFault::LatePlusLostBlock:
      case SoakFault::DuplicatePlusLostBlock:
        break;  // the trace sink below plays the pairs
    }
  };
  // A cancelling pair, from block nFirst (resends counted): answers go one behind, the device
  // taking a while per block so that each meets the wait opened for it, until the block nLostAfter
  // on is lost on the way with its answer.
  const auto playPair = [&](const SoakEvent& e, int nth) {
    constexpr int PAIR_SPACING = 300;  // blocks between two pairs of one event
    for (int k = 0; k < e.nCount; ++k) {
      const int nFirst = e.nNth + k * PAIR_SPACING;
      if (nth == nFirst) {
        device.SetTimingModel({std::chrono::microseconds(0), std::chrono::milliseconds(10)});
        if (e.fault == SoakFault::LatePlusLostBlock)
          device.AnswerAfterNextMessage(1);
        else
          device.DuplicateAnswers(e.delay, 1);
      }
      if (nth == nFirst + e.nLostAfter) device.LoseNextMessages(1);
      if (nth == nFirst + e.nLostAfter + 2) device.SetTimingModel({});
    }
  };

  for (const SoakEvent& e : plan.events)
    if (e.nNth == 0) apply(e);
  std::mutex mutex;
  std::map<HostMessageKind, int> counts;
  device.SetTraceSink([&](const TraceRecord& record) {
    if (bTrace) std::printf("%s\n", FormatTraceLine(record).c_str());
    if (record.direction != TraceDirection::ToDevice) return;
    const HostMessageKind kind = ClassifyHostMessage(record.bytes);
    int nth;
    {
      std::lock_guard lock(mutex);
      nth = ++counts[kind];
    }
    for (const SoakEvent& e : plan.events) {
      if (e.trigger == kind &&
          (e.fault == SoakFault::LatePlusLostBlock || e.fault == SoakFault::DuplicatePlusLostBlock))
        playPair(e, nth);
      if (e.nNth != nth || e.trigger != kind) continue;
      apply(e);
    }
    // A slow period ends nCount blocks after it began.
    for (const SoakEvent& e : plan.events)
      if (e.fault == SoakFault::SlowPeriod && kind == e.trigger && nth == e.nNth + e.nCount) device.SetTimingModel({});
  });

  host.Open(*pDlg);
  host.Click(IDOK);
  const auto ended = [&] { return pDlg->m_bBusy == 0; };
  auto finish = [&](SoakOutcome outcome) {
    host.Close();
    pDlg.reset();  // joins the window's threads: a hang here is caught by the parent's limit
    device.SetTraceSink({});
    return outcome;
  };
  if (plan.nCloseAfterMs >= 0 && !host.WaitUntil(ended, std::chrono::milliseconds(plan.nCloseAfterMs)))
    return finish(SoakOutcome::Closed);
  if (!host.WaitUntil(ended, RUN_LIMIT)) return finish(SoakOutcome::Hang);

  // The boxes shown after the start-up warning.
  const auto boxes = host.Boxes();
  const std::size_t nErrorBoxes = boxes.size() - 1;
  if (nErrorBoxes == 0 && host.Text(IDC_STATUS) == LoadString(IDS_UPDATE_COMPLETED)) {
    const auto image = images.Image(MAIN_IMAGE_ID);
    const auto nMain = static_cast<std::uint32_t>(g_RegionTable[1].nAddress);
    const auto flash = device.ReadFlash(nMain, static_cast<std::uint32_t>(image.size()));
    // Success must mean the image is in flash, whatever the faults: nothing is read back here
    // beyond what the program itself read.
    return finish(flash == image ? SoakOutcome::Completed : SoakOutcome::SuccessWrongFlash);
  }
  if (nErrorBoxes == 0) return finish(SoakOutcome::EndedSilently);
  detail = boxes.back().text;
  const bool bUsable = pDlg->m_bBusy == 0 && host.Enabled(IDOK) && host.Enabled(IDC_RESCAN);
  if (!bUsable) return finish(SoakOutcome::FailedStuck);
  return finish(detail == LoadString(IDS_UPDATE_UNCONFIRMED) ? SoakOutcome::Unconfirmed : SoakOutcome::FailedUsable);
}
