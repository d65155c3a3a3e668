// Reading flash back from the device, and proving a programmed region by its whole content.
//
// When an update is in doubt (update/FlashEvidence.cpp says when), an answer may have been taken
// for the wrong block: a block the device rejected may have been counted as written. Where in the
// stream that began can't be told (a duplicate answer taken for the next block looks clean until
// the one answer left over shows up at the end), so the whole programmed region is read back
// before FinishUpdate, and every block that differs from the image is written again and read
// again, in bounded rounds.
//
// Reads are made at the largest size the device answers (2048 bytes, halved down to 4; found once
// per update), and their lengths change from one read to the next: a read reply carries its
// length, so a reply that comes late for an earlier read is never taken for the awaited one. A
// proof that would take more reads than PROOF_MAX_READS_PER_BLOCK a block, or whose reads keep
// failing, can't be completed: the update then ends as "could not be confirmed", never as success.
#include <algorithm>
#include <cstring>
#include <vector>

#include "update/UpdateSession.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "device/FlashMap.h"
#include "update/Programming.h"

namespace {
constexpr std::uint32_t READ_SIZE_LARGEST = 2048;
constexpr std::uint32_t READ_SIZE_SMALLEST = 4;
constexpr int READ_PROBE_ATTEMPTS = 2;  // per size: a lost reply alone does not halve the size
constexpr int READ_ATTEMPTS = 3;        // per read of the proof
constexpr std::int32_t PROOF_MAX_READS_PER_BLOCK = 16;
}  // namespace

std::int32_t CUpdateSession::ReadFlash(std::uint32_t nAddress, std::uint32_t nLength,
                                       std::chrono::milliseconds waitPerReply) {
  m_nReadTotal = 0;
  m_report.Note([](OperationReport& r) { ++r.nEvidenceReads; });
  ExpectReply(REPLY_KIND_READ | REPLY_KIND_STATUS, nLength);
  if (SendReadMemory(nAddress, nLength) != 0) {
    m_replyLedger.Abandon();
    return IsClosing() ? REPLY_CANCELLED : READ_TIMED_OUT;
  }
  if (!WaitReply(waitPerReply)) return READ_TIMED_OUT;
  const std::int32_t nCode = ReplyCode();
  // A StatusMessage with code 0 brings no data.
  if (nCode == REPLY_OK && m_nReadTotal != static_cast<std::int32_t>(nLength)) return REPLY_READ_FAILED;
  return nCode;
}

std::int32_t CUpdateSession::ReadFlashInto(std::uint32_t nAddress, std::uint32_t nLength, std::uint32_t nPiece,
                                           std::chrono::milliseconds waitPerRead, std::vector<std::uint8_t>& out) {
  for (std::uint32_t nDone = 0; nDone < nLength;) {
    const std::uint32_t n = std::min(nPiece, nLength - nDone);
    const std::int32_t nResult = ReadFlash(nAddress + nDone, n, waitPerRead);
    if (nResult != REPLY_OK) return nResult;
    out.insert(out.end(), m_ReadBuffer.begin(), m_ReadBuffer.begin() + n);
    nDone += n;
  }
  return REPLY_OK;
}

std::uint32_t CUpdateSession::FindReadSize(std::uint32_t nAddress) {
  for (std::uint32_t nSize = READ_SIZE_LARGEST; nSize >= READ_SIZE_SMALLEST; nSize /= 2) {
    for (int nAttempt = 0; nAttempt < READ_PROBE_ATTEMPTS; ++nAttempt) {
      const std::int32_t nResult = ReadFlash(nAddress, nSize, m_timing.probeReadWait);
      if (nResult == REPLY_OK) return nSize;
      if (nResult == REPLY_CANCELLED || DeviceLost()) return 0;
      Pause(m_timing.retryPause);
    }
  }
  return 0;
}

std::uint32_t CUpdateSession::NextReadLength() {
  std::uint32_t nStep = 0;
  std::uint32_t nLengths = 0;
  ReadLengths(m_nReadSize, nStep, nLengths);
  return m_nReadSize - nStep * (m_nReadSerial++ % nLengths);
}

int CUpdateSession::ReadBackRange(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nFrom,
                                  std::int32_t nTo, std::vector<bool>& differs) {
  for (std::int32_t nOffset = nFrom; nOffset < nTo;) {
    const std::uint32_t nLength = std::min(NextReadLength(), static_cast<std::uint32_t>(nTo - nOffset));
    std::int32_t nResult = READ_TIMED_OUT;
    for (int nAttempt = 0; nAttempt < READ_ATTEMPTS; ++nAttempt) {
      nResult = ReadFlash(nAddress + static_cast<std::uint32_t>(nOffset), nLength, m_timing.proofReadWait);
      if (nResult == REPLY_OK || nResult == REPLY_CANCELLED || DeviceLost()) break;
      Pause(m_timing.retryPause);
    }
    if (nResult != REPLY_OK) return -1;
    // Mark each block the read overlaps where it differs.
    for (std::int32_t nAt = nOffset; nAt < nOffset + static_cast<std::int32_t>(nLength);) {
      const std::int32_t nBlockEnd = std::min((nAt / PROGRAM_BLOCK_SIZE + 1) * PROGRAM_BLOCK_SIZE,
                                              nOffset + static_cast<std::int32_t>(nLength));
      if (std::memcmp(m_ReadBuffer.data() + (nAt - nOffset), pImage + nAt, static_cast<std::size_t>(nBlockEnd - nAt)) !=
          0)
        differs[static_cast<std::size_t>(nAt / PROGRAM_BLOCK_SIZE)] = true;
      nAt = nBlockEnd;
    }
    nOffset += static_cast<std::int32_t>(nLength);
    m_report.Note([nLength](OperationReport& r) { r.nProveDone += static_cast<std::int32_t>(nLength); });
  }
  return 0;
}

