// A stand-in for the system's WinMM calls (the winmm:: functions of platform/win32/WinMMCalls.h)
// with one output and one input device, so that the translation between the portable MIDIHDR and
// the system's header in CWinMMMidiServices can be tested where no MIDI device exists. It keeps
// the system's rules as Wine's WinMM keeps them (measured over the kernel's sequencer): a queued
// header can't be unprepared, MHDR_DONE is set before the notification, input that finds no buffer
// queued or comes before midiInStart is dropped, a reset gives every queued buffer back with 0
// bytes (on the resetting thread) but leaves input running, and output may be completed inside
// midiOutLongMsg.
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
// From now on every output message is completed inside midiOutLongMsg, before it returns (Wine).
void CompleteOutputsInCall(bool bInCall);
// The bytes of every completed output message, in order.
std::vector<std::vector<std::uint8_t>> SentMessages();
// Input buffers queued by InAddBuffer.
int QueuedInputs();
// Records bytes into the oldest queued input buffer and returns it (MIM_LONGDATA); false when no
// buffer is queued or input is not started.
bool Deliver(std::span<const std::uint8_t> bytes);
// The device is removed, as when its cable is pulled: an open input gets MIM_CLOSE from the
// system (the handle stays until closed), and further output messages are refused.
void RemoveDevice();

}  // namespace fakewinmm
