// Deterministic placeholder firmware images: the exact length of each image, a pseudo-random body
// seeded by the image number (so a written flash can be compared with the image), and the
// documented 32-byte tail (version tag, twelve 0xFF, maker tag). Used by the build to generate the
// embedded images and by tests that need the same bytes.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr const char* PLACEHOLDER_MAKER_TAG = "VEXO AUDIO LABS ";  // sixteen printable characters

// The placeholder image of that resource number (142..145); empty for any other number.
std::vector<std::uint8_t> MakePlaceholderImage(int nResourceId);
