// Resource and control numbers: dialog templates, controls, icon, string table, images.
#pragma once

#include "device/DeviceIdentity.h"

#include "platform/DialogHost.h"  // IDOK, IDCANCEL

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_TARNUPDATOR_DIALOG = 103;
constexpr int IDR_MAINFRAME = 128;  // the program icon

// Controls of the main window (template 103); IDOK (1) is "Execute", IDCANCEL (2) is "Exit".
constexpr int IDC_MIDIIN = 1000;
constexpr int IDC_MIDIOUT = 1001;
constexpr int IDC_PROGRESS = 1002;
constexpr int IDC_STATUS = 1003;
constexpr int IDC_RESCAN = 1004;
constexpr int IDC_PICTURE = 1005;
constexpr int IDC_REGION = 1006;
constexpr int IDC_VERSIONCHECK = 1007;
constexpr int IDC_DEVICE = 1008;
// The about box's title field (template 100) shares its number with the status line.
constexpr int IDC_ABOUT_TITLE = 1003;

// System-menu command of the about entry.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// String table.
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDS_TIMEOUT1 = 102;
constexpr int IDS_TIMEOUT2 = 103;
constexpr int IDS_TIMEOUT3 = 104;
constexpr int IDS_ILLEGAL_DEVICE = 105;
constexpr int IDS_SET_UPDATE_MODE = 106;
constexpr int IDS_TRANSFER_ERROR = 107;
constexpr int IDS_UPDATE_COMPLETED = 108;
constexpr int IDS_IN_PROGRESS = 109;
constexpr int IDS_CANT_OPEN_MIDIIN = 110;
constexpr int IDS_ERROR = 111;
constexpr int IDS_APP_CAPTION = 112;
constexpr int IDS_CANT_OPEN_MIDIOUT = 113;
constexpr int IDS_ERASING = 114;
constexpr int IDS_DATA_TRANSMIT = 115;
constexpr int IDS_ERASING_DETAIL = 116;
constexpr int IDS_TIMEOUT4 = 117;
constexpr int IDS_TIMEOUT5 = 118;
constexpr int IDS_TIMEOUT6 = 119;
constexpr int IDS_CLOSE_APPS = 120;
// Not among the window's original texts: an update whose every block could not be proven in flash.
constexpr int IDS_UPDATE_UNCONFIRMED = 121;
// Not among them either: a carried image that differs from what the build made (nothing is sent).
constexpr int IDS_IMAGE_DAMAGED = 122;

// Firmware images, resource type "BIN" (their numbers: device/DeviceIdentity.h).
constexpr int IDR_IMAGE_BOOT = IMAGE_ID_BOOT;
constexpr int IDR_IMAGE_MAIN = IMAGE_ID_MAIN;
constexpr int IDR_IMAGE_UPDATER = IMAGE_ID_UPDATER;
constexpr int IDR_IMAGE_SPARE = IMAGE_ID_SPARE;
