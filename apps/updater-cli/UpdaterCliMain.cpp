// updater-cli: the window program's logic on the console, for technicians and scripts (list,
// version, update, --verify, --all). A console program on every platform.
#include <cstring>

#include "apps/updater-cli/CliCommands.h"
#include "apps/updater-cli/CliPlatform.h"
#include "apps/updater-cli/ConsoleIo.h"
#include "res/ProgramVersion.h"

namespace {

constexpr auto OUTPUT_DRAIN = std::chrono::seconds(3);

// Ends the program once the output has drained, however slowly the reader takes it (the result
// lines come last); a reader that has taken nothing for a few seconds (a full pipe nobody reads)
// does not keep the process alive.
int End(COutputChannel& out, COutputChannel& err, int nCode) {
  const bool bOut = out.Drain(OUTPUT_DRAIN);
  const bool bErr = err.Drain(OUTPUT_DRAIN);
  if (!bOut || !bErr) console::ExitNow(nCode);
  return nCode;
}

}  // namespace

int main(int argc, char** argv) {
  console::InstallInterruptHandler();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  COutputChannel out(
      [](const std::string& text) { return console::WriteAll(console::Stream::Out, text.data(), text.size()); });
  COutputChannel err(
      [](const std::string& text) { return console::WriteAll(console::Stream::Err, text.data(), text.size()); });

  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.options) {
    err.Write("updater-cli: " + parsed.error + "\n" + "Try 'updater-cli --help'.\n");
    bool bJson = false;
    for (const std::string& a : args) bJson = bJson || a == "--json";
    if (bJson) {
      CReporter reporter(OutputForm::Json, out);
      reporter.Result(Outcome::Usage, parsed.error);
    }
    return End(out, err, ExitCodeOf(Outcome::Usage));
  }
  const CliOptions& o = *parsed.options;
  if (o.bHelp) {
    out.Write(HelpText(o.command));
    return End(out, err, ExitCodeOf(Outcome::Success));
  }
  if (o.bProgramVersion) {
    out.Write(std::string("updater-cli ") + PROGRAM_VERSION + "\n" + CarriedFirmwareText(*OpenPlatformImages()));
    return End(out, err, ExitCodeOf(Outcome::Success));
  }

  auto pMidi = OpenPlatformMidi();
  auto pImages = OpenPlatformImages();
  const bool bTerminal = console::IsTerminal(console::Stream::Out) &&
                         console::EnableTerminalControl(console::Stream::Out);
  CliEnvironment env{*pMidi, *pImages, out, err};
  env.form = o.bJson ? OutputForm::Json : bTerminal ? OutputForm::Terminal : OutputForm::Plain;
  if (bTerminal) env.terminalWidth = [] { return console::TerminalWidth(console::Stream::Out); };
  env.bCanAsk = console::InputIsTerminal();
  env.openMidi = [] { return OpenPlatformMidi(); };
  env.interrupted = [] { return console::InterruptRequested(); };
  env.readAnswer = [] { return console::ReadLine(); };
  int nCode;
  {
    CCli cli(env, o);
    nCode = cli.Run();
  }
  return End(out, err, nCode);
}
