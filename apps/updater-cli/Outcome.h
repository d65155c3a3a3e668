// The outcomes of updater-cli and their exit codes: one code per outcome, one table for the help
// text, the man page and the mapping of the operations' errors (by string number) to codes.
#pragma once

#include <span>
#include <string>

enum class Outcome {
  Success,
  Failure,   // the run could not prove success for a reason not listed below
  Usage,     // wrong options; an update without a terminal and without --yes
  Declined,  // the question before the update was answered with no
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
  Unconfirmed,   // every block acknowledged, but the answers left doubt the read-back could not clear
  ImageDamaged,  // a carried image differs from what the build made: nothing was sent
  UpToDate,      // --if-newer: the device already holds the carried firmware (or a later one)
  Interrupted,
};

struct OutcomeInfo {
  Outcome outcome;
  int nExitCode;
  const char* szName;     // short name, as in the JSON result ("no-device")
  const char* szMeaning;  // one line for --help and the man page
  const char* szHint;     // what to do next (empty for success)
  // The string table entries (0: none) whose error box means this outcome.
  int nStringIds[2];
};

// Every outcome, in exit-code order.
std::span<const OutcomeInfo> OutcomeTable();
const OutcomeInfo& InfoOf(Outcome outcome);
int ExitCodeOf(Outcome outcome);
// The outcome an operation's error stands for, by its string table number (as the
// operation report records it); Failure for any other number.
Outcome OutcomeOfBoxString(int nStringId);
// The "Exit status" section of --help and the man page: one line per code.
std::string ExitCodeHelp();
