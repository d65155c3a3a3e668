#include "tests/soak/SoakPlan.h"

#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr int MAIN_BLOCKS = 820;

}  // namespace

const char* SoakFaultName(SoakFault fault) {
  switch (fault) {
    case SoakFault::DropAnswers:
      return "drop-answers";
    case SoakFault::LateAnswers:
      return "late-answers";
    case SoakFault::InOrderDelay:
      return "in-order-delay";
    case SoakFault::RejectBlock:
      return "reject-block";
    case SoakFault::EraseError:
      return "erase-error";
    case SoakFault::StartError:
      return "start-error";
    case SoakFault::FinishError:
      return "finish-error";
    case SoakFault::Noise:
      return "noise";
    case SoakFault::DeviceRequests:
      return "device-requests";
    case SoakFault::Burst:
      return "burst";
    case SoakFault::Vanish:
      return "vanish";
    case SoakFault::SlowPeriod:
      return "slow-period";
    case SoakFault::StallOutput:
      return "stall-output";
    case SoakFault::KeepOutput:
      return "keep-output";
    case SoakFault::CorruptReads:
      return "corrupt-reads";
    case SoakFault::LostCommandAnswer:
      return "lost-command-answer";
    case SoakFault::DuplicateAnswers:
      return "duplicate-answers";
    case SoakFault::ErrorThenLateAck:
      return "error-then-late-ack";
    case SoakFault::AnswerAfterReset:
      return "answer-after-reset";
    case SoakFault::LateReadReplies:
      return "late-read-replies";
    case SoakFault::LimitedReads:
      return "limited-reads";
    case SoakFault::LostPlusDuplicate:
      return "lost-plus-duplicate";
    case SoakFault::LatePlusLostBlock:
      return "late-plus-lost-block";
    case SoakFault::DuplicatePlusLostBlock:
      return "duplicate-plus-lost-block";
  }
  return "?";
}

namespace {

const char* KindName(HostMessageKind kind) {
  switch (kind) {
    case HostMessageKind::IdentityRequest:
      return "identity";
    case HostMessageKind::StartUpdate:
      return "start";
    case HostMessageKind::EraseRange:
      return "erase";
    case HostMessageKind::WriteBlock:
      return "block";
    case HostMessageKind::FinishUpdate:
      return "finish";
    case HostMessageKind::ReadMemory:
      return "read";
    default:
      return "other";
  }
}

const char* DisconnectName(DisconnectKind kind) {
  switch (kind) {
    case DisconnectKind::Silent:
      return "silent";
    case DisconnectKind::RemovePorts:
      return "remove-ports";
    case DisconnectKind::RefuseOutput:
      return "refuse-output";
    case DisconnectKind::StallOutput:
      return "stall-output";
  }
  return "?";
}

}  // namespace

