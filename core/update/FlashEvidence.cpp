// Evidence from flash: what an update must read back before it may report success.
//
// Answers carry no address, so counting them can never prove a block: one extra answer and one
// missing answer cancel (a late answer taken by the resend's wait, then a later block lost with
// its answer, leaves nothing over to count). So before FinishUpdate the update holds positive
// evidence from the flash itself:
//   - the erase: words that held something before the erase read erased after it. Only the
//     whole-region command covers the region's first and middle words, so one of them changing
//     proves that command was carried out; the last word must read erased as well. Without it a
//     block that was neither erased nor written could pass a word check, since two firmware
//     versions share most of their bytes.
//   - every block: one short read at bytes where the image differs from erased flash (a block
//     erased in the image as well needs none). A WriteBlock carries its own address and CRC, so a
//     block that landed holds its data; a read across the boundary of two blocks proves both.
// Evidence reads are at most four bytes long, and their lengths change from read to read (4, 3,
// 2), so a reply that comes late for one read is not taken for the next (the ledger matches a
// read reply by its length).
//
// Doubt makes the whole content be compared (update/ReadBack.cpp): an answer the ledger could not
// account for, a wait that timed out, an erase or a block whose evidence could not be had or
// differed, or a caller that asks for it. A device that answers no read in its update mode keeps
// the old rule: success by the answers alone when nothing is in doubt, said as "not read back" in
// the report; "could not be confirmed" otherwise.
#include <algorithm>

#include "update/UpdateSession.h"
#include "res/Resource.h"
#include "update/Programming.h"

namespace {
constexpr std::uint8_t ERASED = 0xFF;
constexpr std::uint32_t EVIDENCE_READ_SIZE = 4;
constexpr int EVIDENCE_READ_ATTEMPTS = 3;
constexpr int FIRST_READ_ATTEMPTS = 2;  // whether the device answers reads at all

bool AnyWritten(const std::uint8_t* p, std::int32_t nLength) {
  return std::any_of(p, p + nLength, [](std::uint8_t b) { return b != ERASED; });
}
}  // namespace

void CUpdateSession::BeginEvidence() {
  m_nDoubts = 0;
  m_bReadsAnswered = false;
  m_bNoReads = false;
  m_watchWords.clear();
  m_nEvidenceSerial = 0;
  m_bReadSizeProbed = false;  // the device may have changed since the last update
  m_nReadSize = 0;
}

void CUpdateSession::Doubt() {
  ++m_nDoubts;
  m_report.Change([](OperationReport& r) { ++r.nDoubts; });
}

bool CUpdateSession::InDoubt() const { return m_bWholeContent || m_nDoubts > 0 || UnaccountedAnswers() > 0; }

std::uint32_t CUpdateSession::NextEvidenceLength() {
  std::uint32_t nStep = 0;
  std::uint32_t nLengths = 0;
  ReadLengths(EVIDENCE_READ_SIZE, nStep, nLengths);
  return EVIDENCE_READ_SIZE - nStep * (m_nEvidenceSerial++ % nLengths);
}

std::int32_t CUpdateSession::ReadEvidence(std::uint32_t nAddress, std::uint32_t nLength) {
  if (m_bNoReads) return READ_TIMED_OUT;
  const bool bFirst = !m_bReadsAnswered;
  const int nAttempts = bFirst ? FIRST_READ_ATTEMPTS : EVIDENCE_READ_ATTEMPTS;
  std::int32_t nResult = READ_TIMED_OUT;
  bool bReadReplyCame = false;
  for (int nAttempt = 0; nAttempt < nAttempts; ++nAttempt) {
    nResult = ReadFlash(nAddress, nLength, bFirst ? m_timing.probeReadWait : m_timing.proofReadWait);
    if (nResult == REPLY_OK) {
      m_bReadsAnswered = true;
      return nResult;
    }
    if (nResult == REPLY_CANCELLED || DeviceLost()) return nResult;
    // A read reply that came damaged (its CRC or its length wrong) shows that the device does
    // answer reads: doubt, also on the first read. Once reads are known to be answered, a read
    // that times out or takes a status answer means that answers have gone astray.
    const bool bDamagedReply = nResult != READ_TIMED_OUT && m_lastAnswer.nKind == REPLY_KIND_READ;
    bReadReplyCame = bReadReplyCame || bDamagedReply;
    if (!bFirst || bDamagedReply) Doubt();
    Pause(m_timing.retryPause);
  }
  // The first read of the update is not answered: the device answers no read in its update mode.
  // One whose replies only came damaged does answer reads: its evidence is in doubt (above), and
  // the whole content will be compared, never taken on its answers alone.
  if (bFirst) {
    if (bReadReplyCame)
      m_bReadsAnswered = true;
    else
      m_bNoReads = true;
  }
  return nResult;
}

void CUpdateSession::WatchBeforeErase(std::uint32_t nAddress, std::int32_t nLength) {
  m_watchWords.clear();
  const std::uint32_t nMiddle = (static_cast<std::uint32_t>(nLength) / 2) & ~(EVIDENCE_READ_SIZE - 1);
  for (const std::uint32_t nOffset : {0u, nMiddle}) {
    const std::uint32_t nRead = NextEvidenceLength();
    if (ReadEvidence(nAddress + nOffset, nRead) != REPLY_OK) return;
    if (AnyWritten(m_ReadBuffer.data(), static_cast<std::int32_t>(nRead))) {
      m_watchWords.push_back(nAddress + nOffset);
    }
  }
}

