// The 7-bit payload forms of the device protocol and its CRC-32. Pure functions without state:
// callers provide the output space.
#pragma once

#include <cstdint>

// CRC-32/JAMCRC (reflected 0xEDB88320, initial 0xFFFFFFFF, no final inversion) of nCount bytes.
std::uint32_t Crc32(const std::uint8_t* pData, std::uint32_t nCount);

// Packed length of n data bytes: n + ceil(n / 7); 0 for n <= 0.
int PackedLength(int n);

// Packs n bytes into groups of a high-bit header and up to seven low-bit bytes; writes
// PackedLength(n) bytes to pOut and returns that count (0 when n <= 0).
int Pack7(std::uint8_t* pOut, const std::uint8_t* pIn, int n);

// Exact inverse of Pack7 for nPackedLength packed bytes; never reads pIn[nPackedLength] or beyond.
// Returns the number of data bytes written to pOut.
int Unpack7(std::uint8_t* pOut, const std::uint8_t* pIn, int nPackedLength);

// A 32-bit number as five 7-bit groups, least significant first (the fifth holds bits 28..31).
void Put7x5(std::uint32_t nValue, std::uint8_t* pOut);
std::uint32_t Get7x5(const std::uint8_t* pIn);

// A 14-bit length as two 7-bit groups, least significant first.
void Put7x2(std::uint32_t nValue, std::uint8_t* pOut);
std::uint32_t Get7x2(const std::uint8_t* pIn);

// The largest data length the two-group field expresses.
constexpr int MAX_BLOCK_LENGTH = 16383;
