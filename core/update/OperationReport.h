// What the running (or last) operation of the window did, recorded by the window logic as it goes.
// Hosts that draw the window need none of it; a program that reports outcomes (updater-cli, the
// soak) reads this instead of reading the window's texts back.
#pragma once

#include <cstdint>

enum class OperationKind : std::uint8_t { None, Update, VersionCheck };

// Where an operation stands; an update goes through them in this order (a failure ends it early).
enum class OperationPhase : std::uint8_t {
  Idle,      // nothing started yet
  Identify,  // identity handshake
  Start,     // StartUpdate sent, its answer awaited
  Erase,     // erasing the region(s)
  Write,     // writing blocks
  Prove,     // reading flash back to prove the written blocks
  Finish,    // FinishUpdate sent, its answer awaited
  Read,      // a version check reads the areas' tags
  Done,      // ended: see nBoxStringId / bCompleted
};
const char* OperationPhaseName(OperationPhase phase);

// What an update's success rests on, besides the device's answers (see update/FlashEvidence.cpp).
enum class FlashEvidence : std::uint8_t {
  None,          // no update has got that far
  NotReadBack,   // the device answers no read in its update mode: its answers alone
  EveryBlock,    // the erase and one read per block, each equal to the image
  WholeContent,  // the whole region read back equal to the image (after doubt, or asked for)
};
const char* FlashEvidenceName(FlashEvidence evidence);

struct OperationReport {
  std::uint64_t nSeq = 0;  // advances with every change
  OperationKind kind = OperationKind::None;
  OperationPhase phase = OperationPhase::Idle;
  bool bEnded = false;  // the worker has ended: the fields below are final
  // Once ended (phase Done): the phase the operation was in when it ended.
  OperationPhase endedPhase = OperationPhase::Idle;
  bool bCompleted = false;  // the update completed / the version check showed its report
  // The string table number of the error box the operation ended with (0: none).
  int nBoxStringId = 0;

  // Writing: bytes of the image acknowledged so far, of nBytesTotal.
  std::int32_t nBytesAcked = 0;
  std::int32_t nBytesTotal = 0;
  // Proving: bytes read back and compared so far, of nProveTotal; nReadSize is the largest read
  // the device answered (0: not probed).
  std::int32_t nProveDone = 0;
  std::int32_t nProveTotal = 0;
  std::int32_t nReadSize = 0;
  // Offsets in the image of the range read back and found equal to the image (end 0: none).
  std::int32_t nProvenFrom = 0;
  std::int32_t nProvenTo = 0;
  // Answers that could not be accounted for (extra, late, of another kind, ...).
  std::int32_t nAnomalies = 0;
  // Blocks sent again because they read back different from the image.
  std::int32_t nRewritten = 0;
  // What the flash was proven by, and the reads made for it (the whole-content reads included).
  FlashEvidence evidence = FlashEvidence::None;
  std::int32_t nEvidenceReads = 0;
  // Why the whole content was compared: answers that went astray, waits that timed out, an erase
  // or a block whose evidence could not be had or differed, or it was asked for.
  std::int32_t nDoubts = 0;

  // The device's port went away during the operation (its interface was unplugged): the
  // operation ended with the box of the step it was in, at lostPhase; nBytesAcked says how much
  // of the image the device had acknowledged by then.
  bool bDeviceLost = false;
  OperationPhase lostPhase = OperationPhase::Idle;

  // A version check: per area (BOOT, UPDATER, MAIN) the device's tag as shown ("Erased" or the
  // four bytes read, up to a zero byte) and the carried image's tag ("    " when none).
  bool bTagsRead = false;
  char szDeviceTag[3][7] = {};
  char szImageTag[3][5] = {};
};

#include <string>

// A version check's tag of area nArea (BOOT, UPDATER, MAIN) as text (UTF-8): the device's, and the
// carried image's ("    " when none is carried).
std::string DeviceTagText(const OperationReport& report, int nArea);
std::string ImageTagText(const OperationReport& report, int nArea);
// The version report a version check shows: each area's device tag, and "->" before the tag of
// the image carried for it.
std::string VersionReportText(const OperationReport& report);

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The report of one window, written by its worker, read from any thread.
class COperationRecorder {
 public:
  // A copy of the report as it stands.
  OperationReport Snapshot() const;
  // Waits until the report's nSeq differs from nSeq (or timeout) and returns it as it then stands.
  OperationReport WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const;
  // Changes the report under its lock and wakes the waiters.
  void Change(const std::function<void(OperationReport&)>& fn);
  // Changes the report under its lock, waking the waiters only if the last wake-up is
  // NOTE_WAKE_INTERVAL ago or NOTE_WAKE_STEPS notes ago: for the progress that moves with every
  // block (bytes acknowledged, proven, evidence reads), which would otherwise wake a reader for
  // each. A waiter sees every note by then, or at another change.
  void Note(const std::function<void(OperationReport&)>& fn);
  static constexpr std::chrono::milliseconds NOTE_WAKE_INTERVAL{33};
  static constexpr int NOTE_WAKE_STEPS = 16;
  // A new operation of this kind begins: everything but the sequence number starts afresh.
  void Begin(OperationKind kind);

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  OperationReport m_report;
  std::chrono::steady_clock::time_point m_lastWake{};  // under m_mutex
  int m_nQuietNotes = 0;                               // notes since then
};
