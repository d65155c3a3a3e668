// One soak run: the window logic, the recording host, the virtual bus and the simulated device,
// an update under a fault plan, and what came of it.
#pragma once

#include <string>

#include "tests/soak/SoakPlan.h"

// How a run ended. The first four are sound outcomes; the rest are faults of the program. The
// value is the exit status of the process that ran it.
enum class SoakOutcome : int {
  Completed = 0,           // "Version update completed." and MAIN equals the image
  FailedUsable = 1,        // an error box, and the window usable again afterwards
  Closed = 2,              // the window was closed mid-way; every thread ended
  Unconfirmed = 3,         // the box "Update could not be confirmed...", the window usable again
  SuccessWrongFlash = 10,  // "Version update completed." but MAIN differs from the image
  FailedStuck = 11,        // an error box, but the window was left busy or its buttons disabled
  EndedSilently = 12,      // the operation ended with neither success nor a box
  Hang = 13,               // the operation or the window's closing did not end in time
  Crash = 14,              // the run's process died (set by the parent)
};
inline constexpr SoakOutcome ALL_SOAK_OUTCOMES[] = {SoakOutcome::Completed,
                                                    SoakOutcome::FailedUsable,
                                                    SoakOutcome::Closed,
                                                    SoakOutcome::Unconfirmed,
                                                    SoakOutcome::SuccessWrongFlash,
                                                    SoakOutcome::FailedStuck,
                                                    SoakOutcome::EndedSilently,
                                                    SoakOutcome::Hang,
                                                    SoakOutcome::Crash};

const char* OutcomeName(SoakOutcome outcome);
const char* OutcomeShortName(SoakOutcome outcome);  // a column heading
bool IsSound(SoakOutcome outcome);

// Runs the plan in this process (which must be fresh: the program's state is process-wide).
// bTrace prints the device's whole conversation; detail receives the text of the box a failed run
// ended with.
SoakOutcome RunSoakPlan(const SoakPlan& plan, bool bTrace, std::string& detail);
