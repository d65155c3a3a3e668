// The version tag of a firmware image: four characters 32 bytes before its end.
#pragma once

#include <cstdint>
#include <span>

#include "device/FlashMap.h"

// Writes the image's tag as a 5-byte zero-terminated text into szTag; false (szTag untouched)
// when the image is too short to hold a tail.
bool ReadImageTag(std::span<const std::uint8_t> image, char* szTag);
