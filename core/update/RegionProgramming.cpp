// Erasing and programming the regions of g_RegionTable, with their progress told to the view and
// bounded retries. Runs on the update worker only.
#include "update/UpdateSession.h"
#include "res/Resource.h"
#include "device/FlashMap.h"
#include "update/Programming.h"

#include <algorithm>

namespace {
constexpr std::int32_t ERASE_TAIL_SIZE = 4096;
constexpr int ERASE_FAILURES_TOLERATED = 6;  // error answers to one erase; the seventh ends it
}  // namespace

int CUpdateSession::UpdateRegions() {
  const int nRows = static_cast<int>(g_RegionTable.size());
  for (int nRow = 0; nRow < nRows; ++nRow) {
    const RegionEntry& row = g_RegionTable[static_cast<std::size_t>(nRow)];
    m_view.RegionBegins(nRow + 1, nRows);
    SetPhase(row.nKind == REGION_PROGRAM ? OperationPhase::Write : OperationPhase::Erase);
    if (IsClosing()) return -1;  // stopped as the region began
    int nResult = 0;
    if (row.nKind == REGION_ERASE)
      nResult = EraseRegion(row.nAddress, row.nSize);
    else if (row.nKind == REGION_PROGRAM)
      nResult = ProgramRegion(row.nAddress, row.nSize, row.nImageId);
    if (nResult == -1) return -1;
  }
  return 0;
}

int CUpdateSession::EraseRegion(std::int32_t nAddress, std::int32_t nLength) {
  m_view.EraseProgress(EraseStep::Begin);
  // First the region's last 4096 bytes (which hold the area's version tag), then all of it.
  const std::int32_t commands[2][2] = {{nAddress + nLength - ERASE_TAIL_SIZE, ERASE_TAIL_SIZE}, {nAddress, nLength}};
  WatchBeforeErase(static_cast<std::uint32_t>(nAddress), nLength);
  if (IsClosing()) return -1;
  for (const auto& command : commands) {
    ExpectReply(REPLY_KIND_STATUS);
    SendEraseRange(m_nModelId, static_cast<std::uint32_t>(command[0]), static_cast<std::uint32_t>(command[1]));
    int nFailures = 0;
    for (;;) {
      m_view.EraseProgress(EraseStep::Waiting);
      if (!WaitReply(m_timing.commandWait)) {
        return Fail(IDS_TIMEOUT3);  // an erase time-out is never retried
      }
      const std::int32_t nCode = ReplyCode();
      if (nCode == REPLY_OK) {
        m_view.EraseProgress(EraseStep::Answered);
        break;
      }
      if (nCode == REPLY_CANCELLED) return -1;
      if (++nFailures > ERASE_FAILURES_TOLERATED) {
        return Fail(IDS_TRANSFER_ERROR);
      }
      // Wait for another answer; the command is not sent again, so the same command's next
      // answer is expected from now on (it may come during the pause).
      ExpectReply(REPLY_KIND_STATUS);
      Pause(m_timing.retryPause);
    }
  }
  // An answer says nothing of which command it belongs to: the flash must show the erase.
  return ProveErased(static_cast<std::uint32_t>(nAddress), nLength);
}

int CUpdateSession::ProgramRegion(std::int32_t nAddress, std::int32_t nLength, std::int32_t nImageId) {
  const auto image = m_images.Find(nImageId);
  const std::int32_t nImageLength = image ? static_cast<std::int32_t>(image->size()) : 0;
  const std::int32_t nTotal = nLength == 0 ? nImageLength : nLength;
  // The region table only names images the program carries, at most as long as the image; an
  // image that is missing or shorter would mean writing bytes that don't exist, so it fails.
  if (!image || nTotal > nImageLength || nTotal <= 0) {
    return Fail(IDS_TRANSFER_ERROR);
  }
  const std::uint8_t* pImage = image->data();
  m_report.Change([nTotal](OperationReport& r) {
    r.nBytesAcked = 0;
    r.nBytesTotal = nTotal;
  });
  m_view.WriteBegins(nTotal);

  for (std::int32_t nOffset = 0; nOffset < nTotal;) {
    const std::int32_t nBlock = std::min(PROGRAM_BLOCK_SIZE, nTotal - nOffset);
    if (ProgramBlock(pImage + nOffset, static_cast<std::uint32_t>(nAddress + nOffset), nBlock, nOffset, nTotal) == -1)
      return -1;
    nOffset += nBlock;
    m_report.Note([nOffset](OperationReport& r) { r.nBytesAcked = nOffset; });
    m_view.BytesAcknowledged(nOffset);
    if (StopAfterBlock()) return -1;
  }
  // Every block has its answer; ProveWritten reads the flash, and lets the stream settle.
  return ProveWritten(pImage, static_cast<std::uint32_t>(nAddress), nTotal);
}

int CUpdateSession::UnaccountedAnswers() const {
  // Identity replies and read replies can't be taken for an answer to an erase or a block.
  return m_replyLedger.AnomaliesOfKinds(REPLY_KIND_STATUS | REPLY_KIND_BLOCK);
}

int CUpdateSession::ProgramBlock(const std::uint8_t* pData, std::uint32_t nAddress, std::int32_t nLength,
                                 std::int32_t nOffset, std::int32_t nTotal) {
  int nFailures = 0;
  for (;;) {
    ExpectReply(REPLY_KIND_BLOCK | REPLY_KIND_STATUS);
    const bool bSent = SendWriteBlock(m_nModelId, pData, nAddress, nLength) == 0;
    m_view.BlockSending(nOffset, nTotal);
    if (!bSent) {
      m_replyLedger.Abandon();     // no answer can come to a block that did not go out
      if (IsClosing()) return -1;  // the send was called back by the window's closing
    }
    // A block that did not go out counts as a time-out at once. On a link whose device went away
    // no resend can be answered: the time-out ends the update at once.
    if (!bSent || !WaitReply(m_timing.blockWait)) {
      // Its answer may still come, and be taken for another block's.
      if (bSent && !IsClosing()) Doubt();
      if (++nFailures > PROGRAM_FAILURES_TOLERATED || DeviceLost()) {
        return Fail(IDS_TIMEOUT4);
      }
      Pause(m_timing.retryPause);
      continue;
    }
    const std::int32_t nCode = ReplyCode();
    if (nCode == REPLY_OK) return 0;
    if (nCode == REPLY_CANCELLED) return -1;
    if (++nFailures > PROGRAM_FAILURES_TOLERATED) {
      return Fail(IDS_TRANSFER_ERROR);
    }
    Pause(m_timing.retryPause);
  }
}
