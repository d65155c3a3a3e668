/*
 * Writes, digests or checks a folder of image files, one per entry of g_CarriedImages. All three
 * public functions walk that table and build paths through ImagePath, so they agree on which files
 * belong in the folder. Writing and digesting stop at the first failure and return its text;
 * checking goes on to the next image and gathers the faults. They share no state beyond the files
 * themselves, so the images must be on disk before a digest or a check.
 */
#include "tools/imagegen/ImageFolder.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "res/PlaceholderImages.h"
#include "device/FlashMap.h"
#include "protocol/Codec.h"

namespace {

// Resource id 142 gives folder/142.bin. The resource script made by updater-rcgen names its images
// by the same pattern, so both must change together.
std::filesystem::path ImagePath(const std::filesystem::path& folder, int nResourceId) {
  return folder / (std::to_string(nResourceId) + ".bin");
}

// The tag as a quoted text with anything unprintable written as \xNN.
std::string Quoted(const char* pText, std::size_t n) {
  std::string s = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that a byte such as 0xE9 is not negative and prints as two hex digits. The
    // buffer below holds exactly the backslash, the x, two digits and the terminator.
    const auto c = static_cast<unsigned char>(pText[i]);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s + "\"";
}

}  // namespace

std::string WriteImageFolder(const std::filesystem::path& folder) {
  // With an error_code a failure comes back as text instead of an exception; a folder that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return folder.string() + ": cannot create folder: " + ec.message();
  for (const ImageInfo& info : g_CarriedImages) {
    const std::vector<std::uint8_t> image = MakePlaceholderImage(info.nResourceId);
    const std::filesystem::path path = ImagePath(folder, info.nResourceId);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closed before the test, so that an error in flushing the last buffered bytes is seen too.
    file.close();
    if (!file) return path.string() + ": cannot write";
  }
  return {};
}

std::string WriteImageDigests(const std::filesystem::path& folder, const std::filesystem::path& source) {
  std::ostringstream text;
  text << "// Written by updater-imagegen digest from the build's firmware images.\n"
       << "#include \"res/ImageDigests.h\"\n\nnamespace {\nconstexpr ImageDigest DIGESTS[] = {\n";
  for (const ImageInfo& info : g_CarriedImages) {
    const std::filesystem::path path = ImagePath(folder, info.nResourceId);
    std::error_code ec;
    const std::uintmax_t nSize = std::filesystem::file_size(path, ec);
    // When the size cannot be read the buffer stays empty and nSize is not used; the test after
    // the read then refuses the image, as it does an empty file or a short read.
    std::vector<std::uint8_t> image(ec ? 0 : static_cast<std::size_t>(nSize));
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (ec || image.empty() || !file) return path.string() + ": cannot read";
    char row[80];
    std::snprintf(row, sizeof row, "    {%d, %zu, 0x%08Xu},\n", info.nResourceId, image.size(),
                  static_cast<unsigned>(Crc32(image.data(), static_cast<std::uint32_t>(image.size()))));
    text << row;
  }
  text << "};\n}  // namespace\n\nstd::span<const ImageDigest> CarriedImageDigests() { return DIGESTS; }\n";
  // Opened only after every image was read, so a bad image leaves an earlier digest source
  // untouched.
  std::ofstream out(source, std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) return source.string() + ": cannot write";
  return {};
}

std::vector<std::string> CheckImageFolder(const std::filesystem::path& folder) {
  std::vector<std::string> faults;
  for (const ImageInfo& info : g_CarriedImages) {
    const std::filesystem::path path = ImagePath(folder, info.nResourceId);
    const std::string name = path.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      faults.push_back(name + ": missing (expected a file of " + std::to_string(info.nLength) + " bytes)");
      continue;
    }
    const std::uintmax_t nSize = std::filesystem::file_size(path, ec);
    if (ec) {
      faults.push_back(name + ": cannot read its size: " + ec.message());
      continue;
    }
    // Tested before the tag is read, because the tag's position is worked out from the expected
    // length.
    if (nSize != info.nLength) {
      std::ostringstream s;
      s << name << ": wrong length " << nSize << " bytes, expected " << info.nLength << " (0x" << std::hex
        << std::uppercase << info.nLength << ")";
      faults.push_back(s.str());
      continue;
    }
    char tag[VERSION_TAG_SIZE] = {};
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(info.nLength - IMAGE_TAIL_SIZE));
    file.read(tag, VERSION_TAG_SIZE);
    if (!file) {
      faults.push_back(name + ": cannot read its version tag");
      continue;
    }
    // The tag has no terminator, so its length is given; a zero byte inside it counts as a
    // difference.
    if (std::string(tag, VERSION_TAG_SIZE) != info.szTag) {
      faults.push_back(name + ": wrong version tag " + Quoted(tag, VERSION_TAG_SIZE) + ", expected \"" + info.szTag +
                       "\"");
    }
  }
  return faults;
}
