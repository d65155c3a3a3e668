/*
 * Turns the argument list into one CliOptions or one error message, and holds the help texts as
 * fixed strings. ParseOptions lets CLI11 split the words and check single values. It then applies
 * by hand the rules on which options go together, in a fixed order where the first broken rule
 * gives the message. Nothing here prints, opens a file or touches a device: the result is handed
 * back to the caller, and HelpText is a separate call that depends only on the command.
 */
#include "apps/updater-cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include "device/DeviceIdentity.h"
#include "apps/updater-cli/Outcome.h"

namespace {

// Used only in the program's own help (Command::None). The help of each command spells out its own
// usage line, so a changed option has to be edited in both places.
const char* const USAGE =
    "usage: updater-cli list [--json]\n"
    "       updater-cli version [DEVICE] [--json | -q] [-v | --trace FILE] [--report FILE]\n"
    "       updater-cli update [DEVICE | --all] [--yes] [--if-newer] [--verify[=full]] [--json | -q]\n"
    "                          [-v | --trace FILE] [--report FILE]\n"
    "       updater-cli report FILE [DEVICE] [--json | -q] [-v | --trace FILE]\n"
    "       updater-cli --help | --version | COMMAND --help\n";

// Shared by every help text except that of list, which takes no device. The 20 is typed here,
// while the parser's limit is MAX_INSTANCES, so the two must be changed together.
const char* const DEVICE_HELP =
    "Device (one of):\n"
    "  --instance N        the device that copy N (1-20) of the window program would use: its ports\n"
    "                      carry \" (N)\" after the device and port names (none for N = 1); default 1\n"
    "  --in NAME --out NAME\n"
    "                      the input and output port named exactly so (as `list` shows them)\n";

const char* const OUTPUT_HELP =
    "Output:\n"
    "  -q, --quiet         only the result (and the version report, the --all table)\n"
    "  --json              one JSON object per line (events: device, phase, progress, message,\n"
    "                      versions, result); progress at most 10 times a second\n"
    "  -v                  every message to and from the device in hex, with its time, on stderr\n"
    "  --trace FILE        the same into FILE\n"
    "  --test-time-scale F every wait and pause of the protocol multiplied by F (for tests)\n";

// Kept apart from OUTPUT_HELP because the report command takes its file as an argument and refuses
// --report, so its help leaves this piece out.
const char* const REPORT_OPTION_HELP =
    "  --report FILE       after the command, the report to support into FILE (as `report`\n"
    "                      writes it, with this command's operation and its trace)\n";

}  // namespace

