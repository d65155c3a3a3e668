// The hex trace of a device conversation: one line per message, "->DEVICE" for what the host sent
// to the device, "<-DEVICE" for what the device sent, then the bytes in hex.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TraceDirection { ToDevice, FromDevice };

// What kind of message travelled: a System Exclusive message, a short message (its bytes), or a
// System Exclusive message that broke off before its end.
enum class TraceForm { Sysex, Short, Incomplete };

struct TraceRecord {
  TraceDirection direction;
  TraceForm form = TraceForm::Sysex;
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> bytes;
};

// "->DEVICE F0 7E 00 06 01 F7"; short and broken-off messages are marked "(short)" and
// "(incomplete)" after the direction.
std::string FormatTraceLine(const TraceRecord& record);
// Every record, one line each, each line ending in "\n".
std::string FormatTrace(std::span<const TraceRecord> records);
