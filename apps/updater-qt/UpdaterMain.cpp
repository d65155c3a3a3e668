// The program `Updater` on Linux: the Qt window host, the Linux MIDI backend, the per-user
// instance claim and the firmware images embedded in the executable. It takes no options and
// keeps no settings or logs; only when the user's environment names a file (UPDATER_REPORT), it
// writes the report to support there after every operation.
#include <QApplication>

#include <cstdio>

#include "app/CTarnUpdatorApp.h"
#include "platform/linux/ProgramMidi.h"
#include "platform/posix/EmbeddedImageStore.h"
#include "platform/posix/SocketClaim.h"
#include "platform/qt/ProgramIcon.h"
#include "platform/qt/QtDialogHost.h"
#include "report/SupportReport.h"

int main(int argc, char* argv[]) {
  // Qt sees the program's name only, so that no argument changes what the program does.
  static char szFallbackName[] = "Updater";
  char* args[] = {argc > 0 ? argv[0] : szFallbackName, nullptr};
  int nArgs = 1;
  QApplication app(nArgs, args);
  QApplication::setWindowIcon(MakeProgramIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral(UPDATER_DESKTOP_ID));

  CSocketClaim claim;
  CQtDialogHost host;
  auto pMidi = OpenProgramMidi();  // no MIDI system: no devices, not an error
  CEmbeddedImageStore images;
  // The report to support: traced only when asked for.
  const auto reportPath = SupportReportPathFromEnvironment();
  CTraceLog trace;
  CTracingMidiServices tracing(*pMidi, trace.Sink());
  CTarnUpdatorApp theApp(claim, host, reportPath ? static_cast<MidiServices&>(tracing) : *pMidi, images);
  if (reportPath)
    theApp.RequestSupportReport({*reportPath, &trace, [path = *reportPath](const std::string& reason) {
                                   std::fprintf(stderr, "Updater: the report %s was not written: %s\n", path.c_str(),
                                                reason.c_str());
                                 }});
  theApp.InitInstance();
  return 0;
}
