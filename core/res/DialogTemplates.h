// Dialog templates 100 (about box) and 103 (main window) as data: every control's ID, kind, text,
// position, size and style in dialog units. Qt and Win32 hosts build their windows from these.
#pragma once

#include <cstdint>
#include <span>

enum class ControlKind {
  PushButton,   // "BUTTON"
  ComboBox,     // "COMBOBOX", drop-down list
  ProgressBar,  // "msctls_progress32"
  Edit,         // "EDIT"
  StaticText,   // "STATIC", text
  StaticIcon,   // "STATIC", SS_ICON
  StaticImage,  // "STATIC", an image control with no image
};

// Window and control style bits used by the templates.
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_DISABLED = 0x08000000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x00000001;
constexpr std::uint32_t ES_MULTILINE = 0x0004;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr std::uint32_t ES_READONLY = 0x0800;
constexpr std::uint32_t ES_WANTRETURN = 0x1000;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

struct DialogControl {
  int nId;  // -1: no ID (IDC_STATIC)
  ControlKind kind;
  const char* szText;  // button/static text; for StaticIcon the icon's resource number as text
  int x, y, cx, cy;    // dialog units
  std::uint32_t nStyle;
  const char* szClass;  // the platform's window class
};

struct DialogTemplate {
  int nId;
  int x, y, cx, cy;  // dialog units
  std::uint32_t nStyle;
  std::uint32_t nExStyle;
  const char* szCaption;
  const char* szFont;
  int nPointSize;
  std::span<const DialogControl> controls;  // template order = tab order
};

// The template of that number, or nullptr.
const DialogTemplate* FindDialogTemplate(int nId);
