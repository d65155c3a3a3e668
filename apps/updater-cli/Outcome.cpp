#include "apps/updater-cli/Outcome.h"

#include <array>
#include <cstdio>

#include "res/Resource.h"
#include "res/Strings.h"

namespace {

constexpr std::array<OutcomeInfo, 21> g_Outcomes = {{
    {Outcome::Success, 0, "success", "success (an update: completed, and verified when asked)", "", {0, 0}},
    {Outcome::Failure,
     1,
     "failure",
     "the run could not prove success for another reason",
     "Run the command again with --report FILE and send the file to support.",
     {0, 0}},
    {Outcome::Usage,
     2,
     "usage",
     "usage error; an update without a terminal and without --yes",
     "See updater-cli --help; to update without a terminal, add --yes.",
     {0, 0}},
    {Outcome::Declined,
     3,
     "declined",
     "the question before the update was answered with no",
     "Nothing was changed; run the update again when you are ready.",
     {0, 0}},
    {Outcome::NoDevice,
     4,
     "no-device",
     "no device found",
     "Connect the interface, switch it to its version update mode, close programs that use MIDI, and see updater-cli "
     "list.",
     {0, 0}},
    {Outcome::MultipleDevices,
     5,
     "multiple-devices",
     "multiple devices found",
     "Choose one: --instance N, --in NAME --out NAME (names from updater-cli list), or --all for every interface.",
     {0, 0}},
    {Outcome::CannotOpenPort,
     6,
     "cannot-open-port",
     "cannot open the MIDI in or out port",
     "Close programs that hold the interface's MIDI ports (its control program, a DAW), then run again.",
     {IDS_CANT_OPEN_MIDIOUT, IDS_CANT_OPEN_MIDIIN}},
    {Outcome::NotUpdateMode,
     7,
     "not-update-mode",
     "the device is not in its version update mode",
     "Put the interface into its version update mode, then run the update again.",
     {IDS_SET_UPDATE_MODE, 0}},
    {Outcome::IllegalDevice,
     8,
     "illegal-device",
     "illegal device connected",
     "Check that the port pair belongs to the interface (updater-cli list); disconnect other devices.",
     {IDS_ILLEGAL_DEVICE, 0}},
    {Outcome::TimeoutIdentity,
     9,
     "timeout-identity",
     "time out (1): no identity reply",
     "Check that the interface is on and in its version update mode, and that no other program uses its ports.",
     {IDS_TIMEOUT1, 0}},
    {Outcome::TimeoutStart,
     10,
     "timeout-start",
     "time out (2): no answer to the start of the update",
     "Replug the interface, put it into its version update mode again, and run the update again.",
     {IDS_TIMEOUT2, 0}},
    {Outcome::TimeoutErase,
     11,
     "timeout-erase",
     "time out (3): no answer to an erase",
     "MAIN may be partly erased: leave the interface in its version update mode and run the update again.",
     {IDS_TIMEOUT3, 0}},
    {Outcome::TimeoutBlock,
     12,
     "timeout-block",
     "time out (4): a block was not acknowledged",
     "Check the cable and USB hub, close programs that load the machine, and run the update again.",
     {IDS_TIMEOUT4, 0}},
    {Outcome::TimeoutFinish,
     13,
     "timeout-finish",
     "time out (5): no answer to the end of the update",
     "Run updater-cli version; if MAIN does not show the new version, run the update again.",
     {IDS_TIMEOUT5, 0}},
    {Outcome::TimeoutRead,
     14,
     "timeout-read",
     "time out (6): no answer to a read",
     "Replug the interface and run the command again.",
     {IDS_TIMEOUT6, 0}},
    {Outcome::TransferError,
     15,
     "transfer-error",
     "transfer error",
     "Run the whole update again (it starts with a full erase); if it repeats, try another USB port or cable.",
     {IDS_TRANSFER_ERROR, 0}},
    {Outcome::VerifyMismatch,
     16,
     "verify-mismatch",
     "verification failed: the device does not hold the image",
     "Run the update again; if it repeats, send the report of --report FILE to support.",
     {0, 0}},
    {Outcome::Unconfirmed,
     17,
     "unconfirmed",
     "the update could not be confirmed: run it again (or check it with --verify=full)",
     "Run the update again; check the cable and hub and close programs that use MIDI.",
     {IDS_UPDATE_UNCONFIRMED, 0}},
    {Outcome::ImageDamaged,
     18,
     "image-damaged",
     "the firmware this program carries is damaged (nothing was sent): get the updater again",
     "Download or install the updater again.",
     {IDS_IMAGE_DAMAGED, 0}},
    {Outcome::UpToDate,
     19,
     "up-to-date",
     "--if-newer: the device already holds the carried firmware or a later one (nothing was changed)",
     "Nothing to do; without --if-newer the update writes the carried firmware again.",
     {0, 0}},
    {Outcome::Interrupted,
     130,
     "interrupted",
     "interrupted (Ctrl-C, SIGINT, SIGTERM, SIGHUP)",
     "Leave the interface in its version update mode and run the update again.",
     {0, 0}},
}};

}  // namespace

std::span<const OutcomeInfo> OutcomeTable() { return g_Outcomes; }

const OutcomeInfo& InfoOf(Outcome outcome) {
  for (const OutcomeInfo& info : g_Outcomes)
    if (info.outcome == outcome) return info;
  return g_Outcomes[1];
}

int ExitCodeOf(Outcome outcome) { return InfoOf(outcome).nExitCode; }

Outcome OutcomeOfBoxString(int nStringId) {
  if (nStringId == 0) return Outcome::Failure;
  for (const OutcomeInfo& info : g_Outcomes)
    for (int nId : info.nStringIds)
      if (nId == nStringId) return info.outcome;
  return Outcome::Failure;
}

std::string ExitCodeHelp() {
  std::string text;
  for (const OutcomeInfo& info : g_Outcomes) {
    char line[160];
    std::snprintf(line, sizeof line, "  %3d  %s\n", info.nExitCode, info.szMeaning);
    text += line;
  }
  return text;
}
