// A stand-in for the system's WinMM calls (the winmm:: functions of platform/win32/WinMMCalls.h)
// with one output and one input device, so that the translation between the portable MIDIHDR and
// the system's header in CWinMMMidiServices can be tested where no MIDI device exists. It keeps
// the system's rules: a queued header can't be unprepared, MHDR_DONE is set before the
// notification, a reset gives every queued buffer back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fakewinmm {

void Reset();
// Real headers alive (made and not yet freed).
int LiveHeaders();
// Output messages queued and not yet completed.
int PendingOutputs();
// Completes the oldest queued output message (MOM_DONE); false when none is queued.
bool CompleteOneOutput();
// The bytes of every completed output message, in order.
std::vector<std::vector<std::uint8_t>> SentMessages();
// Input buffers queued by InAddBuffer.
int QueuedInputs();
// Records bytes into the oldest queued input buffer and returns it (MIM_LONGDATA); false when no
// buffer is queued or input is not started.
bool Deliver(std::span<const std::uint8_t> bytes);

}  // namespace fakewinmm
