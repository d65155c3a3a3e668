// What an operation tells the front end showing it, step by step. The update and the version check
// (update/UpdateSession.h) say each step once: the session records it in the operation's report
// (update/OperationReport.h) and then tells its view. The window logic draws each step with the
// texts, controls and boxes of the window (app/CTarnUpdatorDlg.cpp); updater-cli shows nothing
// while a step happens and reports from the report (apps/updater-cli/CliSession.cpp).
//
// Threads: every call comes from the thread that runs the step (the worker, or the thread that
// started the operation), one at a time. Error and version boxes are modal in the window: those
// calls return when the user has closed the box.
#pragma once

#include "update/OperationReport.h"

// An erase command's steps, as its progress is shown.
enum class EraseStep { Begin, Waiting, Answered };

class OperationView {
 public:
  virtual ~OperationView() = default;

  // An operation of this kind was started (its buttons are to be locked).
  virtual void OperationStarted(OperationKind kind) = 0;
  // Region nRow (1-based) of nRows begins; nRow 0: the update begins, no region yet.
  virtual void RegionBegins(int nRow, int nRows) = 0;
  // The status line: a string of the string table, 0 for none.
  virtual void StatusChanged(int nStringId) = 0;
  // An erase command's progress.
  virtual void EraseProgress(EraseStep step) = 0;
  // Writing nTotal bytes begins; a block at nOffset goes out; nAcked bytes are acknowledged.
  virtual void WriteBegins(int nTotal) = 0;
  virtual void BlockSending(int nOffset, int nTotal) = 0;
  virtual void BytesAcknowledged(int nAcked) = 0;
  // The region, status and progress shown go back to empty.
  virtual void ProgressCleared() = 0;
  // The operation fails with this error (a string of the string table); the report has it.
  virtual void ErrorRaised(int nStringId) = 0;
  // A version check read every tag (in the report): the version report is shown.
  virtual void VersionsRead(const OperationReport& report) = 0;
  // The operation ended; a completed update leaves "Execute" locked.
  virtual void OperationEnded(bool bUpdateCompleted) = 0;
};
