// The Windows program's resources, read the way the program reads them: the firmware images as
// "BIN" resources of the executable itself, in place; and Updater.exe's string table, icon group,
// manifest and version, all made from res/ at build time.
#include <windows.h>

#include "platform/win32/Win32Names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/ResourceImageStore.h"
#include "res/Icon.h"
#include "res/PlaceholderImages.h"
#include "res/ProgramVersion.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "device/FlashMap.h"
#include "device/ImageTag.h"

namespace {

// True when [p, p + n) lies in the loaded image of hModule.
bool InsideModule(HMODULE hModule, const std::uint8_t* p, std::size_t n) {
  const auto* pBase = reinterpret_cast<const std::uint8_t*>(hModule);
  const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
  const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
  return p >= pBase && p + n <= pBase + pNt->OptionalHeader.SizeOfImage;
}

// Updater.exe, loaded for its resources only.
class UpdaterExe : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hModule = ::LoadLibraryExW(UPDATER_EXE_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m_hModule, nullptr) << "cannot load " << UPDATER_EXE_PATH_TEXT;
  }
  void TearDown() override {
    if (m_hModule != nullptr) ::FreeLibrary(m_hModule);
  }
  std::string Resource(LPCWSTR type, int nId) {
    HRSRC hInfo = ::FindResourceW(m_hModule, MAKEINTRESOURCEW(nId), type);
    if (hInfo == nullptr) return {};
    const auto* p = static_cast<const char*>(::LockResource(::LoadResource(m_hModule, hInfo)));
    return std::string(p, ::SizeofResource(m_hModule, hInfo));
  }
  HMODULE m_hModule = nullptr;
};

TEST(ResourceImageStore, CarriesEveryImageInPlaceWithLengthAndTag) {
  CResourceImageStore store;
  for (const ImageInfo& info : g_CarriedImages) {
    SCOPED_TRACE(info.nResourceId);
    const auto image = store.Find(info.nResourceId);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), info.nLength);
    char szTag[VERSION_TAG_SIZE + 1] = "xxxx";
    ASSERT_TRUE(ReadImageTag(*image, szTag));
    EXPECT_STREQ(szTag, info.szTag);
    // Read in place: the same bytes every time, inside the executable's own loaded image.
    EXPECT_EQ(store.Find(info.nResourceId)->data(), image->data());
    EXPECT_TRUE(InsideModule(::GetModuleHandleW(nullptr), image->data(), image->size()));
  }
  std::vector<std::uint8_t> copy(16);
  EXPECT_FALSE(InsideModule(::GetModuleHandleW(nullptr), copy.data(), copy.size()))
      << "a heap copy must fail the check";
}

TEST(ResourceImageStore, FindsNoOtherNumberOrType) {
  CResourceImageStore store;
  // 128 is the icon (another type), 0 and the rest carry nothing.
  for (int nId : {0, -1, 1, 128, 141, 146, 0x10000, 70000}) EXPECT_FALSE(store.Find(nId).has_value()) << nId;
}

TEST(ResourceImageStore, MainImageIsTheBuildInputByteForByte) {
  const auto image = CResourceImageStore().Find(IDR_IMAGE_MAIN);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->size(), 1679360u);
  EXPECT_EQ(std::memcmp(image->data() + image->size() - 32, "1.12", 4), 0);
#ifdef UPDATER_PLACEHOLDER_IMAGES
  const auto expected = MakePlaceholderImage(IDR_IMAGE_MAIN);
  ASSERT_EQ(expected.size(), image->size());
  EXPECT_EQ(std::memcmp(expected.data(), image->data(), expected.size()), 0);
#endif
}

TEST_F(UpdaterExe, CarriesTheImagesAsBinResources) {
  CResourceImageStore store(m_hModule);
  for (const ImageInfo& info : g_CarriedImages) {
    SCOPED_TRACE(info.nResourceId);
    const auto image = store.Find(info.nResourceId);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), info.nLength);
    char szTag[VERSION_TAG_SIZE + 1] = "xxxx";
    ASSERT_TRUE(ReadImageTag(*image, szTag));
    EXPECT_STREQ(szTag, info.szTag);
  }
}

TEST_F(UpdaterExe, StringTableIsTheOneInRes) {
  for (int nId = STRING_TABLE_FIRST; nId <= STRING_TABLE_LAST; ++nId) {
    char szText[256] = {};
    ASSERT_GT(::LoadStringA(m_hModule, static_cast<UINT>(nId), szText, sizeof szText), 0) << nId;
    EXPECT_STREQ(szText, LoadString(nId)) << nId;
  }
  char szText[16] = {};
  EXPECT_EQ(::LoadStringA(m_hModule, STRING_TABLE_LAST + 1, szText, sizeof szText), 0);
  EXPECT_EQ(::LoadStringA(m_hModule, STRING_TABLE_FIRST - 1, szText, sizeof szText), 0);
}