// Each case builds the whole text for one command from its own words and the shared pieces. There
// is no default case, so a compiler that warns about unhandled enumerators points here when a
// Command is added; until it gets a case, its help is empty.
std::string HelpText(Command command) {
  std::string text;
  switch (command) {
    case Command::None:
      // The std::string comes first because two char pointers cannot be added; from there on each
      // + appends to a string.
      text = std::string(USAGE) +
             "\nUpdates the firmware of VEXO KTD-4 interfaces over their MIDI connection, as the window\n"
             "program does, for technicians and scripts.\n\n"
             "Commands:\n"
             "  list      every MIDI port, each interface attached (its port pair), and for each instance\n"
             "            number 1-20 what the window program's discovery would find\n"
             "  version   the version tags of the device's flash areas beside the carried image's\n"
             "  update    the firmware update (MAIN), after a question unless --yes; --verify reads the\n"
             "            MAIN tag back; --all updates every attached interface at once\n"
             "  report    the report to support: the program, the system, the images, the ports, the\n"
             "            device and a version check with its trace, into a text file\n\n" +
             DEVICE_HELP + "\n" + OUTPUT_HELP + REPORT_OPTION_HELP + "\nExit status:\n" + ExitCodeHelp() +
             "\nEach command has its own --help. See updater-cli(1).\n";
      break;
    case Command::List:
      text =
          "usage: updater-cli list [--json]\n\n"
          "Lists every MIDI input and output port as the program presents it; every interface\n"
          "attached (a pair of ports carrying the device's name with the same suffix: none, \" (2)\",\n"
          "\" (3)\", ...), which `update --all` updates; and for each instance number 1-20 the outcome\n"
          "of the window program's discovery (\"found\" with its port pair, \"no device\", \"multiple\n"
          "devices\"). The window's rule for instance 1 also counts the suffixed names, so with two\n"
          "units attached instance 1 reports multiple devices while the first unit is still listed\n"
          "as an interface by its own pair.\n\n"
          "  --json              one object per port, interface and instance, then a result\n";
      break;
    case Command::Version:
      text = std::string(
                 "usage: updater-cli version [DEVICE] [--json | -q] [-v | --trace FILE]\n\n"
                 "Identifies the device and reads the version tags of its BOOT, UPDATER and MAIN\n"
                 "areas, shown beside the tags of the images the program carries (the window's\n"
                 "\"Version Check\"). Changes nothing on the device.\n\n") +
             DEVICE_HELP + "\n" + OUTPUT_HELP + REPORT_OPTION_HELP;
      break;
    case Command::Report:
      text = std::string(
                 "usage: updater-cli report FILE [DEVICE] [--json | -q] [-v | --trace FILE]\n\n"
                 "Writes what support needs into FILE, a UTF-8 text of \"key: value\" lines in\n"
                 "sections: the program's version, the carried images' tags and SHA-256, the\n"
                 "operating system, the MIDI system, every port's presented and system name, the\n"
                 "device's discovery and version tags, and the report and trace of the operation:\n"
                 "here a version check (changes nothing on the device). No device, or several, is\n"
                 "said in the report. After a failed update, `update --report FILE` holds the\n"
                 "update itself. FILE is written whole (a new file renamed into place) and replaces\n"
                 "only an earlier report, never another file. Exit status 0 when the report was\n"
                 "written, whatever the device answered.\n\n") +
             DEVICE_HELP + "\n" + OUTPUT_HELP;
      break;
    case Command::Update:
      // Some numbers in this text repeat values kept elsewhere: the 30 s is
      // VerifyTiming::rescanLimit (30000 ms), and the exit statuses 17, 19 and 130 are written out
      // by hand. They do not follow a change in the code.
      text = std::string(
                 "usage: updater-cli update [DEVICE | --all] [--yes] [--if-newer] [--verify] [--json | -q]\n"
                 "                          [-v | --trace FILE]\n\n"
                 "Erases the device's MAIN area and writes the MAIN image the program carries (the\n"
                 "window's \"Execute\"). Put the device into its version update mode first.\n\n"
                 "  --yes               do not ask; without a terminal to ask on, --yes is required\n"
                 "  --if-newer          read the device's MAIN tag first and leave a device alone whose\n"
                 "                      MAIN already holds the carried firmware or a later one (exit 19)\n"
                 "  --verify            after \"Version update completed.\", identify the device again\n"
                 "                      and read its MAIN tag (as the version check does); succeed only\n"
                 "                      when it equals the image's. A device that restarts after the\n"
                 "                      update is waited for (rescanned) for up to 30 s.\n"
                 "  --verify=full       as --verify, then the whole MAIN area is read back and\n"
                 "                      compared with the image byte for byte. The simulated device\n"
                 "                      answers such reads; a real interface may not (the command\n"
                 "                      then fails: it could not prove the flash holds the image).\n"
                 "                      A lost answer with a duplicate of the one before inside the\n"
                 "                      same wait looks like a clean run; only this proves it.\n"
                 "  --all               every attached interface (see `list`), in parallel, each on a\n"
                 "                      thread of its own; a table at the end. The exit status is 0\n"
                 "                      when every device succeeded, else the first failing device's\n"
                 "                      (130 when interrupted).\n\n"
                 "Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops after the block under way and says what the device\n"
                 "holds; run the update again. An update that could not be confirmed (exit 17) wrote\n"
                 "and acknowledged every block but could not prove them by reading them back: run it\n"
                 "again, or check it with --verify=full.\n\n") +
             DEVICE_HELP + "\n" + OUTPUT_HELP + REPORT_OPTION_HELP;
      break;
  }
  return text;
}

