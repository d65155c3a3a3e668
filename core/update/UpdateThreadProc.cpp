// The worker behind "Execute": identify the device, start the update, erase and write the regions,
// finish the update and report the outcome.
#include "update/UpdateSession.h"
#include "res/Resource.h"
#include "device/FlashMap.h"

void CUpdateSession::UpdateThreadProc(CUpdateSession* pDlg) {
  CUpdateSession& dlg = *pDlg;
  const TimingTable& timing = dlg.m_timing;

  dlg.m_view.RegionBegins(0, static_cast<int>(g_RegionTable.size()));
  dlg.BeginEvidence();
  // A damaged download or a patched program must never reach the flash: nothing is sent.
  if (!dlg.CarriedImagesIntact()) {
    dlg.Fail(IDS_IMAGE_DAMAGED, true);
    return;
  }

  if (dlg.IdentifyDevice(true) == -1) return;
  // From now on the host's own identity reply names this model.
  dlg.SetIdentityReplyModel(dlg.m_nModelId);

  dlg.SetPhase(OperationPhase::Start);
  dlg.ExpectReply(REPLY_KIND_STATUS);
  dlg.SendStartUpdate();
  dlg.m_view.StatusChanged(IDS_ERASING);
  if (!dlg.WaitReply(timing.commandWait)) {
    dlg.Fail(IDS_TIMEOUT2, true);
    return;
  }
  std::int32_t nCode = dlg.ReplyCode();
  if (nCode == REPLY_CANCELLED) return;
  dlg.m_view.StatusChanged(0);
  if (nCode != REPLY_OK) {
    dlg.Fail(nCode == REPLY_NOT_UPDATE_MODE ? IDS_SET_UPDATE_MODE : IDS_TRANSFER_ERROR, true);
    return;
  }

  dlg.Pause(timing.startPause);

  if (dlg.UpdateRegions() == -1) return;

  // Answers that show up only from now on were not part of what the regions proved.
  const int nUnaccountedBefore = dlg.UnaccountedAnswers();
  const int nRefusalsBefore = dlg.m_replyLedger.AnomalousRefusals();
  // Only a StatusMessage answers FinishUpdate: a block acknowledgement that comes late is not it.
  dlg.SetPhase(OperationPhase::Finish);
  dlg.ExpectReply(REPLY_KIND_STATUS);
  dlg.SendFinishUpdate();
  if (!dlg.WaitReply(timing.commandWait)) {
    dlg.Fail(IDS_TIMEOUT5);
    return;
  }
  nCode = dlg.ReplyCode();
  if (nCode == REPLY_CANCELLED) return;
  // The answer taken may be a status that came late for something else, with the device's own
  // verdict just behind it or still on its way: a second status up to the end of the settle is
  // that verdict (or the stray), and an error code in any of them is no completed update.
  if (nCode == REPLY_OK) {
    dlg.ExpectReply(REPLY_KIND_STATUS);
    if (dlg.WaitReply(timing.finishSettleWait)) nCode = dlg.ReplyCode();
    if (nCode == REPLY_CANCELLED) return;
  }
  if (nCode != REPLY_OK || dlg.m_replyLedger.AnomalousRefusals() != nRefusalsBefore) {
    // The device did not confirm the end of the update: that is not a completed update.
    dlg.Fail(IDS_TRANSFER_ERROR);
    return;
  }

  // An answer left over after the regions had settled: a block may have been taken as written
  // that was not, and the update can no longer write it. Read back what was written.
  if (dlg.UnaccountedAnswers() != nUnaccountedBefore && dlg.ProveProgrammedRows() == -1) return;

  dlg.m_report.Change([](OperationReport& r) { r.bCompleted = true; });
  dlg.m_view.StatusChanged(IDS_UPDATE_COMPLETED);
  dlg.FinishOperation(true);
}
