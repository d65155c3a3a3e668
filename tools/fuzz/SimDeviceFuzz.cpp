// The simulated device's side of the protocol: any bytes from the host, message after message.
// The device must never crash or hang, and never corrupt its flash: a byte changes only inside a
// range it erased or inside a block it was sent (and there only by clearing bits, as NOR flash
// programs). Everything it sends is one well-formed System Exclusive message (F0, data bytes
// below 0x80, F7) with at most one answer per message, and a read reply carries a CRC that
// matches its data.
//
// Input: a byte of settings (bit 0: not in the version-update mode; bit 1: model 0x6A instead of
// 0x69), then message records (lengths up to 0x3FFF).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/Codec.h"
#include "protocol/Messages.h"
#include "sim/SimulatedDevice.h"
#include "update/FlashMap.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class CRecordingLink final : public DeviceLink {
 public:
  bool SendToHost(std::span<const std::uint8_t> bytes) override { return Keep(bytes); }
  bool SendShortToHost(std::uint32_t) override { return Keep({}); }
  bool SendIncompleteToHost(std::span<const std::uint8_t>) override { return Keep({}); }
  void Disconnect(DisconnectKind) override {}

  std::vector<Bytes> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_sent, {});
  }

 private:
  // Short and broken-off messages are kept empty: the device must never send them unasked.
  bool Keep(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_sent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  std::mutex m_mutex;
  std::vector<Bytes> m_sent;
};

bool IsWellFormedSysex(const Bytes& m) {
  if (m.size() < 2 || m.front() != sysex::START || m.back() != sysex::END) return false;
  for (std::size_t i = 1; i + 1 < m.size(); ++i)
    if (m[i] >= 0x80) return false;
  return true;
}

bool ReadReplyCrcMatches(const Bytes& m) {
  const int nLength = m[sysex::RR_OFS_LENGTH] | m[sysex::RR_OFS_LENGTH + 1] << 7;
  const int nPacked = PackedLength(nLength);
  if (m.size() != static_cast<std::size_t>(nPacked) + sysex::RR_OVERHEAD) return false;
  Bytes data(static_cast<std::size_t>(nLength));
  Unpack7(data.data(), m.data() + sysex::RR_OFS_DATA, nPacked);
  return Crc32(data.data(), static_cast<std::uint32_t>(nLength)) == Get7x5(m.data() + sysex::RR_OFS_DATA + nPacked);
}

const Bytes& FactoryFlash(const SimDeviceConfig& config) {
  static const Bytes flash = CSimulatedDevice(config).ReadFlash(0, FLASH_SIZE);
  return flash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  CFuzzInput in({pData, nSize});
  const std::uint8_t nSettings = in.Byte();
  SimDeviceConfig config;
  const Bytes& factory = FactoryFlash(config);  // the same for every model and mode
  config.bUpdateMode = (nSettings & 1) == 0;
  config.nModel = (nSettings & 2) != 0 ? 0x6A : 0x69;

  CRecordingLink link;
  CSimulatedDevice device(config);
  device.SetLink(&link);
  std::size_t nMessages = 0;
  while (!in.Empty()) {
    const Bytes message = ExactCopy(in.Take(in.Word() & 0x3FFF));
    device.HostMessage(message);
    ++nMessages;
  }
  if (!device.WaitUntilIdle(std::chrono::seconds(30))) FuzzFail("the simulated device did not finish its messages");
  device.SetLink(nullptr);

  FUZZ_CHECK(device.ReceivedCount() == nMessages);
  const std::vector<Bytes> sent = link.Take();
  FUZZ_CHECK(sent.size() <= nMessages);
  for (const Bytes& m : sent) {
    FUZZ_CHECK(IsWellFormedSysex(m));
    if (m.size() > sysex::RR_OFS_DATA && m[sysex::OFS_COMMAND] == sysex::CMD_READ_MEMORY) FUZZ_CHECK(ReadReplyCrcMatches(m));
  }

  // Bytes that changed: only where the device erased, or inside a block it was sent. Compared in
  // place, a sector at a time (the flash is 4 MiB; most inputs change nothing).
  const auto erased = device.EraseRanges();
  const auto blocks = device.WriteBlockAddresses();
  const auto checkByte = [&](std::uint32_t a, std::uint8_t nNow) {
    for (const auto& [nFrom, nLength] : erased)
      if (a >= nFrom && a - nFrom < nLength) return;
    bool bInBlock = false;
    for (std::uint32_t nFrom : blocks) bInBlock = bInBlock || (a >= nFrom && a - nFrom < MAX_BLOCK_LENGTH);
    FUZZ_CHECK(bInBlock);
    FUZZ_CHECK((nNow & ~factory[a]) == 0);  // programming only clears bits
  };
  device.WithFlash([&](CFlashModel& flash) {
    const std::span<const std::uint8_t> now = flash.Bytes();
    FUZZ_CHECK(now.size() == factory.size());
    for (std::uint32_t nSector = 0; nSector < now.size(); nSector += ERASE_SECTOR_SIZE) {
      if (std::memcmp(now.data() + nSector, factory.data() + nSector, ERASE_SECTOR_SIZE) == 0) continue;
      for (std::uint32_t a = nSector; a < nSector + ERASE_SECTOR_SIZE; ++a)
        if (now[a] != factory[a]) checkByte(a, now[a]);
    }
  });
  return 0;
}