void CUpdateSession::EndUnconfirmed() { Fail(IDS_UPDATE_UNCONFIRMED); }

int CUpdateSession::ProveRegion(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal,
                                bool bMayRewrite) {
  SetPhase(OperationPhase::Prove);
  const std::int32_t nBlocks = (nTotal + PROGRAM_BLOCK_SIZE - 1) / PROGRAM_BLOCK_SIZE;
  m_report.Change([nTotal](OperationReport& r) {
    r.nProveDone = 0;
    r.nProveTotal = nTotal;
    r.nAnomalies = 0;
  });
  if (!m_bReadSizeProbed) {
    m_nReadSize = FindReadSize(nAddress);
    m_bReadSizeProbed = !IsClosing();
    m_report.Change([this](OperationReport& r) { r.nReadSize = static_cast<std::int32_t>(m_nReadSize); });
  }
  if (IsClosing()) return -1;
  // Reads of the probed size, their lengths in turn a little shorter: on average this many bytes.
  std::uint32_t nStep = 0;
  std::uint32_t nLengths = 0;
  ReadLengths(m_nReadSize, nStep, nLengths);
  const std::int64_t nAverage = m_nReadSize == 0 ? 0 : m_nReadSize - nStep * (nLengths - 1) / 2;
  if (nAverage == 0 || (nTotal + nAverage - 1) / nAverage > std::int64_t{PROOF_MAX_READS_PER_BLOCK} * nBlocks) {
    EndUnconfirmed();
    return -1;
  }

  std::vector<std::int32_t> pending;  // blocks still to read back
  for (std::int32_t nBlock = 0; nBlock < nBlocks; ++nBlock) pending.push_back(nBlock);
  for (int nRound = 0;; ++nRound) {
    std::vector<bool> differs(static_cast<std::size_t>(nBlocks), false);
    // Runs of adjacent pending blocks are read as one range.
    for (std::size_t i = 0; i < pending.size();) {
      std::size_t j = i + 1;
      while (j < pending.size() && pending[j] == pending[j - 1] + 1) ++j;
      const std::int32_t nFrom = pending[i] * PROGRAM_BLOCK_SIZE;
      const std::int32_t nTo = std::min(pending[j - 1] * PROGRAM_BLOCK_SIZE + PROGRAM_BLOCK_SIZE, nTotal);
      if (ReadBackRange(pImage, nAddress, nFrom, nTo, differs) == -1) {
        if (!IsClosing()) EndUnconfirmed();
        return -1;
      }
      i = j;
    }
    std::vector<std::int32_t> differing;
    for (const std::int32_t nBlock : pending)
      if (differs[static_cast<std::size_t>(nBlock)]) differing.push_back(nBlock);
    if (differing.empty()) {
      m_report.Change([nTotal, this](OperationReport& r) {
        r.nProvenFrom = 0;
        r.nProvenTo = nTotal;
        r.nAnomalies = UnaccountedAnswers();
        r.evidence = FlashEvidence::WholeContent;
      });
      return 0;
    }
    // A block that still differs after being written again is not what the device holds (or it
    // can't be written again without a new erase): the update has failed, and a new one starts
    // with a full erase.
    if (!bMayRewrite || nRound == VERIFY_MAX_ROUNDS) {
      return Fail(IDS_TRANSFER_ERROR);
    }
    SetPhase(OperationPhase::Write);
    for (const std::int32_t nBlock : differing) {
      const std::int32_t nOffset = nBlock * PROGRAM_BLOCK_SIZE;
      const std::int32_t nLength = std::min(PROGRAM_BLOCK_SIZE, nTotal - nOffset);
      if (ProgramBlock(pImage + nOffset, nAddress + static_cast<std::uint32_t>(nOffset), nLength, nOffset, nTotal) ==
          -1)
        return -1;
    }
    m_report.Change([&differing](OperationReport& r) {
      r.nRewritten += static_cast<std::int32_t>(differing.size());
      r.phase = OperationPhase::Prove;
      r.nProveTotal += static_cast<std::int32_t>(differing.size()) * PROGRAM_BLOCK_SIZE;
    });
    // Answers to the blocks written again that come late must not meet FinishUpdate's wait.
    Pause(m_timing.settleWait);
    pending = std::move(differing);
  }
}

int CUpdateSession::ProveProgrammedRows() {
  for (const RegionEntry& row : g_RegionTable) {
    if (row.nKind != REGION_PROGRAM) continue;
    const auto image = m_images.Find(row.nImageId);
    if (!image) continue;  // programming it would have failed already
    const std::int32_t nTotal = row.nSize == 0 ? static_cast<std::int32_t>(image->size()) : row.nSize;
    if (ProveRegion(image->data(), static_cast<std::uint32_t>(row.nAddress), nTotal, false) == -1) return -1;
  }
  return 0;
}
