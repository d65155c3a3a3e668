// Every wait and pause of the window, the workers and the output port, in one table. The program
// uses g_DefaultTiming; tests run the same code with a scaled copy, so a 30-second time-out is
// exercised in milliseconds with the ratios kept.
#pragma once

#include <chrono>
#include <cstdint>

struct TimingTable {
  std::chrono::milliseconds identityWait{10000};  // wait for the IdentityReply, per attempt
  std::chrono::milliseconds commandWait{30000};   // StartUpdate, FinishUpdate, each erase, each read
  std::chrono::milliseconds blockWait{1000};      // each written block
  // Reading written blocks back to prove them: each read while the largest read size the device
  // answers is looked for (a device may ignore long reads: this is paid for every size it
  // ignores), and each read of the proof itself (a long read reply may take a while on a busy
  // machine).
  std::chrono::milliseconds probeReadWait{2000};
  std::chrono::milliseconds proofReadWait{5000};
  // After the last block, before FinishUpdate: how long the stream of answers must stay quiet for
  // every answer to be taken as accounted for (an answer that comes later than this is lost).
  // Twice the block wait: a late answer is one that missed its block's wait.
  std::chrono::milliseconds settleWait{2000};
  // After FinishUpdate was answered with success: how long a second status is waited for. Should
  // a status from before have met FinishUpdate's wait first, the device's own verdict follows it
  // as fast as any answer comes: within a block's wait.
  std::chrono::milliseconds finishSettleWait{1000};
  std::chrono::milliseconds identityRetryPause{500};
  std::chrono::milliseconds clickPause{500};  // click handler, before the worker starts
  std::chrono::milliseconds startPause{500};  // after StartUpdate was answered
  std::chrono::milliseconds retryPause{100};  // before a retried wait or a resent block
  // The output port is woken by the platform's completion notification; a waiting send also
  // looks at its header's completion flag this often, for a platform that sets it untold.
  std::chrono::milliseconds sendPoll{250};
  // A wait for an answer that lasts longer than this looks this often whether the device's ports
  // are still listed: the backstop for a backend that does not report a device that went away.
  // Not scaled: it is a cost per wait, not a limit.
  std::chrono::milliseconds presenceCheck{500};
  // The output port gives up on a message that has not completed within
  // sendLimitBase + length / sendFloorBytesPerSecond: four times the time a 5-pin DIN MIDI link
  // (3125 bytes/s, the slowest transport a USB-MIDI device may sit behind) needs, plus a second.
  std::chrono::milliseconds sendLimitBase{1000};
  std::uint32_t sendFloorBytesPerSecond{3125 / 4};
  // Once a send has failed because the output stalled, the next sends on that port get only this
  // long more than the message itself needs on the slowest link, until one completes again; a
  // reset gets this long to give a message back.
  std::chrono::milliseconds sendGrace{200};

  std::chrono::milliseconds SendLimit(std::uint32_t nLength) const {
    return sendLimitBase + std::chrono::milliseconds(std::uint64_t{nLength} * 1000 / sendFloorBytesPerSecond);
  }
  // The limit of a send on a stalled output: the message's own time on a link of four times the
  // floor rate (a 5-pin DIN link needs 0.75 s for a 2,359-byte block), and the grace.
  std::chrono::milliseconds StalledSendLimit(std::uint32_t nLength) const {
    return sendGrace +
           std::chrono::milliseconds(std::uint64_t{nLength} * 1000 / (std::uint64_t{sendFloorBytesPerSecond} * 4));
  }

  // A copy with every wait and pause multiplied by fFactor (at least 1 ms each). The send limit
  // and grace are left as they are: they only guard against a platform that never completes a
  // message, and a scaled few milliseconds would fail working sends on a loaded machine.
  TimingTable Scaled(double fFactor) const {
    auto scale = [fFactor](std::chrono::milliseconds d) {
      auto ms = static_cast<std::int64_t>(static_cast<double>(d.count()) * fFactor + 0.5);
      return std::chrono::milliseconds(ms < 1 ? 1 : ms);
    };
    TimingTable t = *this;
    t.identityWait = scale(identityWait);
    t.commandWait = scale(commandWait);
    t.blockWait = scale(blockWait);
    t.settleWait = scale(settleWait);
    t.finishSettleWait = scale(finishSettleWait);
    t.probeReadWait = scale(probeReadWait);
    t.proofReadWait = scale(proofReadWait);
    t.identityRetryPause = scale(identityRetryPause);
    t.clickPause = scale(clickPause);
    t.startPause = scale(startPause);
    t.retryPause = scale(retryPause);
    return t;
  }
};

inline constexpr TimingTable g_DefaultTiming{};
