// Updater.exe: the application object on the Windows platform pieces. A GUI-subsystem program;
// the C runtime calls main, and the process ends when the main window has closed. When the user's
// environment names a file (UPDATER_REPORT), it writes the report to support there after every
// operation.
#include "app/CTarnUpdatorApp.h"
#include "platform/win32/ResourceImageStore.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32NamedClaim.h"
#include "platform/win32/WinMMMidiServices.h"
#include "report/SupportReport.h"

int main() {
  CWin32DialogHost host;  // registers the common controls first
  CWin32NamedClaim claim;
  CWinMMMidiServices midi;
  CResourceImageStore images;
  // The report to support: traced only when asked for. A GUI program has no console to say a
  // failure on; the report is simply missing then.
  const auto reportPath = SupportReportPathFromEnvironment();
  CTraceLog trace;
  CTracingMidiServices tracing(midi, trace.Sink());
  CTarnUpdatorApp app(claim, host, reportPath ? static_cast<MidiServices&>(tracing) : midi, images);
  if (reportPath) app.RequestSupportReport({*reportPath, &trace, {}});
  app.InitInstance();
  return 0;
}
