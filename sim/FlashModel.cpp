#include "sim/FlashModel.h"

#include <algorithm>
#include <cstring>

#include "res/PlaceholderImages.h"

namespace {

std::string FourCharacters(const std::string& tag) {
  std::string s = tag.substr(0, VERSION_TAG_SIZE);
  s.resize(VERSION_TAG_SIZE, ' ');
  return s;
}

}  // namespace

CFlashModel::CFlashModel() : m_bytes(FLASH_SIZE, ERASED) {}

bool CFlashModel::InRange(std::uint32_t nAddress, std::uint64_t nLength) {
  return std::uint64_t{nAddress} + nLength <= FLASH_SIZE;
}

void CFlashModel::LoadFactoryContents(const AreaTags& tags) {
  std::fill(m_bytes.begin(), m_bytes.end(), ERASED);
  for (int nArea = 0; nArea < AREA_COUNT; ++nArea) {
    const FlashArea& area = g_FlashAreas[static_cast<std::size_t>(nArea)];
    const std::string tag = FourCharacters(tags[static_cast<std::size_t>(nArea)]);
    // xorshift32 seeded by the area and its tag; the placeholder images use other seeds.
    std::uint32_t state = 0x2545F491u * static_cast<std::uint32_t>(nArea + 7);
    for (char c : tag) state = (state ^ static_cast<std::uint8_t>(c)) * 0x01000193u;
    if (state == 0) state = 1;
    for (std::uint32_t a = area.nStart; a < area.nTagAddress; ++a) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      m_bytes[a] = static_cast<std::uint8_t>(state >> 24);
    }
    std::uint8_t* pTail = m_bytes.data() + area.nTagAddress;
    std::memcpy(pTail, tag.data(), VERSION_TAG_SIZE);
    std::memset(pTail + VERSION_TAG_SIZE, 0xFF, IMAGE_TAIL_SIZE - VERSION_TAG_SIZE - MAKER_TAG_SIZE);
    std::memcpy(pTail + IMAGE_TAIL_SIZE - MAKER_TAG_SIZE, PLACEHOLDER_MAKER_TAG, MAKER_TAG_SIZE);
  }
}

CFlashModel::Result CFlashModel::Erase(std::uint32_t nAddress, std::uint32_t nSize) {
  if (!InRange(nAddress, nSize)) return Result::OutOfRange;
  std::fill_n(m_bytes.begin() + nAddress, nSize, ERASED);
  return Result::Ok;
}

CFlashModel::Result CFlashModel::Program(std::uint32_t nAddress, std::span<const std::uint8_t> data) {
  if (!InRange(nAddress, data.size())) return Result::OutOfRange;
  bool bVerified = true;
  std::uint8_t* p = m_bytes.data() + nAddress;
  for (std::size_t i = 0; i < data.size(); ++i) {
    p[i] = static_cast<std::uint8_t>(p[i] & data[i]);
    if (p[i] != data[i]) bVerified = false;
  }
  return bVerified ? Result::Ok : Result::NotErased;
}

bool CFlashModel::Read(std::uint32_t nAddress, std::span<std::uint8_t> out) const {
  if (!InRange(nAddress, out.size())) return false;
  std::copy_n(m_bytes.begin() + nAddress, out.size(), out.begin());
  return true;
}

bool CFlashModel::Store(std::uint32_t nAddress, std::span<const std::uint8_t> data) {
  if (!InRange(nAddress, data.size())) return false;
  std::copy(data.begin(), data.end(), m_bytes.begin() + nAddress);
  return true;
}

std::span<const std::uint8_t> CFlashModel::Bytes(std::uint32_t nAddress, std::uint32_t nLength) const {
  if (!InRange(nAddress, nLength)) return {};
  return std::span<const std::uint8_t>(m_bytes).subspan(nAddress, nLength);
}

std::string CFlashModel::VersionTag(int nArea) const {
  const std::uint32_t a = g_FlashAreas.at(static_cast<std::size_t>(nArea)).nTagAddress;
  return std::string(m_bytes.begin() + a, m_bytes.begin() + a + VERSION_TAG_SIZE);
}

void CFlashModel::SetVersionTag(int nArea, const std::string& tag) {
  const std::string s = FourCharacters(tag);
  const std::uint32_t a = g_FlashAreas.at(static_cast<std::size_t>(nArea)).nTagAddress;
  std::memcpy(m_bytes.data() + a, s.data(), VERSION_TAG_SIZE);
}
