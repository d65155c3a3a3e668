#include "update/UpdateSession.h"

#include "device/FlashMap.h"
#include "protocol/Codec.h"
#include "res/ImageDigests.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {
constexpr int IDENTITY_ATTEMPTS = 3;
}

CUpdateSession::CUpdateSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance)
    : CDeviceLink(midi, timing), m_images(images), m_timing(timing), m_nInstance(nInstance) {}

void CUpdateSession::FinishOperation() {
  m_pWindow->EnableItem(IDOK, true);
  m_pWindow->EnableItem(IDC_RESCAN, true);
  m_bBusy = 0;
}

void CUpdateSession::EnableExecute(std::uint8_t bEnable) { m_pWindow->EnableItem(IDOK, bEnable != 0); }

void CUpdateSession::ResetProgressDisplay() {
  m_pWindow->SetItemText(IDC_REGION, "");
  m_pWindow->SetItemText(IDC_STATUS, "");
  m_pWindow->SetProgressPos(0);
}

void CUpdateSession::ErrorBox(int nStringId) {
  m_report.Change([nStringId](OperationReport& r) { r.nBoxStringId = nStringId; });
  m_pWindow->MessageBox(LoadString(nStringId), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
}

void CUpdateSession::Pause(std::chrono::milliseconds duration) {
  // Once the device is gone, nothing is waited for: what follows a pause fails at once anyway.
  if (DeviceLost()) return;
  m_closing.Wait(duration);
}

void CUpdateSession::ExpectReply(std::uint32_t nKinds, std::uint32_t nReadLength) {
  m_replyLedger.Expect(nKinds, nReadLength);
}

bool CUpdateSession::WaitReply(std::chrono::milliseconds timeout) {
  // The closing flag is set before the ledger is cancelled, so checking it first means a closing
  // window is never taken for a time-out.
  if (IsClosing()) return true;
  return m_replyLedger.Wait(
             timeout, &m_lastAnswer, [this] { return CheckDeviceListed(); }, m_timing.presenceCheck) !=
         CReplyLedger::WaitResult::TimedOut;
}

std::int32_t CUpdateSession::ReplyCode() const {
  // Queued messages the receive thread still dispatches can't turn a cancel into a result.
  return IsClosing() || m_replyLedger.Cancelled() ? REPLY_CANCELLED : m_lastAnswer.nCode;
}

int CUpdateSession::IdentifyDevice(bool bResetDisplay) {
  const auto fail = [&](int nStringId) {
    ErrorBox(nStringId);
    if (bResetDisplay) ResetProgressDisplay();
    FinishOperation();
    return -1;
  };
  for (int nAttempt = 1;; ++nAttempt) {
    // An identity reply answers, and so does a status with an error code (the device refusing);
    // a status 0 carries no model: it is an answer left over from before, counted by the ledger.
    ExpectReply(REPLY_KIND_IDENTITY | REPLY_KIND_REFUSAL);
    const bool bSent = SendIdentityRequest() == 0;
    if (!bSent && !DeviceLost()) {
      if (IsClosing()) return -1;  // the send was called back by the window's closing
      // The buttons come back, so the user can try again (or rescan) without a restart.
      return fail(IDS_CANT_OPEN_MIDIOUT);
    }
    // On a link whose device went away the wait ends at once, and so do the attempts left: none
    // of them could be answered.
    if (bSent && WaitReply(m_timing.identityWait)) break;
    if (IsClosing()) return -1;
    if (nAttempt == IDENTITY_ATTEMPTS || DeviceLost()) return fail(IDS_TIMEOUT1);
    Pause(m_timing.identityRetryPause);
  }
  const std::int32_t nCode = ReplyCode();
  if (nCode == REPLY_CANCELLED) return -1;
  if (nCode != REPLY_OK) return fail(IDS_ILLEGAL_DEVICE);
  m_nModelId = m_nDeviceModel.load();
  if (!IsAcceptedModel(m_nModelId)) return fail(IDS_ILLEGAL_DEVICE);
  return 0;
}

bool CUpdateSession::CarriedImagesIntact() const {
  for (const RegionEntry& row : g_RegionTable) {
    if (row.nKind != REGION_PROGRAM) continue;
    const auto image = m_images.Find(row.nImageId);
    if (!image) continue;  // a missing image fails where it is written, as it always did
    bool bKnown = false;
    for (const ImageDigest& digest : CarriedImageDigests()) {
      if (digest.nResourceId != row.nImageId) continue;
      bKnown = digest.nLength == image->size() &&
               digest.nCrc32 == Crc32(image->data(), static_cast<std::uint32_t>(image->size()));
    }
    if (!bKnown) return false;
  }
  return true;
}
