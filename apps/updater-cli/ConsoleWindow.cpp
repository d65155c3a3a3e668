#include "apps/updater-cli/ConsoleWindow.h"

CConsoleWindow::CConsoleWindow() : CHeadlessWindow({.bHistory = false, .bRefuseDisabledClicks = false}) {}

bool CConsoleWindow::AppendSystemMenu(std::uint32_t /*nCommand*/, const std::string& /*text*/) { return false; }

int CConsoleWindow::RunModal(int /*nTemplateId*/, DialogHandler& /*handler*/) { return IDCANCEL; }
