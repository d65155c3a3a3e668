// The flash model: factory contents at the flash map's addresses, erase to 0xFF, NOR programming.
#include <gtest/gtest.h>

#include <cstring>

#include "res/PlaceholderImages.h"
#include "sim/FlashModel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = CFlashModel::Result;

// ASSERT is used inside the loop so that a wrong fill value stops at the first byte and does not
// report a failure for every byte of the flash.
TEST(FlashModel, StartsErasedEverywhere) {
  CFlashModel flash;
  ASSERT_EQ(flash.Bytes().size(), FLASH_SIZE);
  for (std::uint8_t b : flash.Bytes()) ASSERT_EQ(b, 0xFF);
}

TEST(FlashModel, FactoryContentsCarryEachAreasTagAndTail) {
  CFlashModel flash;
  flash.LoadFactoryContents({"1.00", "1.01", "1.10"});
  EXPECT_EQ(flash.VersionTag(AREA_BOOT), "1.00");
  EXPECT_EQ(flash.VersionTag(AREA_UPDATER), "1.01");
  EXPECT_EQ(flash.VersionTag(AREA_MAIN), "1.10");
  for (const FlashArea& area : g_FlashAreas) {
    SCOPED_TRACE(area.szName);
    // The tail must end exactly at the end of its area: 4 bytes of version tag, 12 bytes of 0xFF
    // and 16 bytes of maker tag.
    ASSERT_EQ(area.nTagAddress + IMAGE_TAIL_SIZE, area.nEnd);
    auto tail = flash.Bytes(area.nTagAddress, IMAGE_TAIL_SIZE);
    for (std::uint32_t i = 4; i < 16; ++i) EXPECT_EQ(tail[i], 0xFF);
    EXPECT_EQ(std::memcmp(tail.data() + 16, PLACEHOLDER_MAKER_TAG, 16), 0);
    // The firmware body is not erased: a fair share of its bytes differ from 0xFF.
    auto body = flash.Bytes(area.nStart, 4096);
    // If the body bytes are spread evenly, about one in 256 is 0xFF by chance, roughly 16 of 4096.
    // The limit of 3000 leaves plenty of room and still fails for an erased or mostly empty body.
    EXPECT_GT(std::count_if(body.begin(), body.end(), [](std::uint8_t b) { return b != 0xFF; }), 3000);
  }
  // No firmware between UPDATER and MAIN, nor past MAIN.
  for (std::uint32_t a : {g_FlashAreas[AREA_UPDATER].nEnd, g_FlashAreas[AREA_MAIN].nStart - 1,
                          g_FlashAreas[AREA_MAIN].nEnd, FLASH_SIZE - 1})
    EXPECT_EQ(flash.Bytes(a, 1)[0], 0xFF) << std::hex << a;
}

// If the factory contents matched the image, a test of a whole update could pass without anything
// having been written. The bodies must differ even when the version tags are the same.
TEST(FlashModel, OldMainIsNotTheImageThatAnUpdateWrites) {
  CFlashModel flash;
  flash.LoadFactoryContents({"1.00", "1.00", "1.12"});  // even with the image's own tag
  const Bytes image = MakePlaceholderImage(143);
  const FlashArea& main = g_FlashAreas[AREA_MAIN];
  auto bytes = flash.Bytes(main.nStart, main.nEnd - main.nStart);
  // The equal call below takes only the start of the image and reads as many bytes as the area
  // has, so the sizes must agree first.
  ASSERT_EQ(bytes.size(), image.size());
  EXPECT_FALSE(std::equal(bytes.begin(), bytes.end(), image.begin()));
  EXPECT_TRUE(std::equal(bytes.end() - 32, bytes.end(), image.end() - 32));  // same tail
}

// A tag always occupies four bytes: "2" is filled up with spaces and "1.234" loses its last
// character. SetVersionTag is not bound by the programming rule, since turning "abcd" into "9.99"
// needs bits to rise.
TEST(FlashModel, ShortAndLongTagsArePaddedOrCut) {
  CFlashModel flash;
  flash.LoadFactoryContents({"2", "1.234", "abcd"});
  EXPECT_EQ(flash.VersionTag(AREA_BOOT), "2   ");
  EXPECT_EQ(flash.VersionTag(AREA_UPDATER), "1.23");
  flash.SetVersionTag(AREA_MAIN, "9.99");
  EXPECT_EQ(flash.VersionTag(AREA_MAIN), "9.99");
}

