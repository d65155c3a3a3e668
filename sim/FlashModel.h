// The simulated device's flash memory: 4 MiB of NOR flash holding the BOOT, UPDATER and MAIN areas
// of the flash map. Erasing sets bytes to 0xFF; programming can only clear bits (new = old AND
// data) and is verified afterwards, as the device's programming routine does.
//
// Not thread-safe on its own: CSimulatedDevice guards it with its state lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/FlashMap.h"

class CFlashModel {
 public:
  static constexpr std::uint8_t ERASED = 0xFF;

  enum class Result {
    Ok,
    OutOfRange,  // the range does not lie inside the flash
    NotErased,   // programming needed a 0 bit to become 1: the verify after programming failed
  };

  // Version tags of the three areas, by area index (AREA_BOOT, AREA_UPDATER, AREA_MAIN).
  using AreaTags = std::array<std::string, AREA_COUNT>;

  // A flash that is erased everywhere.
  CFlashModel();

  // The contents of a device as it leaves the factory: every area holds a firmware of its tag's
  // version, from the area's start to its end, ending in the documented 32-byte tail (tag, twelve
  // 0xFF, the maker tag). The firmware body is a deterministic pattern seeded by the area and its
  // tag, different from every placeholder image, so old contents are never mistaken for a newly
  // written image. The space between UPDATER and MAIN and the space past MAIN hold no firmware
  // and are erased. Tags shorter than four characters are padded with spaces, longer ones cut.
  void LoadFactoryContents(const AreaTags& tags);

  // Sets the bytes [nAddress, nAddress + nSize) to 0xFF. The device's erase command names its
  // range in bytes; an empty range erases nothing and succeeds.
  Result Erase(std::uint32_t nAddress, std::uint32_t nSize);
  // NOR programming: every byte becomes old AND data. The result is Ok when every byte then holds
  // its data, NotErased when some byte needed a bit raised (those bytes keep old AND data).
  Result Program(std::uint32_t nAddress, std::span<const std::uint8_t> data);
  // Copies out.size() bytes from nAddress; false (and nothing copied) outside the flash.
  bool Read(std::uint32_t nAddress, std::span<std::uint8_t> out) const;
  // Overwrites bytes directly, bypassing the NOR rule (test set-up, loading an area's contents).
  bool Store(std::uint32_t nAddress, std::span<const std::uint8_t> data);

  std::span<const std::uint8_t> Bytes() const { return m_bytes; }
  std::span<const std::uint8_t> Bytes(std::uint32_t nAddress, std::uint32_t nLength) const;
  // The four characters at the area's tag address.
  std::string VersionTag(int nArea) const;
  void SetVersionTag(int nArea, const std::string& tag);

  static bool InRange(std::uint32_t nAddress, std::uint64_t nLength);

 private:
  std::vector<std::uint8_t> m_bytes;
};
