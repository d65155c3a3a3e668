#include "sim/Trace.h"

std::string FormatTraceLine(const TraceRecord& record) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string line = record.direction == TraceDirection::ToDevice ? "->DEVICE" : "<-DEVICE";
  if (record.form == TraceForm::Short) line += " (short)";
  if (record.form == TraceForm::Incomplete) line += " (incomplete)";
  line.reserve(line.size() + record.bytes.size() * 3);
  for (std::uint8_t b : record.bytes) {
    line += ' ';
    line += HEX[b >> 4];
    line += HEX[b & 0x0F];
  }
  return line;
}

std::string FormatTrace(std::span<const TraceRecord> records) {
  std::string text;
  for (const TraceRecord& record : records) {
    text += FormatTraceLine(record);
    text += '\n';
  }
  return text;
}
