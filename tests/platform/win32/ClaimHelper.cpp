// A copy of the program's start-up claim, for the tests: claims the lowest free instance number
// exactly as the application object does, prints it ("0" when none was free), and then holds it
// until its standard input closes or it is killed.
#include <cstdio>

#include "app/CTarnUpdatorApp.h"
#include "platform/win32/ResourceImageStore.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32NamedClaim.h"
#include "platform/win32/WinMMMidiServices.h"

int main() {
  CWin32NamedClaim claim;
  CWin32DialogHost host;
  CWinMMMidiServices midi;
  CResourceImageStore images;
  CTarnUpdatorApp app(claim, host, midi, images);
  std::printf("%d\n", app.ClaimInstanceNumber());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
