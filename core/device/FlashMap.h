// The device's flash map, the region table an update applies, and the images the program
// carries. Who the device is (models, image numbers, port names) is device/DeviceIdentity.h.
#pragma once

#include <array>
#include <cstdint>

#include "device/DeviceIdentity.h"

constexpr std::int32_t REGION_ERASE = 1;
constexpr std::int32_t REGION_PROGRAM = 2;

struct RegionEntry {
  std::int32_t nKind;     // REGION_ERASE, REGION_PROGRAM; any other kind does nothing
  std::int32_t nAddress;  // first flash address
  std::int32_t nSize;     // bytes; in a program row 0 stands for the whole image
  std::int32_t nImageId;  // image resource number; 0 in an erase row
};

inline constexpr std::array<RegionEntry, 2> g_RegionTable = {{
    {REGION_ERASE, 0x25A000, 0x19A000, 0},
    {REGION_PROGRAM, 0x25A000, 0x19A000, IMAGE_ID_MAIN},
}};

// The three flash areas, by area index.
constexpr int AREA_BOOT = 0;
constexpr int AREA_UPDATER = 1;
constexpr int AREA_MAIN = 2;
constexpr int AREA_COUNT = 3;

struct FlashArea {
  const char* szName;
  std::uint32_t nStart;       // first address
  std::uint32_t nEnd;         // first address past the area
  std::uint32_t nTagAddress;  // version tag: 32 bytes before the end
  int nImageId;               // the image that belongs to the area
};

inline constexpr std::array<FlashArea, AREA_COUNT> g_FlashAreas = {{
    {"BOOT", 0x000000, 0x040000, 0x03FFE0, IMAGE_ID_BOOT},
    {"UPDATER", 0x040000, 0x21A000, 0x219FE0, IMAGE_ID_UPDATER},
    {"MAIN", 0x25A000, 0x3F4000, 0x3F3FE0, IMAGE_ID_MAIN},
}};

constexpr std::uint32_t FLASH_SIZE = 0x400000;  // 4 MiB
constexpr std::uint32_t ERASE_SECTOR_SIZE = 4096;

// Image tail: version tag, twelve 0xFF, sixteen-character maker tag.
constexpr std::uint32_t IMAGE_TAIL_SIZE = 32;
constexpr std::uint32_t VERSION_TAG_SIZE = 4;
constexpr std::uint32_t MAKER_TAG_SIZE = 16;

// The images the program carries: resource number, exact length, version tag.
struct ImageInfo {
  int nResourceId;
  std::uint32_t nLength;
  const char* szTag;
};
inline constexpr std::array<ImageInfo, 4> g_CarriedImages = {{
    {IMAGE_ID_BOOT, 0x40000, "1.00"},
    {IMAGE_ID_MAIN, 0x19A000, "1.12"},
    {IMAGE_ID_UPDATER, 0x1DA000, "1.00"},
    {IMAGE_ID_SPARE, 0x40000, "1.00"},
}};
