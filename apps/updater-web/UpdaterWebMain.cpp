// The updater as a web page. The page has been granted Web MIDI with SysEx and has handed over the
// firmware images it fetched and checked before this runs; main runs in a pthread of its own (the
// program's UI thread), the browser's main thread only draws and talks to the browser.
#include <emscripten/emscripten.h>

#include "app/CTarnUpdatorApp.h"
#include "platform/web/WebDialogHost.h"
#include "platform/web/WebImageStore.h"
#include "platform/web/WebLockClaim.h"
#include "platform/web/WebMidiServices.h"

int main() {
  {
    CWebLockClaim claim;
    CWebDialogHost host;
    CWebMidiServices midi;
    CWebImageStore images;
    CTarnUpdatorApp theApp(claim, host, midi, images);
    theApp.InitInstance();
  }
  // The window has closed and every thread of the program has ended.
  MAIN_THREAD_EM_ASM({ UpdaterPage.programEnded(); });
  return 0;
}
