// The rules of programming a region block by block, shared by writing and reading back.
#pragma once

#include <cstdint>

constexpr std::int32_t PROGRAM_BLOCK_SIZE = 2048;
constexpr int PROGRAM_MAX_TOLERATED = 30;  // failures in a row tolerated before the 32nd ends it
// Rounds of reading back and writing again the blocks that differ, before giving up.
constexpr int VERIFY_MAX_ROUNDS = 3;