SoakPlan MakeSoakPlan(std::uint64_t nSeed) {
  std::mt19937_64 rng(nSeed);
  auto pick = [&rng](int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(rng); };
  auto chance = [&](int nPercent) { return pick(1, 100) <= nPercent; };
  auto ms = [&](int nLow, int nHigh) { return std::chrono::milliseconds(pick(nLow, nHigh)); };
  // Most faults strike while blocks are written, at a random block; a resend counts as a block.
  auto atBlock = [&] { return pick(1, MAIN_BLOCKS); };

  SoakPlan plan;
  plan.nSeed = nSeed;
  plan.nModel = chance(15) ? 0x6A : 0x69;
  static constexpr int EVENT_WEIGHTS[] = {8, 34, 30, 16, 12};  // 0..4 events
  const int nEvents = std::discrete_distribution<int>(std::begin(EVENT_WEIGHTS), std::end(EVENT_WEIGHTS))(rng);
  for (int i = 0; i < nEvents; ++i) {
    SoakEvent e{};
    // Weights in the order of SoakFault: faults that end an update early are rarer, so that most
    // runs reach the blocks, the read-back and FinishUpdate.
    static constexpr int FAULT_WEIGHTS[] = {6, 6, 6, 4, 2, 1, 2, 2, 2, 2, 2, 3, 1, 1, 2, 2};
    static_assert(std::size(FAULT_WEIGHTS) == static_cast<std::size_t>(SoakFault::LostCommandAnswer) + 1);
    // (The faults that break answer counting are drawn apart, below.)
    e.fault = static_cast<SoakFault>(
        std::discrete_distribution<int>(std::begin(FAULT_WEIGHTS), std::end(FAULT_WEIGHTS))(rng));
    e.trigger = HostMessageKind::WriteBlock;
    e.nNth = atBlock();
    switch (e.fault) {
      case SoakFault::DropAnswers: {
        static constexpr int COUNTS[] = {1, 2, 5, 30, 31, 32};
        e.nCount = COUNTS[pick(0, 5)];
        if (chance(10)) e.trigger = HostMessageKind::IdentityRequest, e.nNth = 1, e.nCount = pick(1, 3);
        break;
      }
      case SoakFault::LateAnswers:
      case SoakFault::InOrderDelay:
        e.nCount = pick(1, 3);
        e.delay = ms(40, 400);  // around the block wait: some come in time, some after the resend
        break;
      case SoakFault::RejectBlock:
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nBlock = static_cast<std::uint32_t>(pick(0, MAIN_BLOCKS - 1));
        e.nCount = chance(20) ? pick(30, 33) : pick(1, 3);
        e.nCode = chance(50) ? simstatus::PROGRAM_FAILED : simstatus::CRC_ERROR;
        break;
      case SoakFault::EraseError:
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nCount = pick(1, 8);
        e.nCode = chance(50) ? 0x05 : simstatus::OUT_OF_RANGE;
        break;
      case SoakFault::StartError:
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nCode = chance(50) ? simstatus::NOT_UPDATE_MODE : 0x05;
        break;
      case SoakFault::FinishError:
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nCode = static_cast<std::uint8_t>(pick(2, 0x14));
        break;
      case SoakFault::Noise:
        e.noise = static_cast<NoiseKind>(pick(0, static_cast<int>(NoiseKind::Oversized)));
        break;
      case SoakFault::DeviceRequests:
        break;
      case SoakFault::Burst:
        e.nCount = pick(10, 80);
        break;
      case SoakFault::Vanish:
        e.disconnect = static_cast<DisconnectKind>(pick(0, static_cast<int>(DisconnectKind::StallOutput)));
        break;
      case SoakFault::SlowPeriod:
        e.delay = ms(20, 150);
        e.nCount = pick(2, 30);
        break;
      case SoakFault::StallOutput:
      case SoakFault::KeepOutput:
        break;
      case SoakFault::CorruptReads:
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nCount = pick(1, 5);
        break;
      case SoakFault::LostCommandAnswer: {
        static constexpr HostMessageKind KINDS[] = {HostMessageKind::StartUpdate, HostMessageKind::EraseRange,
                                                    HostMessageKind::FinishUpdate};
        e.trigger = KINDS[pick(0, 2)];
        e.nNth = e.trigger == HostMessageKind::EraseRange ? pick(1, 2) : 1;
        e.nCount = 1;
        break;
      }
      default:
        break;
    }
    plan.events.push_back(e);
  }
  // The patterns that once made answers run one behind the blocks: an answer that comes after its
  // block's resend (late, or a slow device in order), then a block rejected a few blocks later,
  // or the last block's answer late and FinishUpdate answered with an error.
  if (chance(15)) {
    SoakEvent late{};
    late.fault = chance(50) ? SoakFault::LateAnswers : SoakFault::InOrderDelay;
    late.trigger = HostMessageKind::WriteBlock;
    late.nCount = 1;
    late.delay = ms(150, 400);  // after the block wait and the retry pause
    SoakEvent then{};
    then.trigger = HostMessageKind::Other;
    if (chance(75)) {
      late.nNth = pick(1, MAIN_BLOCKS - 8);
      then.fault = SoakFault::RejectBlock;
      then.nBlock = static_cast<std::uint32_t>(late.nNth - 1 + pick(1, 6));
      then.nCount = 1;
      then.nCode = simstatus::PROGRAM_FAILED;
    } else {
      late.nNth = MAIN_BLOCKS;
      then.fault = SoakFault::FinishError;
      then.nCode = 0x05;
    }
    plan.events.push_back(late);
    plan.events.push_back(then);
    // A device that takes a while per block meanwhile (in time for each wait) keeps the answers
    // apart: the late one lands among the next few blocks instead of many blocks on, and the
    // answer to the resend does not come so close behind the late one that the host discards it.
    {
      SoakEvent slow{};
      slow.fault = SoakFault::SlowPeriod;
      slow.trigger = HostMessageKind::WriteBlock;
      slow.nNth = late.nNth + 1;
      slow.nCount = 10;
      slow.delay = ms(30, 70);
      plan.events.push_back(slow);
    }
  }
  // Some runs are cut short by closing the window at a random moment.
  if (chance(10)) plan.nCloseAfterMs = pick(0, 3000);
  // The faults that break answer counting, drawn after everything above so that the rest of a
  // seed's plan is what it was before they existed: in about half the runs, one (sometimes
  // two) of them. Weights in the order of SoakFault from DuplicateAnswers on; in 2,000 runs each
  // kind comes in 100 runs or more.
  const int nCounting = chance(55) ? (chance(20) ? 2 : 1) : 0;
  for (int i = 0; i < nCounting; ++i) {
    static constexpr int COUNTING_WEIGHTS[] = {3, 3, 3, 2, 2, 4, 3, 3};
    constexpr int FIRST = static_cast<int>(SoakFault::DuplicateAnswers);
    static_assert(std::size(COUNTING_WEIGHTS) == static_cast<std::size_t>(SOAK_FAULT_COUNT - FIRST));
    SoakEvent e{};
    e.fault = static_cast<SoakFault>(
        FIRST + std::discrete_distribution<int>(std::begin(COUNTING_WEIGHTS), std::end(COUNTING_WEIGHTS))(rng));
    e.trigger = HostMessageKind::WriteBlock;
    e.nNth = atBlock();
    switch (e.fault) {
      case SoakFault::DuplicateAnswers:
        e.nCount = pick(1, 3);
        e.delay = ms(0, 250);  // within the block wait, or in a later one
        break;
      case SoakFault::ErrorThenLateAck:
        e.nCount = 1;
        e.nCode = chance(50) ? simstatus::PROGRAM_FAILED : simstatus::CRC_ERROR;
        e.delay = ms(0, 300);  // before, around or after the resend's answer
        break;
      case SoakFault::AnswerAfterReset:
        e.nCount = pick(1, 3);
        break;
      case SoakFault::LateReadReplies:
        // From the start: an update reads only to prove blocks, so the first reads are those.
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nCount = pick(1, 3);
        e.delay = ms(40, 400);
        break;
      case SoakFault::LimitedReads: {
        static constexpr std::uint32_t LIMITS[] = {4, 64, 1000, 1024, 2044, 2047};
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nReadLimit = LIMITS[pick(0, 5)];
        e.readLimitForm = chance(50) ? ReadLimitForm::Refuse : ReadLimitForm::Ignore;
        break;
      }
      case SoakFault::LostPlusDuplicate:
        // At the block's address, from the start; the first block is left out so that the answer
        // sent again is a block acknowledgement.
        e.trigger = HostMessageKind::Other, e.nNth = 0;
        e.nBlock = static_cast<std::uint32_t>(pick(1, MAIN_BLOCKS - 1));
        e.nCount = 1;
        e.nCode = chance(75) ? simstatus::PROGRAM_FAILED : 0;  // 0: the block is not rejected
        break;
      case SoakFault::LatePlusLostBlock:
      case SoakFault::DuplicatePlusLostBlock:
        // Early enough for a second pair far behind the first.
        e.nNth = pick(1, MAIN_BLOCKS / 3);
        e.nLostAfter = pick(2, 60);
        e.nCount = chance(30) ? 2 : 1;
        e.delay = ms(0, 50);  // the copy's delay
        break;
      default:
        break;
    }
    plan.events.push_back(e);
  }
  return plan;
}