TEST(FlashModel, EraseSetsExactlyTheRangeTo0xFF) {
  CFlashModel flash;
  const Bytes zeros(0x3000, 0x00);
  ASSERT_TRUE(flash.Store(0x10000, zeros));
  EXPECT_EQ(flash.Erase(0x11000, 0x1000), Result::Ok);
  // The last byte before the range and the first one after it keep their zeros, which would reveal
  // an erase that is off by one at either end.
  EXPECT_EQ(flash.Bytes(0x10FFF, 1)[0], 0x00);
  for (std::uint8_t b : flash.Bytes(0x11000, 0x1000)) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(flash.Bytes(0x12000, 1)[0], 0x00);
  EXPECT_EQ(flash.Erase(0x11000, 0), Result::Ok);
}

struct ProgramCase {
  const char* szName;
  Bytes before;  // stored first (empty: erased)
  Bytes data;
  Result result;
  // Given for failing cases too, because a failed programming still changes the flash.
  Bytes after;
};

// Each result byte is the old byte AND the new one, and the outcome is Ok only if that equals the
// new data. In the last case 0x0F AND 0xF1 gives 0x01, which is not 0xF1, so NotErased is returned
// while the 0x01 remains in the flash.
TEST(FlashModel, ProgrammingIsNorOldAndData) {
  const ProgramCase cases[] = {
      {"erased bytes take any data", {}, {0x00, 0x5A, 0xFF, 0x81}, Result::Ok, {0x00, 0x5A, 0xFF, 0x81}},
      {"the same data twice", {0x00, 0x5A, 0xFF, 0x81}, {0x00, 0x5A, 0xFF, 0x81}, Result::Ok, {0x00, 0x5A, 0xFF, 0x81}},
      {"clearing further bits",
       {0xF0, 0x5A, 0xFF, 0x81},
       {0x00, 0x50, 0x0F, 0x80},
       Result::Ok,
       {0x00, 0x50, 0x0F, 0x80}},
      {"a 0 bit cannot become 1",
       {0x00, 0x5A, 0xFF, 0x81},
       {0x01, 0x5A, 0xFF, 0x81},
       Result::NotErased,
       {0x00, 0x5A, 0xFF, 0x81}},
      {"failing bytes keep old AND data",
       {0x0F, 0xF0, 0xFF, 0x00},
       {0xF1, 0x11, 0x3C, 0x00},
       Result::NotErased,
       {0x01, 0x10, 0x3C, 0x00}},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.szName);
    CFlashModel flash;
    const std::uint32_t nAddress = 0x25A000;
    if (!c.before.empty()) {
      ASSERT_TRUE(flash.Store(nAddress, c.before));
    }
    EXPECT_EQ(flash.Program(nAddress, c.data), c.result);
    auto bytes = flash.Bytes(nAddress, static_cast<std::uint32_t>(c.after.size()));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.after);
    EXPECT_EQ(flash.Bytes(nAddress + 4, 1)[0], 0xFF);  // nothing beyond the data
  }
}

TEST(FlashModel, RangesOutsideTheFlashAreRefused) {
  CFlashModel flash;
  const Bytes two(2, 0x00);
  EXPECT_EQ(flash.Program(FLASH_SIZE - 1, two), Result::OutOfRange);
  // A range that does not fit is refused as a whole: even the one byte that lies inside the flash
  // is left alone.
  EXPECT_EQ(flash.Bytes(FLASH_SIZE - 1, 1)[0], 0xFF);
  // The last two bytes are the highest position where this data fits, so the limit itself is
  // allowed.
  EXPECT_EQ(flash.Program(FLASH_SIZE - 2, two), Result::Ok);
  EXPECT_EQ(flash.Erase(FLASH_SIZE - 2, 3), Result::OutOfRange);
  EXPECT_EQ(flash.Bytes(FLASH_SIZE - 2, 1)[0], 0x00);
  // In 32 bits 0xFFFFF000 + 0x2000 wraps to 0x1000, which would look like a valid end address. The
  // range check must not rely on that sum.
  EXPECT_EQ(flash.Erase(0xFFFFF000u, 0x2000), Result::OutOfRange);  // no wrap-around
  Bytes out(2);
  EXPECT_FALSE(flash.Read(FLASH_SIZE - 1, out));
  EXPECT_TRUE(flash.Bytes(FLASH_SIZE, 1).empty());
}

}  // namespace
