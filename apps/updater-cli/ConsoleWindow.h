// The console host of the window logic: the window without a display (platform/headless), with
// what a console has not: no system menu and no about box. updater-cli reads what the window
// shows and renders it; every message box is answered at once with OK (the box is the outcome the
// CLI reports). A click reaches the logic whatever the button's state, as a console has no
// greyed-out buttons. The thread that owns the window (the CLI's main thread) plays the GUI
// thread: it opens the window, clicks, and destroys it.
//
// The CLI stops an update after the block under way with a hold (see CHeadlessWindow): the worker
// is held where it reports an acknowledged block, the owner destroys the window (the logic's
// cancel), and the worker, released, finds the window closing and ends.
#pragma once

#include "platform/headless/HeadlessWindow.h"

using ConsoleBox = WindowBox;

class CConsoleWindow final : public CHeadlessWindow {
 public:
  CConsoleWindow();

  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override;
  int RunModal(int nTemplateId, DialogHandler& handler) override;
};
