// The message builders and the constant templates of the device protocol.
#include "protocol/Messages.h"

#include <algorithm>

#include "protocol/Codec.h"

const std::uint8_t g_IdentityRequest[sysex::IDENTITY_REQUEST_SIZE] = {
    sysex::START, sysex::UNIVERSAL_NON_REALTIME, 0x00, sysex::GENERAL_INFORMATION, sysex::IDENTITY_REQUEST, sysex::END};

// Family code low byte (offset 6) is filled in once an update has accepted a model; the software
// revision is the text "1000".
const std::uint8_t g_IdentityReplyInitial[sysex::IDENTITY_REPLY_SIZE] = {sysex::START,
                                                                         sysex::UNIVERSAL_NON_REALTIME,
                                                                         0x00,
                                                                         sysex::GENERAL_INFORMATION,
                                                                         sysex::IDENTITY_REPLY,
                                                                         sysex::MANUFACTURER,
                                                                         0x00,
                                                                         0x00,
                                                                         0x00,
                                                                         0x00,
                                                                         '1',
                                                                         '0',
                                                                         '0',
                                                                         '0',
                                                                         sysex::END};

namespace sysex {

namespace {

constexpr std::size_t VENDOR_HEADER_SIZE = 5;  // F0 52 dev model command

void PutVendorHeader(std::uint8_t* p, std::uint8_t nModel, std::uint8_t nCommand) {
  p[0] = START;
  p[OFS_MANUFACTURER] = MANUFACTURER;
  p[OFS_DEVICE] = 0x00;
  p[OFS_MODEL] = nModel;
  p[OFS_COMMAND] = nCommand;
}

std::size_t BuildShort(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCommand) {
  if (out.size() < SHORT_COMMAND_SIZE) return 0;
  PutVendorHeader(out.data(), nModel, nCommand);
  out[VENDOR_HEADER_SIZE] = END;
  return SHORT_COMMAND_SIZE;
}

// Shared by WriteBlock (host) and ReadMemoryReply (device): length in two groups at nOfsLength,
// packed data at nOfsData, the CRC of the unpacked bytes right behind it, then the end byte.
// Refuses (0) a length the two-group field cannot carry and an output too small for the message.
std::size_t PutDataBlock(std::span<std::uint8_t> out, std::size_t nOfsLength, std::size_t nOfsData,
                         std::size_t nOverhead, const std::uint8_t* pData, int nLength) {
  if (nLength < 0 || nLength > MAX_BLOCK_LENGTH) return 0;
  const std::size_t nTotal = static_cast<std::size_t>(PackedLength(nLength)) + nOverhead;
  if (out.size() < nTotal) return 0;
  std::uint8_t* p = out.data();
  Put7x2(static_cast<std::uint32_t>(nLength), p + nOfsLength);
  const int nPacked = Pack7(p + nOfsData, pData, nLength);
  Put7x5(Crc32(pData, static_cast<std::uint32_t>(nLength)), p + nOfsData + nPacked);
  p[nTotal - 1] = END;
  return nTotal;
}

}  // namespace

std::size_t BuildStatusMessage(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCode) {
  if (out.size() < STATUS_MESSAGE_SIZE) return 0;
  PutVendorHeader(out.data(), nModel, CMD_STATUS);
  out[OFS_STATUS_CODE] = nCode;
  out[STATUS_MESSAGE_SIZE - 1] = END;
  return STATUS_MESSAGE_SIZE;
}

std::size_t BuildStartUpdate(std::span<std::uint8_t> out, std::uint8_t nModel) {
  return BuildShort(out, nModel, CMD_START_UPDATE);
}

std::size_t BuildFinishUpdate(std::span<std::uint8_t> out, std::uint8_t nModel) {
  return BuildShort(out, nModel, CMD_FINISH_UPDATE);
}

std::size_t BuildWriteBlock(std::span<std::uint8_t> out, std::uint8_t nModel, const std::uint8_t* pData,
                            std::uint32_t nAddress, int nLength) {
  const std::size_t n = PutDataBlock(out, WB_OFS_LENGTH, WB_OFS_DATA, WB_OVERHEAD, pData, nLength);
  if (n == 0) return 0;
  PutVendorHeader(out.data(), nModel, CMD_WRITE_BLOCK);
  Put7x5(nAddress, out.data() + WB_OFS_ADDRESS);
  return n;
}

std::size_t BuildEraseRange(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint32_t nAddress,
                            std::uint32_t nSize) {
  if (out.size() < ERASE_RANGE_SIZE) return 0;
  PutVendorHeader(out.data(), nModel, CMD_ERASE_RANGE);
  Put7x5(nAddress, out.data() + ER_OFS_ADDRESS);
  Put7x5(nSize, out.data() + ER_OFS_SIZE);
  out[ERASE_RANGE_SIZE - 1] = END;
  return ERASE_RANGE_SIZE;
}

std::size_t BuildReadMemory(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint32_t nAddress,
                            std::uint32_t nLength) {
  if (out.size() < READ_MEMORY_SIZE) return 0;
  PutVendorHeader(out.data(), nModel, CMD_READ_MEMORY);
  out[RM_OFS_SUBCODE] = READ_SUBCODE_FLASH;
  Put7x5(nAddress, out.data() + RM_OFS_ADDRESS);
  Put7x5(nLength, out.data() + RM_OFS_LENGTH);
  out[READ_MEMORY_SIZE - 1] = END;
  return READ_MEMORY_SIZE;
}

std::size_t BuildVendorCommand(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCommand) {
  return BuildShort(out, nModel, nCommand);
}

std::size_t BuildBlockAcknowledgement(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCode) {
  const std::size_t n = BuildStatusMessage(out, nModel, nCode);
  if (n != 0) out[OFS_COMMAND] = CMD_WRITE_BLOCK;
  return n;
}

std::size_t BuildReadMemoryReply(std::span<std::uint8_t> out, std::uint8_t nModel, const std::uint8_t* pData,
                                 int nLength) {
  const std::size_t n = PutDataBlock(out, RR_OFS_LENGTH, RR_OFS_DATA, RR_OVERHEAD, pData, nLength);
  if (n == 0) return 0;
  PutVendorHeader(out.data(), nModel, CMD_READ_MEMORY);
  out[RR_OFS_MARK] = READ_REPLY_MARK;
  out[RR_OFS_SUBCODE] = READ_SUBCODE_FLASH;
  out[RR_OFS_SUBCODE + 1] = 0x00;  // the two bytes the host does not read
  out[RR_OFS_SUBCODE + 2] = 0x00;
  return n;
}

std::size_t BuildDeviceIdentityReply(std::span<std::uint8_t> out, std::uint8_t nModel) {
  if (out.size() < IDENTITY_REPLY_SIZE) return 0;
  const std::uint8_t reply[IDENTITY_REPLY_SIZE] = {START,
                                                   UNIVERSAL_NON_REALTIME,
                                                   0x00,
                                                   GENERAL_INFORMATION,
                                                   IDENTITY_REPLY,
                                                   MANUFACTURER,
                                                   nModel,
                                                   0x00,
                                                   0x00,
                                                   0x00,
                                                   '1',
                                                   '0',
                                                   '0',
                                                   '0',
                                                   END};
  std::copy(std::begin(reply), std::end(reply), out.begin());
  return IDENTITY_REPLY_SIZE;
}

}  // namespace sysex
