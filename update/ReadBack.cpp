// Reading flash back from the device, and checking a programmed region against its image.
//
// Block answers carry no address. When a block's wait has timed out, its answer may still come
// and be taken for a later block's, and from then on the answers may run one behind the blocks:
// a rejected block could be taken as written. So the blocks from the first uncertain one on are
// read back (ReadMemoryReply is a kind of answer of its own and carries its data with a CRC) and
// written again where they differ, before the update may go on to FinishUpdate.
#include <cstring>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "update/Programming.h"

std::int32_t CTarnUpdatorDlg::ReadFlash(std::uint32_t nAddress, std::uint32_t nLength,
                                        std::chrono::milliseconds waitPerReply) {
  g_nReadTotal = 0;
  ExpectReply(REPLY_KIND_READ | REPLY_KIND_STATUS);
  if (SendReadMemory(nAddress, nLength) != 0) return IsClosing() ? REPLY_CANCELLED : READ_TIMED_OUT;
  for (;;) {
    if (!WaitReply(waitPerReply)) return READ_TIMED_OUT;
    const std::int32_t nCode = ReplyCode();
    if (nCode != REPLY_OK) return nCode;
    // A StatusMessage with code 0 brings no data: keep waiting for the read's own replies.
    if (g_nReadTotal >= static_cast<std::int32_t>(nLength)) return REPLY_OK;
  }
}

int CTarnUpdatorDlg::CompareBlock(const std::uint8_t* pExpected, std::uint32_t nAddress, std::int32_t nLength) {
  // Reads fail and are retried under the same rule as writes: 31 failures in a row tolerated.
  int nFailures = 0;
  for (;;) {
    const std::int32_t nResult = ReadFlash(nAddress, static_cast<std::uint32_t>(nLength), m_timing.blockWait);
    if (nResult == REPLY_OK) return std::memcmp(g_ReadBuffer, pExpected, static_cast<std::size_t>(nLength)) == 0 ? 0 : 1;
    if (nResult == REPLY_CANCELLED) return -1;
    if (nFailures++ > PROGRAM_MAX_TOLERATED) {
      ErrorBox(nResult == READ_TIMED_OUT ? IDS_TIMEOUT4 : IDS_TRANSFER_ERROR);
      FinishOperation();
      return -1;
    }
    Pause(m_timing.retryPause);
  }
}

int CTarnUpdatorDlg::VerifyRegion(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nFrom,
                                  std::int32_t nTotal) {
  std::vector<std::int32_t> offsets;
  for (std::int32_t nOffset = nFrom - nFrom % PROGRAM_BLOCK_SIZE; nOffset < nTotal; nOffset += PROGRAM_BLOCK_SIZE)
    offsets.push_back(nOffset);
  for (int nRound = 0;; ++nRound) {
    std::vector<std::int32_t> differing;
    for (const std::int32_t nOffset : offsets) {
      const std::int32_t nBlock = std::min(PROGRAM_BLOCK_SIZE, nTotal - nOffset);
      const int nResult = CompareBlock(pImage + nOffset, nAddress + static_cast<std::uint32_t>(nOffset), nBlock);
      if (nResult == -1) return -1;
      if (nResult == 1) differing.push_back(nOffset);
    }
    if (differing.empty()) return 0;
    // A block that still differs after being written again is not what the device holds: the
    // update has failed, and a new one starts with a full erase.
    if (nRound == VERIFY_MAX_ROUNDS) {
      ErrorBox(IDS_TRANSFER_ERROR);
      FinishOperation();
      return -1;
    }
    std::int32_t nUncertainFrom = nTotal;  // every block written here is read back again anyway
    for (const std::int32_t nOffset : differing) {
      const std::int32_t nBlock = std::min(PROGRAM_BLOCK_SIZE, nTotal - nOffset);
      if (ProgramBlock(pImage + nOffset, nAddress + static_cast<std::uint32_t>(nOffset), nBlock, nOffset, nTotal,
                       nUncertainFrom) == -1)
        return -1;
    }
    offsets = std::move(differing);
  }
}
