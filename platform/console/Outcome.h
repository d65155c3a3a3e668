// The outcomes of updater-cli and their exit codes: one code per outcome, one table for the help
// text, the man page and the mapping of the window logic's message boxes to codes.
#pragma once

#include <span>
#include <string>

enum class Outcome {
  Success,
  Failure,          // the run could not prove success for a reason not listed below
  Usage,            // wrong options; an update without a terminal and without --yes
  Declined,         // the question before the update was answered with no
  NoDevice,
  MultipleDevices,
  CannotOpenPort,
  NotUpdateMode,
  IllegalDevice,
  TimeoutIdentity,  // "Time out error(1)" .. "Time out error(6)"
  TimeoutStart,
  TimeoutErase,
  TimeoutBlock,
  TimeoutFinish,
  TimeoutRead,
  TransferError,
  VerifyMismatch,
  Interrupted,
};

struct OutcomeInfo {
  Outcome outcome;
  int nExitCode;
  const char* szName;     // short name, as in the JSON result ("no-device")
  const char* szMeaning;  // one line for --help and the man page
  // The string table entries (0: none) and fixed texts whose message box means this outcome.
  int nStringIds[2];
  const char* szFixedText;
};

// Every outcome, in exit-code order.
std::span<const OutcomeInfo> OutcomeTable();
const OutcomeInfo& InfoOf(Outcome outcome);
int ExitCodeOf(Outcome outcome);
// The outcome a message box text of the window logic stands for; Failure for any other text.
Outcome OutcomeOfBoxText(const std::string& text);
// The "Exit status" section of --help and the man page: one line per code.
std::string ExitCodeHelp();