int CUpdateSession::ProveErased(std::uint32_t nAddress, std::int32_t nLength) {
  if (m_bNoReads) return 0;
  // The watched words, and the region's last bytes: every one must read erased now.
  std::vector<std::uint32_t> addresses = m_watchWords;
  addresses.push_back(nAddress + static_cast<std::uint32_t>(nLength) - EVIDENCE_READ_SIZE);
  for (const std::uint32_t nAt : addresses) {
    const std::uint32_t nRead = NextEvidenceLength();
    const std::int32_t nResult = ReadEvidence(nAt, nRead);
    if (nResult == REPLY_CANCELLED || IsClosing()) return -1;
    if (nResult != REPLY_OK) {
      Doubt();  // the erase can't be proven: the whole content will be compared
      return 0;
    }
    if (AnyWritten(m_ReadBuffer.data(), static_cast<std::int32_t>(nRead))) {
      // The device answered the erase, but the flash is not erased: the erase failed.
      return Fail(IDS_TRANSFER_ERROR);
    }
  }
  // No watched word held anything before the erase: that it reads erased now proves nothing.
  if (m_watchWords.empty()) Doubt();
  return 0;
}

int CUpdateSession::ProveEveryBlock(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal) {
  SetPhase(OperationPhase::Prove);
  const std::int32_t nBlocks = (nTotal + PROGRAM_BLOCK_SIZE - 1) / PROGRAM_BLOCK_SIZE;
  auto blockEnd = [&](std::int32_t nBlock) { return std::min((nBlock + 1) * PROGRAM_BLOCK_SIZE, nTotal); };
  auto needsEvidence = [&](std::int32_t nBlock) {
    const std::int32_t nStart = nBlock * PROGRAM_BLOCK_SIZE;
    return AnyWritten(pImage + nStart, blockEnd(nBlock) - nStart);
  };
  m_report.Change([nTotal](OperationReport& r) {
    r.nProveDone = 0;
    r.nProveTotal = nTotal;
  });

  for (std::int32_t nBlock = 0; nBlock < nBlocks;) {
    if (!needsEvidence(nBlock)) {
      ++nBlock;
      continue;
    }
    const auto nRead = static_cast<std::int32_t>(NextEvidenceLength());
    // Across the boundary to the next block where both sides hold written bytes: proves both.
    const std::int32_t nBoundary = blockEnd(nBlock);
    const std::int32_t nBefore = std::max<std::int32_t>(1, nRead / 2);
    std::int32_t nOffset = nBoundary - nBefore;
    std::int32_t nCovered = 1;
    if (nBlock + 1 < nBlocks && nBoundary + (nRead - nBefore) <= nTotal && AnyWritten(pImage + nOffset, nBefore) &&
        AnyWritten(pImage + nBoundary, nRead - nBefore)) {
      nCovered = 2;
    } else {
      // Otherwise at the block's first written byte.
      nOffset = nBlock * PROGRAM_BLOCK_SIZE;
      while (pImage[nOffset] == ERASED) ++nOffset;
      nOffset = std::min(nOffset, nTotal - nRead);
    }
    const std::int32_t nResult = ReadEvidence(nAddress + static_cast<std::uint32_t>(nOffset),
                                              static_cast<std::uint32_t>(nRead));
    if (nResult == REPLY_CANCELLED || IsClosing()) return -1;
    if (nResult != REPLY_OK) return 1;  // doubt was raised by the reads that failed
    if (!std::equal(pImage + nOffset, pImage + nOffset + nRead, m_ReadBuffer.begin())) {
      Doubt();  // a block is not what it was acknowledged to be
      return 1;
    }
    nBlock += nCovered;
    const std::int32_t nDone = std::min(nBlock * PROGRAM_BLOCK_SIZE, nTotal);
    m_report.Note([nDone](OperationReport& r) { r.nProveDone = nDone; });
  }
  return 0;
}

int CUpdateSession::ProveWritten(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal) {
  // Answers that came twice, late or out of place show up by the end of the settle at the latest:
  // an answer taken for the wrong block leaves one answer over at the end of the stream (unless a
  // lost one cancels it: that is why the flash itself is read). The block evidence is read while
  // the stream settles: a late block answer meets a read's wait as an answer of another kind, a
  // late status is taken by a read's wait as no data; both are doubt.
  const auto settled = std::chrono::steady_clock::now() + m_timing.settleWait;
  int nBlocksResult = 1;
  if (!InDoubt() && !m_bNoReads) {
    nBlocksResult = ProveEveryBlock(pImage, nAddress, nTotal);
    if (nBlocksResult == -1) return -1;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - std::chrono::steady_clock::now());
  if (left.count() > 0) Pause(left);
  if (IsClosing()) return -1;
  if (nBlocksResult == 0 && !InDoubt()) {
    m_report.Change([](OperationReport& r) { r.evidence = FlashEvidence::EveryBlock; });
    return 0;
  }
  if (!InDoubt() && m_bNoReads) {
    m_report.Change([](OperationReport& r) { r.evidence = FlashEvidence::NotReadBack; });
    return 0;
  }
  // In doubt: compare the whole content, writing again what differs. A device that answers no
  // read can't be proven.
  if (m_bNoReads) {
    EndUnconfirmed();
    return -1;
  }
  return ProveRegion(pImage, nAddress, nTotal, true);
}
