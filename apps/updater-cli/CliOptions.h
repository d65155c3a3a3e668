// updater-cli's command line: the commands, their options and their help texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/updater-cli/CliSession.h"

enum class Command { None, List, Version, Update, Report };

struct CliOptions {
  Command command = Command::None;
  bool bHelp = false;
  bool bProgramVersion = false;
  DeviceChoice device;
  bool bInstanceGiven = false;
  bool bYes = false;
  bool bVerify = false;
  bool bVerifyFull = false;  // --verify=full: the whole MAIN area read back as well
  bool bAll = false;
  bool bIfNewer = false;  // --if-newer: only a device whose MAIN is older than the carried image
  bool bJson = false;
  bool bQuiet = false;      // -q: the result (and what the command reports) only
  bool bVerbose = false;    // -v: the trace on standard error
  std::string traceFile;    // --trace FILE
  std::string reportFile;   // report FILE, --report FILE: the report to support
  double fTimeScale = 1.0;  // --test-time-scale
};

// The options, or a message for a usage error.
struct ParsedOptions {
  std::optional<CliOptions> options;
  std::string error;
};
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The help of the program (command None) or of one command.
std::string HelpText(Command command);
