// The about box: template 100, whose read-only field shows the program's title.
#pragma once

#include "platform/DialogHost.h"

class CAboutDlg final : public DialogHandler {
 public:
  bool OnInitDialog(DialogWindow& window) override;
};
