// A fault plan for one soak run, made from a seed: the same seed always gives the same plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/HostTransport.h"
#include "sim/SimulatedDevice.h"

enum class SoakFault {
  DropAnswers,        // the next answers are lost (up to 31 and 32 in a row)
  LateAnswers,        // the next answers come late, each on its own (later ones may overtake them)
  InOrderDelay,       // the next answers come late and hold back every later one
  RejectBlock,        // a block is rejected a number of times
  EraseError,         // an erase command is answered with error codes
  StartError,         // StartUpdate answered with "not in update mode" or another code
  FinishError,        // FinishUpdate answered with an error code
  Noise,              // a message of noise
  DeviceRequests,     // the device's own identity request and commands
  Burst,              // a burst of messages for another model
  Vanish,             // the device vanishes (every kind)
  SlowPeriod,         // the device takes long per block for a while
  StallOutput,        // the host's sends stop completing
  KeepOutput,         // the host's sends are never given back, not even by a reset
  CorruptReads,       // read replies fail their CRC
  LostCommandAnswer,  // the answer to StartUpdate, an erase or FinishUpdate is lost
  // Faults that break counting answers against commands.
  DuplicateAnswers,   // the next answers are each sent again after a delay
  ErrorThenLateAck,   // a block answered with an error at once, written and acknowledged late
  AnswerAfterReset,   // the next answers held back until the host's next message
  LateReadReplies,    // the next read replies come late
  LimitedReads,       // reads over a length refused or ignored
  LostPlusDuplicate,  // a block's answer lost and the previous answer sent in its place (mostly
                      // with the block rejected: one acknowledgement per block, one block unwritten)
  // Pairs that cancel: answers run one behind from a block on, until a later block is lost on the
  // way together with its answer (nCount pairs, far apart).
  LatePlusLostBlock,       // the first: an answer held until the resend, so the resend's wait takes it
  DuplicatePlusLostBlock,  // the first: an answer sent twice, the copy a little later
};
constexpr int SOAK_FAULT_COUNT = static_cast<int>(SoakFault::DuplicatePlusLostBlock) + 1;
const char* SoakFaultName(SoakFault fault);

struct SoakEvent {
  SoakFault fault;
  HostMessageKind trigger;  // when the device takes in the nth message of this kind...
  int nNth;                 // ...(0: at the start)
  int nCount;               // how many answers, times, blocks or messages
  std::chrono::milliseconds delay{0};
  std::uint8_t nCode = 0;
  std::uint32_t nBlock = 0;  // a block index, for RejectBlock and SlowPeriod's end
  DisconnectKind disconnect = DisconnectKind::Silent;
  NoiseKind noise = NoiseKind::ShortMessage;
  std::uint32_t nReadLimit = 0;  // for LimitedReads
  int nLostAfter = 0;            // for the cancelling pairs: the lost block, this many blocks on
  ReadLimitForm readLimitForm = ReadLimitForm::Refuse;
};

struct SoakPlan {
  std::uint64_t nSeed = 0;
  std::uint8_t nModel = 0x69;
  std::vector<SoakEvent> events;
  int nCloseAfterMs = -1;  // close the window this long after "Execute"; -1: never

  std::string Describe() const;
  bool Contains(SoakFault fault) const;
};

SoakPlan MakeSoakPlan(std::uint64_t nSeed);
