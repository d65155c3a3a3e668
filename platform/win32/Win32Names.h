// Include right after <windows.h> (and <commctrl.h>) in a file that also includes the platform
// interfaces: it drops the windows.h macros whose names those interfaces declare themselves
// (IDOK, MB_ICONERROR, WS_VISIBLE, ... with the same values) and the A/W macros that would rename
// the interfaces' own operations (MessageBox, LoadString). Call the wide API functions by their
// full names (::MessageBoxW, ::LoadStringW) in such a file.
#pragma once

#undef IDOK
#undef IDCANCEL
#undef MB_OK
#undef MB_ICONERROR
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
#undef MB_ICONMASK
#undef SC_CLOSE
#undef WS_VISIBLE
#undef WS_DISABLED
#undef WS_TABSTOP
#undef WS_GROUP
#undef BS_DEFPUSHBUTTON
#undef ES_MULTILINE
#undef ES_AUTOHSCROLL
#undef ES_READONLY
#undef ES_WANTRETURN
#undef WS_EX_APPWINDOW
#undef MessageBox
#undef LoadString