// On return either options is set or error holds the message, never both. Options are filled into
// the local o and copied to the result only at a successful return, so a failed parse leaks no
// half-filled choice.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  CliOptions o;
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  // The help texts are our own (HelpText); every option may come before or after the command.
  CLI::App app("updater-cli");
  // Removes CLI11's built-in help flag. It has to go before -h,--help is added below, or the names
  // would clash; left in place, it would also end the parse with an exception that the catch below
  // reports as a usage error.
  app.set_help_flag();
  // Zero commands are allowed here so that --help and --version parse alone; a missing command is
  // refused further down, after those two are handled.
  app.require_subcommand(0, 1);
  app.add_flag("-h,--help", o.bHelp);
  app.add_flag("--version", o.bProgramVersion);
  app.add_option("--instance", o.device.nInstance)->check(CLI::Range(1, MAX_INSTANCES));
  app.add_option("--in", o.device.inName);
  app.add_option("--out", o.device.outName);
  app.add_flag("-y,--yes", o.bYes);
  std::string verify;
  // The braces give the value of the bare flag: --verify stores "plain", --verify=full stores
  // "full", and the check refuses other values. A flag does not take the next word, so "update
  // --verify full" fails on the stray "full".
  app.add_flag("--verify{plain}", verify)->check([](const std::string& value) {
    return value == "plain" || value == "full" ? std::string() : std::string("it is --verify or --verify=full");
  });
  app.add_flag("--all", o.bAll);
  app.add_flag("--if-newer", o.bIfNewer);
  app.add_flag("--json", o.bJson);
  app.add_flag("-q,--quiet", o.bQuiet);
  app.add_flag("-v,--verbose", o.bVerbose);
  app.add_option("--trace", o.traceFile);
  std::string reportOption;
  app.add_option("--report", reportOption);
  // CLI11 takes an empty string from a check as acceptance and any other as the error text. "0.1"
  // and "100" pass; "0", "-1" and "101" do not, nor does a NaN, for which both comparisons are
  // false.
  app.add_option("--test-time-scale", o.fTimeScale)->check([](const std::string& text) {
    double f = 0;
    return CLI::detail::lexical_cast(text, f) && f > 0.0 && f <= 100.0
               ? std::string()
               : std::string("a factor above 0 and at most 100");
  });
  // With fallthrough a command hands options it does not know to the main app, where they are all
  // defined, so "update --yes" and "--yes update" set the same field. The price is that the parser
  // accepts each option with each command; the rules after the parse have to refuse the misfits.
  CLI::App* pList = app.add_subcommand("list")->fallthrough();
  CLI::App* pVersion = app.add_subcommand("version")->fallthrough();
  CLI::App* pUpdate = app.add_subcommand("update")->fallthrough();
  CLI::App* pReport = app.add_subcommand("report")->fallthrough();
  std::string reportArgument;
  // Not marked as required, so that "report --help" parses without a file.
  pReport->add_option("FILE", reportArgument);
  try {
    // CLI11's vector overload consumes arguments from the back, hence the reversed copy. args must
    // not contain the program's name, which would be read as a word of the command line.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  o.command = pList->parsed()      ? Command::List
              : pVersion->parsed() ? Command::Version
              : pUpdate->parsed()  ? Command::Update
              : pReport->parsed()  ? Command::Report
                                   : Command::None;
  // Counted rather than compared, since a typed "--instance 1" leaves the same number as the
  // default.
  o.bInstanceGiven = app.count("--instance") > 0;
  // "full" sets both flags, so the rules below need to test only bVerify.
  o.bVerify = !verify.empty();
  o.bVerifyFull = verify == "full";
  // An option given as "" leaves its field looking as if it had never been given. Only count()
  // tells the two apart, so this is checked before the rules that test for empty fields.
  if (app.count("--in") > 0 && o.device.inName.empty()) return fail("--in takes a port name");
  if (app.count("--out") > 0 && o.device.outName.empty()) return fail("--out takes a port name");
  if (app.count("--trace") > 0 && o.traceFile.empty()) return fail("--trace takes a file name");
  if (app.count("--report") > 0 && reportOption.empty()) return fail("--report takes a file name");
  // The merged name no longer tells where it came from, so the rules below test reportArgument and
  // reportOption instead.
  o.reportFile = !reportArgument.empty() ? reportArgument : reportOption;
  // Help and version win over the rules below: "update --all --instance 2 --help" still gets its
  // help. The command is already set, so the caller can choose the matching text.
  if (o.bHelp || o.bProgramVersion) {
    parsed.options = o;
    return parsed;
  }
  if (o.command == Command::None) return fail("no command given");
  const bool bNamed = o.device.ByName();
  if (bNamed && (o.device.inName.empty() || o.device.outName.empty())) return fail("--in and --out go together");
  if (bNamed && o.bInstanceGiven) return fail("--instance and --in/--out exclude each other");
  if (o.command == Command::List &&
      (bNamed || o.bInstanceGiven || o.bYes || o.bVerify || o.bAll || o.bIfNewer || o.bVerbose || !o.traceFile.empty()))
    return fail("list takes no device, --yes, --verify, --all, --if-newer or trace options");
  if (o.command == Command::Version && (o.bYes || o.bVerify || o.bAll || o.bIfNewer))
    return fail("version takes no --yes, --verify, --all or --if-newer");
  if (o.command == Command::Report) {
    // Tests the argument, not o.reportFile: "report --report out.txt" has filled reportFile but
    // still lacks its FILE.
    if (reportArgument.empty()) return fail("report takes the name of the file to write");
    if (!reportOption.empty()) return fail("report takes its file once, without --report");
    if (o.bYes || o.bVerify || o.bAll || o.bIfNewer)
      return fail("report takes no --yes, --verify, --all or --if-newer");
  }
  if (o.command == Command::List && !reportOption.empty()) return fail("list takes no --report");
  // Only update can get here with --all, as the other commands have refused it above.
  if (o.bAll && !reportOption.empty()) return fail("--all and --report exclude each other: report one device");
  if (o.bAll && (bNamed || o.bInstanceGiven)) return fail("--all and a device choice exclude each other");
  if (o.bVerbose && !o.traceFile.empty()) return fail("-v and --trace exclude each other");
  // List is refused with -q because its listing is all it has to give; version, update and report
  // accept -q as long as --json is absent.
  if (o.bQuiet && (o.bJson || o.command == Command::List))
    return fail("-q goes with version and update, without --json");
  // Reached only when every rule above has passed, so a caller holding options without bHelp or
  // bProgramVersion has a real command and a consistent set.
  parsed.options = o;
  return parsed;
}
