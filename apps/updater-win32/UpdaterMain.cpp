// Updater.exe: the application object on the Windows platform pieces. A GUI-subsystem program;
// the C runtime calls main, and the process ends when the main window has closed.
#include "app/CTarnUpdatorApp.h"
#include "platform/win32/ResourceImageStore.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32NamedClaim.h"
#include "platform/win32/WinMMMidiServices.h"

int main() {
  CWin32DialogHost host;  // registers the common controls first
  CWin32NamedClaim claim;
  CWinMMMidiServices midi;
  CResourceImageStore images;
  CTarnUpdatorApp app(claim, host, midi, images);
  app.InitInstance();
  return 0;
}
