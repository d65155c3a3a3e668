// The digest of each firmware image the program carries, made at build time from the image files
// (tools/imagegen writes the table): the protocol's own CRC-32 (protocol/Codec.h) and the length.
// An update checks its images against it before it sends anything, so that a damaged download or
// a patched program never reaches the device's flash.
#pragma once

#include <cstdint>
#include <span>

struct ImageDigest {
  int nResourceId;
  std::uint32_t nLength;
  std::uint32_t nCrc32;
};

// The table, one row per carried image.
std::span<const ImageDigest> CarriedImageDigests();
