// Firmware images: the embedded store, the version tag reader, and the folder tool's generate and
// check modes.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/EmbeddedImageStore.h"
#include "res/PlaceholderImages.h"
#include "res/Resource.h"
#include "tools/imagegen/ImageFolder.h"
#include "device/FlashMap.h"
#include "device/ImageTag.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// True when [p, p + n) lies in mappings of the running executable's own file.
bool InsideOwnExecutable(const std::uint8_t* p, std::size_t n) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const auto nFirst = reinterpret_cast<std::uintptr_t>(p);
  // The last byte's own address, not one past it. n must be at least 1, as 0 would give the
  // address before p.
  const auto nLast = nFirst + n - 1;
  bool bFirst = false, bLast = false;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    // The path is the rest of the line after the blanks, so a path containing spaces stays whole.
    std::getline(fields >> std::ws, path);
    if (path != exe.string()) continue;
    const auto nDash = range.find('-');
    const auto nLo = std::stoull(range.substr(0, nDash), nullptr, 16);
    const auto nHi = std::stoull(range.substr(nDash + 1), nullptr, 16);
    // The two ends may fall in different mappings of the file, so each result is kept across
    // lines. A mapping's upper address is exclusive.
    bFirst |= nFirst >= nLo && nFirst < nHi;
    bLast |= nLast >= nLo && nLast < nHi;
  }
  return bFirst && bLast;
}

// A scratch folder of its own for one test case.
class ScratchFolder {
 public:
  // The name depends only on the process id, so two of these must not be alive at once in one
  // process. Leftovers of an earlier run are removed, and the folder itself is not created here.
  ScratchFolder() : m_path(fs::temp_directory_path() / ("updater-images-" + std::to_string(::getpid()))) {
    fs::remove_all(m_path);
  }
  ~ScratchFolder() { fs::remove_all(m_path); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(EmbeddedImageStore, CarriesEveryImageWithLengthAndTag) {
  CEmbeddedImageStore store;
  for (const ImageInfo& info : g_CarriedImages) {
    SCOPED_TRACE(info.nResourceId);
    const auto image = store.Find(info.nResourceId);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), info.nLength);
    // Filled beforehand so that a reader which reports success without writing the tag fails the
    // comparison below.
    char szTag[VERSION_TAG_SIZE + 1] = "xxxx";
    ASSERT_TRUE(ReadImageTag(*image, szTag));
    EXPECT_STREQ(szTag, info.szTag);
    // The same bytes every time: handed out in place, not copied.
    EXPECT_EQ(store.Find(info.nResourceId)->data(), image->data());
    EXPECT_TRUE(InsideOwnExecutable(image->data(), image->size()));
  }
  // 141 and 146 lie directly beside the carried numbers 142 to 145, so a range check that is off
  // by one shows up here.
  for (int nUnknown : {0, -1, 141, 146, 128}) EXPECT_FALSE(store.Find(nUnknown).has_value()) << nUnknown;
  const Bytes copy(16);
  EXPECT_FALSE(InsideOwnExecutable(copy.data(), copy.size())) << "a heap copy must not pass the check";
}

TEST(EmbeddedImageStore, MainImageIsTheBuildInputByteForByte) {
  // The store is a temporary that is gone after this statement, yet the bytes are read below: they
  // must not depend on the store's lifetime.
  const auto image = CEmbeddedImageStore().Find(IDR_IMAGE_MAIN);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->size(), 1679360u);
  const Bytes file = ReadFile(fs::path(UPDATER_FIRMWARE_IMAGE_DIR) / "143.bin");
  ASSERT_EQ(file.size(), image->size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), image->begin()));
  // The tag begins 32 bytes before the end, here at offset 1679360 - 32 = 1679328.
  EXPECT_EQ(std::memcmp(image->data() + image->size() - 32, "1.12", 4), 0);
}

TEST(ImageTag, ReadsFourCharactersThirtyTwoBeforeTheEnd) {
  const struct {
    std::size_t nLength;
    bool bFound;
  } cases[] = {{0, false}, {31, false}, {32, true}, {33, true}, {4096, true}};
  for (const auto& c : cases) {
    Bytes image(c.nLength, 0xFF);
    // The guard keeps the unsigned subtraction from wrapping for lengths 0 and 31. At length 32
    // the tag starts at offset 0, at 33 at offset 1.
    if (c.nLength >= 32) std::memcpy(image.data() + c.nLength - 32, "2.34", 4);
    // Five q's with no terminator: success must write the closing zero as well as the four
    // characters, and failure must leave all five as they are. Comparing five characters below
    // covers both.
    char szTag[VERSION_TAG_SIZE + 1] = {'q', 'q', 'q', 'q', 'q'};
    EXPECT_EQ(ReadImageTag(image, szTag), c.bFound) << c.nLength;
    if (c.bFound)
      EXPECT_EQ(std::string(szTag, 5), std::string("2.34\0", 5)) << c.nLength;
    else
      EXPECT_EQ(std::string(szTag, 5), "qqqqq") << c.nLength;  // untouched
  }
}

