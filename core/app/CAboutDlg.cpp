#include "app/CAboutDlg.h"

#include "res/Resource.h"
#include "res/Strings.h"

bool CAboutDlg::OnInitDialog(DialogWindow& window) {
  // The title never carries an instance number.
  window.SetItemText(IDC_ABOUT_TITLE, ABOUT_TITLE_TEXT);
  return true;
}
