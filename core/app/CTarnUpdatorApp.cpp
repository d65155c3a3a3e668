#include "app/CTarnUpdatorApp.h"

#include "app/CTarnUpdatorDlg.h"
#include "res/Resource.h"
#include "res/Strings.h"

std::string InstanceName(int nInstance) {
  return nInstance == 1 ? std::string(INSTANCE_NAME_FIRST) : FormatText(INSTANCE_NAME_FORMAT, nInstance);
}

CTarnUpdatorApp::CTarnUpdatorApp(NamedClaim& claim, DialogHost& host, MidiServices& midi, const ImageStore& images,
                                 const TimingTable& timing)
    : m_claim(claim), m_host(host), m_midi(midi), m_images(images), m_timing(timing) {}

int CTarnUpdatorApp::ClaimInstanceNumber() {
  // The lowest number whose name nobody holds; a name that can't be created at all (held by
  // another kind of object) is skipped like a taken one.
  for (int n = 1; n <= MAX_INSTANCES; ++n) {
    if (m_claim.Claim(InstanceName(n)) == NamedClaim::CLAIM_CREATED) {
      m_nInstance = n;
      return n;
    }
  }
  return 0;
}

bool CTarnUpdatorApp::InitInstance() {
  if (ClaimInstanceNumber() == 0) {
    m_host.MessageBox(FormatText(REFUSAL_FORMAT, MAX_INSTANCES), REFUSAL_CAPTION, MB_OK | MB_ICONWARNING);
    return false;
  }
  CTarnUpdatorDlg dlg(m_midi, m_images, m_timing, m_nInstance);
  dlg.RequestSupportReport(m_supportReport);
  m_host.DoModal(IDD_TARNUPDATOR_DIALOG, dlg);
  return false;
}
