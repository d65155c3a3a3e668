// The System Exclusive messages of the device protocol: their layouts as data (one set of offsets
// used by the host's builders, the dispatcher and the simulated device) and the builders.
// Building is separate from sending: the window's send operations build into m_TxBuffer (or a
// buffer of their own) and hand the bytes to SendSysex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sysex {

constexpr std::uint8_t START = 0xF0;
constexpr std::uint8_t END = 0xF7;
constexpr std::uint8_t MANUFACTURER = 0x52;  // vendor messages
constexpr std::uint8_t UNIVERSAL_NON_REALTIME = 0x7E;
constexpr std::uint8_t GENERAL_INFORMATION = 0x06;
constexpr std::uint8_t IDENTITY_REQUEST = 0x01;
constexpr std::uint8_t IDENTITY_REPLY = 0x02;

// Common vendor layout.
constexpr std::size_t OFS_MANUFACTURER = 1;
constexpr std::size_t OFS_DEVICE = 2;
constexpr std::size_t OFS_MODEL = 3;
constexpr std::size_t OFS_COMMAND = 4;
constexpr std::size_t OFS_STATUS_CODE = 5;

// Vendor commands.
constexpr std::uint8_t CMD_STATUS = 0x00;
constexpr std::uint8_t CMD_START_UPDATE = 0x01;
constexpr std::uint8_t CMD_WRITE_BLOCK = 0x02;  // from the device: block acknowledgement
constexpr std::uint8_t CMD_FINISH_UPDATE = 0x04;
constexpr std::uint8_t CMD_DEVICE_05 = 0x05;
constexpr std::uint8_t CMD_ERASE_RANGE = 0x0A;
constexpr std::uint8_t CMD_READ_MEMORY = 0x60;
constexpr std::uint8_t READ_SUBCODE_FLASH = 0x30;
constexpr std::uint8_t READ_REPLY_MARK = 0x04;  // byte 5 of a ReadMemoryReply

// Status codes the host relies on.
constexpr std::uint8_t STATUS_OK = 0x00;
constexpr std::uint8_t STATUS_NOT_UPDATE_MODE = 0x0B;

constexpr std::size_t STATUS_MESSAGE_SIZE = 7;
constexpr std::size_t SHORT_COMMAND_SIZE = 6;  // StartUpdate, FinishUpdate, an acknowledgement

// WriteBlock: F0 52 00 model 02, address (5), length (2), packed data (P), CRC (5), F7.
constexpr std::size_t WB_OFS_ADDRESS = 5;
constexpr std::size_t WB_OFS_LENGTH = 10;
constexpr std::size_t WB_OFS_DATA = 12;
constexpr std::size_t WB_OVERHEAD = 18;  // total size = PackedLength(L) + 18

// EraseRange: F0 52 00 model 0A, address (5), size (5), F7.
constexpr std::size_t ER_OFS_ADDRESS = 5;
constexpr std::size_t ER_OFS_SIZE = 10;
constexpr std::size_t ERASE_RANGE_SIZE = 16;

// ReadMemory: F0 52 00 model 60 30, address (5), length (5), F7.
constexpr std::size_t RM_OFS_SUBCODE = 5;
constexpr std::size_t RM_OFS_ADDRESS = 6;
constexpr std::size_t RM_OFS_LENGTH = 11;
constexpr std::size_t READ_MEMORY_SIZE = 17;

// ReadMemoryReply: F0 52 dev model 60 04 30, two bytes not read, length (2), packed data (P),
// CRC (5), F7.
constexpr std::size_t RR_OFS_MARK = 5;
constexpr std::size_t RR_OFS_SUBCODE = 6;
constexpr std::size_t RR_OFS_LENGTH = 9;
constexpr std::size_t RR_OFS_DATA = 11;
constexpr std::size_t RR_OVERHEAD = 17;  // total size = PackedLength(L) + 17

// Identity messages (universal non-real-time, general information).
constexpr std::size_t ID_OFS_SUB_ID1 = 3;
constexpr std::size_t ID_OFS_SUB_ID2 = 4;
constexpr std::size_t ID_OFS_MANUFACTURER = 5;
constexpr std::size_t ID_OFS_MODEL = 6;  // family code, low byte
constexpr std::size_t IDENTITY_REQUEST_SIZE = 6;
constexpr std::size_t IDENTITY_REPLY_SIZE = 15;

// Host-side builders. Each writes one complete message into out and returns its size, or 0 when
// out is too small (or, for WriteBlock, the length is outside 0..16383).
std::size_t BuildStatusMessage(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCode);
std::size_t BuildStartUpdate(std::span<std::uint8_t> out, std::uint8_t nModel);
std::size_t BuildFinishUpdate(std::span<std::uint8_t> out, std::uint8_t nModel);
std::size_t BuildWriteBlock(std::span<std::uint8_t> out, std::uint8_t nModel, const std::uint8_t* pData,
                            std::uint32_t nAddress, int nLength);
std::size_t BuildEraseRange(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint32_t nAddress,
                            std::uint32_t nSize);
std::size_t BuildReadMemory(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint32_t nAddress,
                            std::uint32_t nLength);

// Device-side builders (the simulated device and tests).
std::size_t BuildVendorCommand(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCommand);
// Block acknowledgement with a status byte: F0 52 00 model 02 code F7 (the host reads no byte after
// the command; the device reports a rejected block with a StatusMessage instead).
std::size_t BuildBlockAcknowledgement(std::span<std::uint8_t> out, std::uint8_t nModel, std::uint8_t nCode);
std::size_t BuildReadMemoryReply(std::span<std::uint8_t> out, std::uint8_t nModel, const std::uint8_t* pData,
                                 int nLength);
std::size_t BuildDeviceIdentityReply(std::span<std::uint8_t> out, std::uint8_t nModel);

}  // namespace sysex

// Templates sent as they stand.
extern const std::uint8_t g_IdentityRequest[sysex::IDENTITY_REQUEST_SIZE];
// The host's own identity reply as it starts: byte 6 (its family code) is 0x00 until an update
// accepts a model (each link keeps its own copy, protocol/DeviceLink.h).
extern const std::uint8_t g_IdentityReplyInitial[sysex::IDENTITY_REPLY_SIZE];

// The size of the buffer in which every vendor command is assembled before it is sent.
constexpr std::size_t TX_BUFFER_SIZE = 65536;