// The generated folder: exact lengths, the tail of every image, bodies that follow the image
// number, and the same bytes on every run.
TEST(ImageFolder, GeneratesDeterministicImagesWithTheDocumentedTail) {
  ScratchFolder scratch;
  // An empty string means success; otherwise the returned text appears in the failure message.
  ASSERT_EQ(WriteImageFolder(scratch.Path()), "");
  EXPECT_TRUE(CheckImageFolder(scratch.Path()).empty());
  std::string makerTag;
  std::vector<Bytes> heads;
  for (const ImageInfo& info : g_CarriedImages) {
    SCOPED_TRACE(info.nResourceId);
    const Bytes image = ReadFile(scratch.Path() / (std::to_string(info.nResourceId) + ".bin"));
    ASSERT_EQ(image.size(), info.nLength);
    EXPECT_EQ(image, MakePlaceholderImage(info.nResourceId));
    // The checks below split the tail into 4 bytes of version tag, 12 bytes of 0xFF and 16
    // printable characters.
    const std::uint8_t* pTail = image.data() + image.size() - IMAGE_TAIL_SIZE;
    EXPECT_EQ(std::string(pTail, pTail + 4), info.szTag);
    EXPECT_TRUE(std::all_of(pTail + 4, pTail + 16, [](std::uint8_t b) { return b == 0xFF; }));
    const std::string maker(pTail + 16, pTail + 32);
    EXPECT_TRUE(std::all_of(maker.begin(), maker.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << maker;
    // The first image sets the reference, and the later ones must carry the same 16 characters.
    if (makerTag.empty()) makerTag = maker;
    EXPECT_EQ(maker, makerTag);
    heads.emplace_back(image.begin(), image.begin() + 64);
  }
  // Seeded per image: no two bodies start alike (142 and 145 have the same length).
  for (std::size_t i = 0; i < heads.size(); ++i)
    for (std::size_t j = i + 1; j < heads.size(); ++j) EXPECT_NE(heads[i], heads[j]) << i << " " << j;
}

TEST(ImageFolder, CheckNamesTheFileAndTheFault) {
  const auto path = [](const fs::path& folder, int id) { return folder / (std::to_string(id) + ".bin"); };
  const auto putTag = [](const fs::path& file, const char* szTag) {
    // Opening for input as well as output keeps the existing contents; output alone would truncate
    // the file, and the length would be wrong instead of the tag.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(fs::file_size(file) - 32));
    f.write(szTag, 4);
  };
  struct Case {
    const char* szName;
    std::function<void(const fs::path&)> spoil;
    std::string expected;
  };
  // Each case spoils one file in one way. A changed length also shifts where the tag is looked
  // for, yet one fault is expected, so a wrong length must be reported without a second complaint
  // about the tag.
  const Case cases[] = {
      {"one byte short", [&](const fs::path& d) { fs::resize_file(path(d, 144), 0x1DA000 - 1); },
       "144.bin: wrong length 1941503 bytes, expected 1941504 (0x1DA000)"},
      {"one byte long", [&](const fs::path& d) { fs::resize_file(path(d, 142), 0x40000 + 1); },
       "142.bin: wrong length 262145 bytes, expected 262144 (0x40000)"},
      {"empty", [&](const fs::path& d) { fs::resize_file(path(d, 145), 0); },
       "145.bin: wrong length 0 bytes, expected 262144 (0x40000)"},
      {"missing", [&](const fs::path& d) { fs::remove(path(d, 143)); }, "143.bin: missing"},
      {"wrong tag", [&](const fs::path& d) { putTag(path(d, 143), "1.00"); },
       "143.bin: wrong version tag \"1.00\", expected \"1.12\""},
      {"unprintable tag", [&](const fs::path& d) { putTag(path(d, 142), "1.\x01\xFF"); },
       "142.bin: wrong version tag \"1.\\x01\\xFF\", expected \"1.00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    // Built anew for each case so faults do not add up, and destroyed at the end of the round,
    // before the next one uses the same path.
    ScratchFolder scratch;
    ASSERT_EQ(WriteImageFolder(scratch.Path()), "");
    c.spoil(scratch.Path());
    const auto faults = CheckImageFolder(scratch.Path());
    ASSERT_EQ(faults.size(), 1u);
    // A substring search, so the message may carry other text around the expected part.
    EXPECT_NE(faults[0].find(c.expected), std::string::npos) << faults[0];
  }
  ScratchFolder empty;
  // The constructor leaves no folder behind, so an existing but empty one has to be made. The
  // check must then report one fault per carried image instead of stopping at the first.
  fs::create_directories(empty.Path());
  EXPECT_EQ(CheckImageFolder(empty.Path()).size(), g_CarriedImages.size());
}

}  // namespace
