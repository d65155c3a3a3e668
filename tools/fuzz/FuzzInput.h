// The record format the fuzz targets read their input in, and the writer the seed maker uses.
//
// An input is a few header bytes a target reads first (its settings), then records. A message
// record is a 16-bit little-endian word and that many bytes; the word's top bits may carry flags
// (each target says which), the rest is the length. Reading past the end gives zeros and empty
// spans, so every input, however short, is a valid one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

class CFuzzInput {
 public:
  explicit CFuzzInput(std::span<const std::uint8_t> data) : m_data(data) {}

  bool Empty() const { return m_nPos >= m_data.size(); }
  std::uint8_t Byte() { return Empty() ? 0 : m_data[m_nPos++]; }
  std::uint16_t Word() {
    const std::uint16_t nLow = Byte();
    return static_cast<std::uint16_t>(nLow | Byte() << 8);
  }
  // Up to n bytes.
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t nTaken = std::min(n, m_data.size() - std::min(m_nPos, m_data.size()));
    const auto out = m_data.subspan(std::min(m_nPos, m_data.size()), nTaken);
    m_nPos += nTaken;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Take(m_data.size()); }

 private:
  std::span<const std::uint8_t> m_data;
  std::size_t m_nPos = 0;
};

// A copy in a buffer of exactly its size, so that AddressSanitizer reports any read past its end
// (the fuzzer's own input buffer has the rest of the input behind a record).
inline std::vector<std::uint8_t> ExactCopy(std::span<const std::uint8_t> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Seed writing: a message record with its flags.
inline void AppendRecord(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes,
                         std::uint16_t nFlags = 0) {
  const auto nWord = static_cast<std::uint16_t>(bytes.size() | nFlags);
  out.push_back(static_cast<std::uint8_t>(nWord & 0xFF));
  out.push_back(static_cast<std::uint8_t>(nWord >> 8));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Stops the run with a finding: libFuzzer saves the input that led here.
[[noreturn]] inline void FuzzFail(const char* szWhat) {
  std::fprintf(stderr, "%s\n", szWhat);
  std::abort();
}
#define FUZZ_CHECK(cond)                                      \
  do {                                                        \
    if (!(cond)) FuzzFail(__FILE__ ": check failed: " #cond); \
  } while (0)
