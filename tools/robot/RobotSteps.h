// The robots' step files: the Qt robot (RobotPlugin.cpp, inside the Linux program) and the Windows
// one (tests/platform/win32/Win32Robot.cpp, beside Updater.exe) read the same language and print the same
// lines, so one script drives the window on either platform.
//
// Steps, one a line ('#' starts a comment line; arguments after the first " | "):
//   timeout SECONDS           time allowed for each following step (default 60)
//   wait-box CAPTION [| TEXT] a message box with this caption (and a text containing TEXT) is open
//   enter                     presses Enter in the open box
//   ok                        clicks the open box's OK button
//   wait-text NAME | TEXT     control NAME of the main window shows a text containing TEXT
//   wait-enabled NAME         control NAME is enabled
//   wait-disabled NAME        control NAME is disabled
//   title | TEXT              the main window's title is TEXT
//   click NAME                clicks button NAME once it is enabled
//   print NAME                prints the text of control NAME
//   shot PATH                 saves an image of the open box, or of the main window when none is open
//   wait-file PATH            the file PATH exists (a script's signal to go on)
// A text may be #NNN (string NNN of the string table), $DEVICE_FOUND_TEXT, $DEVICE_NONE_TEXT,
// $VERSION_REPORT_CAPTION, $INSTANCE_NAME_FIRST or $INSTANCE_NAME:N (the title of instance N).
// Controls are named: the buttons "execute", "exit", "rescan", "version-check"; the texts
// "device", "region", "status"; "progress", "midi-in", "midi-out". A step file that names another
// is not read. The robots see the control's number in RobotStep::arg.
// While a step other than a box step waits, an open box is a failure: it is printed and the
// robot ends with exit status 3, as it does when a step runs out of time or cannot be read.
//
// Printed, one line per item ("label: text", a text of several lines on indented follow-up
// lines): "window" (the title), "device", "region", "status" (the controls of these names) as they
// change, 'box "CAPTION"' with the text of every box that opens, and "robot" for what the robot
// does, "robot: done" after the last step and "robot: FAILED ..." when it gives up.
#pragma once

#include <string>
#include <vector>

struct RobotStep {
  int nLine = 0;
  std::string verb;
  std::string arg;   // before " | " (resolved)
  std::string text;  // after " | " (resolved)
};

// A control's number by its name; -1: no such name.
int RobotControlId(const std::string& name);

// The steps of a file; false with a reason when it cannot be read.
bool ReadRobotSteps(const std::string& path, std::vector<RobotStep>& steps, std::string* pWhy);

// #NNN and $NAME stand for the program's own texts, so that no script re-types them; anything
// else is itself. Line ends come out as "\n".
std::string ResolveRobotText(const std::string& token);

// "\r\n" as "\n": the windows' texts and the scripts' compare alike.
std::string NormaliseLineEnds(std::string text);

// "label: text" for printing, a text of several lines on indented follow-up lines.
std::string RobotLine(const std::string& label, const std::string& text);
