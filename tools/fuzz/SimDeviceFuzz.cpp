// The simulated device's side of the protocol: any bytes from the host, message after message.
// The device must never crash or hang, and never corrupt its flash: a byte changes only inside a
// range it erased or inside a block it was sent (and there only by clearing bits, as NOR flash
// programs). Everything it sends is one well-formed System Exclusive message (F0, data bytes
// below 0x80, F7); a message gets at most one answer, except a ReadMemory, whose replies carry
// together exactly the flash bytes asked for, each with a CRC that matches its data.
//
// Input: a byte of settings (bit 0: not in the version-update mode; bit 1: model 0x6A instead of
// 0x69), then message records (lengths up to 0x3FFF). Each message is handed over once the device
// is done with the one before, so that every answer is known to belong to its message. An input
// stops once the device has sent 32 MiB (a read of the whole flash is 4.7 MiB of replies).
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
#include "device/FlashMap.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class CRecordingLink final : public HostTransport {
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

// The data of a read reply of this model whose CRC matches; false when it is not one.
bool DecodeReadReply(const Bytes& m, std::uint8_t nModel, Bytes& data) {
  if (m.size() < sysex::RR_OVERHEAD || m[sysex::OFS_MODEL] != nModel ||
      m[sysex::OFS_COMMAND] != sysex::CMD_READ_MEMORY || m[sysex::RR_OFS_MARK] != sysex::READ_REPLY_MARK ||
      m[sysex::RR_OFS_SUBCODE] != sysex::READ_SUBCODE_FLASH)
    return false;
  const int nLength = m[sysex::RR_OFS_LENGTH] | m[sysex::RR_OFS_LENGTH + 1] << 7;
  const int nPacked = PackedLength(nLength);
  if (m.size() != static_cast<std::size_t>(nPacked) + sysex::RR_OVERHEAD) return false;
  data.resize(static_cast<std::size_t>(nLength));
  Unpack7(data.data(), m.data() + sysex::RR_OFS_DATA, nPacked);
  return Crc32(data.data(), static_cast<std::uint32_t>(nLength)) == Get7x5(m.data() + sysex::RR_OFS_DATA + nPacked);
}

// A ReadMemory the device may answer with data: its address and length.
bool IsReadMemory(const Bytes& m, std::uint32_t& nAddress, std::uint32_t& nLength) {
  if (m.size() != sysex::READ_MEMORY_SIZE || m[0] != sysex::START || m[1] != sysex::MANUFACTURER ||
      m[sysex::OFS_COMMAND] != sysex::CMD_READ_MEMORY || m.back() != sysex::END)
    return false;
  nAddress = Get7x5(m.data() + sysex::RM_OFS_ADDRESS);
  nLength = Get7x5(m.data() + sysex::RM_OFS_LENGTH);
  return true;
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
  std::size_t nSentBytes = 0;
  while (!in.Empty() && nSentBytes < (std::size_t{32} << 20)) {
    const Bytes message = ExactCopy(in.Take(in.Word() & 0x3FFF));
    device.HostMessage(message);
    ++nMessages;
    if (!device.WaitUntilIdle(std::chrono::seconds(30))) FuzzFail("the simulated device did not finish a message");

    const std::vector<Bytes> answers = link.Take();
    for (const Bytes& a : answers) {
      FUZZ_CHECK(IsWellFormedSysex(a));
      nSentBytes += a.size();
    }
    std::uint32_t nAddress = 0, nLength = 0;
    Bytes read, part;
    bool bAllReadReplies = !answers.empty();
    for (const Bytes& a : answers) {
      if (!DecodeReadReply(a, config.nModel, part)) {
        bAllReadReplies = false;
        break;
      }
      read.insert(read.end(), part.begin(), part.end());
    }
    if (answers.size() > 1) FUZZ_CHECK(bAllReadReplies && IsReadMemory(message, nAddress, nLength));
    if (bAllReadReplies) {
      FUZZ_CHECK(IsReadMemory(message, nAddress, nLength) && CFlashModel::InRange(nAddress, nLength));
      FUZZ_CHECK(read == device.ReadFlash(nAddress, nLength));
    }
    for (const Bytes& a : answers)
      if (a.size() > sysex::OFS_COMMAND && a[sysex::OFS_COMMAND] == sysex::CMD_READ_MEMORY) FUZZ_CHECK(bAllReadReplies);
  }
  device.SetLink(nullptr);
  FUZZ_CHECK(device.ReceivedCount() == nMessages);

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
