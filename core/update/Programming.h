// The rules of programming a region block by block, shared by writing and reading back.
#pragma once

#include <cstdint>

constexpr std::int32_t PROGRAM_BLOCK_SIZE = 2048;
constexpr int PROGRAM_FAILURES_TOLERATED = 31;  // failures of one block in a row; the 32nd ends it
// Rounds of reading back and writing again the blocks that differ, before giving up.
constexpr int VERIFY_MAX_ROUNDS = 3;

// Reads whose lengths change from one to the next, so that a reply that comes late for the read
// before is of another length than the one awaited: the read size less 0, nStep, 2 * nStep, ...
// for nCount lengths in turn, never below half the size (4, 3, 2 at a read size of 4).
constexpr std::uint32_t READ_LENGTH_STEP_LARGEST = 4;
constexpr std::uint32_t READ_LENGTHS_MOST = 8;
inline void ReadLengths(std::uint32_t nSize, std::uint32_t& nStep, std::uint32_t& nCount) {
  nStep = nSize / 8 > READ_LENGTH_STEP_LARGEST ? READ_LENGTH_STEP_LARGEST : (nSize / 8 > 0 ? nSize / 8 : 1);
  const std::uint32_t nRoom = nSize / 2 / nStep + 1;
  nCount = nRoom < READ_LENGTHS_MOST ? nRoom : READ_LENGTHS_MOST;
}