TEST_F(UpdaterExe, IconIsOneGroupOfNineImages) {
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries (width, height, colours, reserved,
  // planes, bit count, bytes, icon id).
  const std::string group = Resource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, IDR_MAINFRAME);
  ASSERT_GE(group.size(), 6u);
  const auto word = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(group[i]) | static_cast<std::uint8_t>(group[i + 1]) << 8);
  };
  EXPECT_EQ(word(2), 1u);
  ASSERT_EQ(word(4), 9u);
  ASSERT_EQ(group.size(), 6u + 9u * 14u);
  int nImage = 0;
  for (int nSize : ICON_SIZES)
    for (unsigned nBits : {4u, 8u, 24u}) {
      SCOPED_TRACE(std::to_string(nSize) + " px, " + std::to_string(nBits) + " bits");
      const std::size_t e = 6 + 14 * static_cast<std::size_t>(nImage++);
      EXPECT_EQ(static_cast<std::uint8_t>(group[e]), nSize);
      EXPECT_EQ(static_cast<std::uint8_t>(group[e + 1]), nSize);
      EXPECT_EQ(word(e + 6), nBits);
      // The image itself: a DIB of that size and depth.
      const std::string image = Resource(MAKEINTRESOURCEW(3) /* RT_ICON */, static_cast<int>(word(e + 12)));
      ASSERT_GE(image.size(), 40u);
      BITMAPINFOHEADER header;
      std::memcpy(&header, image.data(), sizeof header);
      EXPECT_EQ(header.biWidth, nSize);
      EXPECT_EQ(header.biHeight, 2 * nSize);
      EXPECT_EQ(header.biBitCount, nBits);
    }
  for (int nSize : ICON_SIZES)
    EXPECT_NE(::LoadImageW(m_hModule, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, nSize, nSize, 0), nullptr) << nSize;
}

TEST_F(UpdaterExe, ManifestAsksForNoElevationCommonControlsSixAndDpiAwareness) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, 1);
  for (const char* szPart : {"level=\"asInvoker\"", "uiAccess=\"false\"", "Microsoft.Windows.Common-Controls",
                             "version=\"6.0.0.0\"", "<dpiAware", ">true</dpiAware>"})
    EXPECT_NE(manifest.find(szPart), std::string::npos) << szPart;
}

TEST_F(UpdaterExe, VersionResourceNamesTheProgramAndItsOwnVersion) {
  const std::string info = Resource(MAKEINTRESOURCEW(16) /* RT_VERSION */, 1);
  ASSERT_GE(info.size(), 40u + sizeof(VS_FIXEDFILEINFO));
  // VS_VERSIONINFO: the fixed part follows the key "VS_VERSION_INFO" on a 32-bit boundary.
  const std::size_t nFixed = info.find("\xBD\x04\xEF\xFE", 0, 4);  // its signature, 0xFEEF04BD
  ASSERT_NE(nFixed, std::string::npos);
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, info.data() + nFixed, sizeof fixed);
  // The program's own version (major.minor.patch), not a firmware image's tag.
  unsigned nMajor = 0, nMinor = 0, nPatch = 0;
  ASSERT_EQ(std::sscanf(PROGRAM_VERSION, "%u.%u.%u", &nMajor, &nMinor, &nPatch), 3) << PROGRAM_VERSION;
  EXPECT_EQ(fixed.dwFileVersionMS, nMajor << 16 | nMinor);
  EXPECT_EQ(fixed.dwFileVersionLS, nPatch << 16);
  EXPECT_EQ(fixed.dwProductVersionMS, nMajor << 16 | nMinor);
  EXPECT_EQ(fixed.dwProductVersionLS, nPatch << 16);
  const std::wstring wide(reinterpret_cast<const wchar_t*>(info.data()), info.size() / sizeof(wchar_t));
  const std::string version = std::string(PROGRAM_VERSION) + ".0";
  for (const std::wstring& text : {std::wstring(L"VEXO KTD-4 Firmware Updater"), std::wstring(L"Updater.exe"),
                                   std::wstring(version.begin(), version.end())})
    EXPECT_NE(wide.find(text), std::wstring::npos);
}

}  // namespace
