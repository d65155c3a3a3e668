// The worker behind "Version Check": identify the device, read the version tag of each flash
// area and report it beside the version of the image the program carries for that area (the text
// shown is VersionReportText, update/OperationReport.h).
#include <cstring>

#include "update/UpdateSession.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "device/FlashMap.h"
#include "device/ImageTag.h"

namespace {
constexpr std::size_t DEVICE_VERSION_SIZE = 7;
constexpr std::size_t IMAGE_VERSION_SIZE = 5;
constexpr const char* NO_IMAGE_VERSION = "    ";
constexpr const char* ERASED_TEXT = "Erased";
constexpr std::uint8_t ERASED_BYTE = 0xFF;
}  // namespace

void CUpdateSession::VersionCheckThreadProc(CUpdateSession* pDlg) {
  CUpdateSession& dlg = *pDlg;

  if (dlg.IdentifyDevice(false) == -1) return;

  dlg.SetPhase(OperationPhase::Read);
  char device[AREA_COUNT][DEVICE_VERSION_SIZE] = {};
  char image[AREA_COUNT][IMAGE_VERSION_SIZE] = {};
  for (int nArea = 0; nArea < AREA_COUNT; ++nArea) {
    if (dlg.ReadDeviceVersion(nArea, device[nArea]) == -1) return;
    if (dlg.GetImageVersion(nArea, image[nArea]) == -1) {
      // A carried image that is missing: nothing to show beside the device's tags, and the
      // window must not stay busy.
      dlg.FinishOperation();
      return;
    }
  }

  OperationReport report;
  dlg.m_report.Change([&](OperationReport& r) {
    for (int nArea = 0; nArea < AREA_COUNT; ++nArea) {
      std::memcpy(r.szDeviceTag[nArea], device[nArea], DEVICE_VERSION_SIZE);
      std::memcpy(r.szImageTag[nArea], image[nArea], IMAGE_VERSION_SIZE);
    }
    r.bTagsRead = true;
    r.bCompleted = true;
    report = r;
  });
  dlg.m_view.VersionsRead(report);
  dlg.FinishOperation();
}

int CUpdateSession::ReadDeviceVersion(int nArea, char* szText) {
  if (nArea < 0 || nArea >= AREA_COUNT) return -1;
  m_nReadTotal = 0;
  ExpectReply(REPLY_KIND_READ | REPLY_KIND_STATUS);
  SendReadMemory(g_FlashAreas[static_cast<std::size_t>(nArea)].nTagAddress, VERSION_TAG_SIZE);
  if (!WaitReply(m_timing.commandWait)) {
    return Fail(IDS_TIMEOUT6);
  }
  const std::int32_t nCode = ReplyCode();
  if (nCode == REPLY_CANCELLED) return -1;
  // An answer that brought fewer than the four bytes asked for is a failed read too: the buffer
  // would still hold an earlier area's tag.
  if (nCode != REPLY_OK || m_nReadTotal < static_cast<std::int32_t>(VERSION_TAG_SIZE)) {
    return Fail(IDS_ILLEGAL_DEVICE);
  }
  if (m_ReadBuffer[0] == ERASED_BYTE) {
    std::strcpy(szText, ERASED_TEXT);
  } else {
    std::memcpy(szText, m_ReadBuffer.data(), VERSION_TAG_SIZE);
    szText[VERSION_TAG_SIZE] = '\0';
  }
  return 0;
}

int CUpdateSession::GetImageVersion(int nArea, char* szText) {
  if (nArea < 0 || nArea >= AREA_COUNT) return -1;
  const int nImageId = g_FlashAreas[static_cast<std::size_t>(nArea)].nImageId;
  bool bCarried = false;
  for (const RegionEntry& row : g_RegionTable) bCarried = bCarried || row.nImageId == nImageId;
  if (!bCarried) {
    std::strcpy(szText, NO_IMAGE_VERSION);
    return 0;
  }
  const auto bytes = m_images.Find(nImageId);
  if (!bytes || !ReadImageTag(*bytes, szText)) {
    std::strcpy(szText, NO_IMAGE_VERSION);
    return -1;
  }
  return 0;
}
