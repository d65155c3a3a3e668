// The application object: claims an instance number from 1 to 20 through named claims, then runs
// the main window until the user closes it.
#pragma once

#include <cstdint>
#include <string>

#include "app/CTarnUpdatorDlg.h"
#include "device/DeviceIdentity.h"
#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/NamedClaim.h"
#include "platform/Timing.h"

// The claim name and window title of instance nInstance.
std::string InstanceName(int nInstance);

class CTarnUpdatorApp {
 public:
  CTarnUpdatorApp(NamedClaim& claim, DialogHost& host, MidiServices& midi, const ImageStore& images,
                  const TimingTable& timing = g_DefaultTiming);

  // Claims the lowest free number and runs the main window, or shows the refusal when all 20 are
  // taken. Always returns false: the process ends afterwards.
  bool InitInstance();
  // Step 3 of the start-up: the number claimed (1..20), or 0 when none could be claimed.
  int ClaimInstanceNumber();
  std::int32_t GetInstanceNumber() const { return m_nInstance; }
  // The main window writes the report to support after every operation (see CTarnUpdatorDlg.h).
  void RequestSupportReport(SupportReportRequest request) { m_supportReport = std::move(request); }

 private:
  NamedClaim& m_claim;
  DialogHost& m_host;
  MidiServices& m_midi;
  const ImageStore& m_images;
  const TimingTable& m_timing;
  std::int32_t m_nInstance = 0;
  SupportReportRequest m_supportReport;
};