bool SoakPlan::Contains(SoakFault fault) const {
  for (const SoakEvent& e : events)
    if (e.fault == fault) return true;
  return false;
}

std::string SoakPlan::Describe() const {
  std::ostringstream out;
  out << "seed " << nSeed << ": model 0x" << std::hex << int(nModel) << std::dec;
  if (events.empty()) out << ", no faults";
  for (const SoakEvent& e : events) {
    out << ", " << SoakFaultName(e.fault);
    if (e.nNth > 0) out << "@" << KindName(e.trigger) << "#" << e.nNth;
    switch (e.fault) {
      case SoakFault::RejectBlock:
        out << " block " << e.nBlock << " x" << e.nCount << " code " << int(e.nCode);
        break;
      case SoakFault::EraseError:
      case SoakFault::StartError:
      case SoakFault::FinishError:
        out << " code " << int(e.nCode) << " x" << std::max(e.nCount, 1);
        break;
      case SoakFault::LateAnswers:
      case SoakFault::InOrderDelay:
        out << " " << e.delay.count() << " ms x" << e.nCount;
        break;
      case SoakFault::SlowPeriod:
        out << " " << e.delay.count() << " ms/block for " << e.nCount;
        break;
      case SoakFault::DuplicateAnswers:
      case SoakFault::LateReadReplies:
        out << " " << e.delay.count() << " ms x" << e.nCount;
        break;
      case SoakFault::ErrorThenLateAck:
        out << " code " << int(e.nCode) << " ack after " << e.delay.count() << " ms";
        break;
      case SoakFault::LimitedReads:
        out << " over " << e.nReadLimit << (e.readLimitForm == ReadLimitForm::Refuse ? " refused" : " ignored");
        break;
      case SoakFault::LostPlusDuplicate:
        out << " block " << e.nBlock << (e.nCode != 0 ? " rejected, code " + std::to_string(e.nCode) : " written");
        break;
      case SoakFault::LatePlusLostBlock:
      case SoakFault::DuplicatePlusLostBlock:
        out << " lost " << e.nLostAfter << " blocks on x" << e.nCount;
        break;
      case SoakFault::Vanish:
        out << " " << DisconnectName(e.disconnect);
        break;
      case SoakFault::Noise:
        out << " kind " << static_cast<int>(e.noise);
        break;
      default:
        if (e.nCount > 0) out << " x" << e.nCount;
        break;
    }
  }
  if (nCloseAfterMs >= 0) out << ", close after " << nCloseAfterMs << " ms";
  return out.str();
}
