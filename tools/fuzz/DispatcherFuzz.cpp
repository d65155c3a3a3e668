// The reply dispatcher: the window logic receives any bytes from the device through its input
// port (as the platform hands over a buffer: MIM_LONGDATA, or MIM_LONGERROR for a broken one) and
// the receive thread's ProcessReplies turns them into reply state and automatic answers.
//
// Checked after every message: nothing is read past the bytes that arrived (each message sits in
// a buffer of its exact size), the read-back total stays inside the read-back buffer and grows
// only by the length a complete flash read reply of this model declares, and only while read
// replies are awaited; the accepted read-back data before the total and the buffer beyond the
// furthest possible write are untouched; the device model changes only by an identity reply while
// one is awaited; automatic answers are one well-formed status or identity reply, sent only for
// the device's own requests.
//
// Input: model byte, the kinds of answer awaited (REPLY_KIND_... bits), three bytes for the
// read-back total at the start (values past the buffer's size are taken as distances from its
// end), then message records; flag 0x8000 hands a record over as MIM_LONGERROR. Lengths are cut
// to the input port's buffer size.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/DeviceLink.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "protocol/Codec.h"
#include "tests/support/TestImages.h"
#include "tools/fuzz/FuzzInput.h"
#include "tests/support/LinkProbe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t FLAG_LONGERROR = 0x8000;
constexpr std::size_t CANARY = 32;
constexpr std::uint8_t CANARY_BYTE = 0xA5;
constexpr std::int32_t PRESET_CODE = 77;
// The largest data length two unmasked length bytes can declare.
constexpr std::size_t MAX_DECLARED = 0xFF | 0xFF << 7;

struct Rig {
  Rig() : dlg(bus, g_DefaultTiming) {
    bus.AddOutputDevice("device", [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex);
      answers.emplace_back(bytes.begin(), bytes.end());
    });
    if (Probe(dlg).m_midiOut.Open(0) != 1) FuzzFail("the virtual output did not open");
    Probe(dlg).m_bReceiving = 1;
  }
  std::vector<Bytes> TakeAnswers() {
    std::lock_guard lock(mutex);
    return std::exchange(answers, {});
  }

  CVirtualMidiBus bus;
  CDeviceLink dlg;
  std::mutex mutex;
  std::vector<Bytes> answers;
};

bool IsFlashReadReply(const Bytes& m, std::uint8_t nModel) {
  return m.size() >= sysex::RR_OFS_DATA && m[0] == sysex::START && m[1] == sysex::MANUFACTURER &&
         m[sysex::OFS_MODEL] == nModel && m[sysex::OFS_COMMAND] == sysex::CMD_READ_MEMORY &&
         m[sysex::RR_OFS_MARK] == sysex::READ_REPLY_MARK && m[sysex::RR_OFS_SUBCODE] == sysex::READ_SUBCODE_FLASH;
}

bool IsRequest(const Bytes& m, std::uint8_t nModel) {
  if (m.size() >= 5 && m[0] == sysex::START && m[1] == sysex::MANUFACTURER && m[sysex::OFS_MODEL] == nModel) {
    const std::uint8_t c = m[sysex::OFS_COMMAND];
    return c == sysex::CMD_START_UPDATE || c == sysex::CMD_FINISH_UPDATE || c == sysex::CMD_DEVICE_05;
  }
  return m.size() >= 5 && m[0] == sysex::START && m[1] == sysex::UNIVERSAL_NON_REALTIME &&
         m[sysex::ID_OFS_SUB_ID1] == sysex::GENERAL_INFORMATION && m[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REQUEST;
}

bool IsWellFormedAnswer(CDeviceLink& link, const Bytes& a, std::uint8_t nModel) {
  const Bytes status = {sysex::START,      sysex::MANUFACTURER, 0x00,      nModel,
                        sysex::CMD_STATUS, sysex::STATUS_OK,    sysex::END};
  if (a == status) return true;
  Bytes identity(std::begin(Probe(link).m_IdentityReplyTemplate), std::end(Probe(link).m_IdentityReplyTemplate));
  identity[sysex::ID_OFS_MODEL] = link.GetIdentityReplyModel();
  return a == identity;
}

// Hands one message to the input port as the platform does and lets the receive loop take it.
void Deliver(Rig& rig, const Bytes& message, bool bError) {
  Bytes buffer = message;  // the port's buffer holds exactly what was recorded
  MIDIHDR hdr;
  hdr.lpData = reinterpret_cast<char*>(buffer.data());
  hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
  hdr.dwBytesRecorded = static_cast<std::uint32_t>(buffer.size());
  hdr.dwFlags = MHDR_PREPARED | MHDR_DONE;
  CMidiInPort::InputCallback(Probe(rig.dlg).m_midiIn.m_hMidiIn, bError ? MIM_LONGERROR : MIM_LONGDATA,
                             reinterpret_cast<std::uintptr_t>(&Probe(rig.dlg).m_midiIn),
                             reinterpret_cast<std::uintptr_t>(&hdr), 0);
  // ProcessReplies takes every queued message and returns at the wake-up behind them.
  Probe(rig.dlg).m_midiIn.WakeConsumer();
  rig.dlg.ProcessReplies();
}

struct Window {
  std::size_t nFrom = 0;
  std::array<std::uint8_t, CANARY> bytes{};
};
Window Mark(CDeviceLink& link, std::size_t nFrom) {
  Window w;
  w.nFrom = nFrom;
  for (std::size_t i = 0; i < CANARY && nFrom + i < READ_BUFFER_SIZE; ++i)
    Probe(link).m_ReadBuffer[nFrom + i] = CANARY_BYTE;
  return w;
}
bool Intact(CDeviceLink& link, const Window& w) {
  for (std::size_t i = 0; i < CANARY && w.nFrom + i < READ_BUFFER_SIZE; ++i)
    if (Probe(link).m_ReadBuffer[w.nFrom + i] != CANARY_BYTE) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  static Rig rig;
  CFuzzInput in({pData, nSize});

  const auto nModel = static_cast<std::uint8_t>(in.Byte() & 0x7F);
  const std::uint32_t nKinds = in.Byte() & REPLY_KIND_ANY;
  std::size_t nStart = in.Byte() | in.Byte() << 8 | in.Byte() << 16;
  if (nStart > READ_BUFFER_SIZE) nStart = READ_BUFFER_SIZE - (nStart & 0xFFFF);
  Probe(rig.dlg).m_nModelId = nModel;
  rig.dlg.SetIdentityReplyModel(nModel);
  Probe(rig.dlg).m_nReadTotal = static_cast<std::int32_t>(nStart);
  Probe(rig.dlg).m_nReplyCode = PRESET_CODE;
  Probe(rig.dlg).m_nDeviceModel = 0;
  rig.TakeAnswers();

  while (!in.Empty()) {
    const std::uint16_t nWord = in.Word();
    const std::size_t nLength = std::min<std::size_t>(nWord & 0x3FFF, MIDI_IN_BUFFER_SIZE);
    const Bytes message = ExactCopy(in.Take(nLength));
    if (message.empty()) continue;  // the platform never hands over an empty buffer
    const bool bError = (nWord & FLAG_LONGERROR) != 0;

    const auto nTotal = static_cast<std::size_t>(Probe(rig.dlg).m_nReadTotal.load());
    const std::uint8_t nDeviceModel = Probe(rig.dlg).m_nDeviceModel;
    const bool bAfterData = nTotal >= CANARY;  // accepted data lies before the total
    const Window before = bAfterData ? Mark(rig.dlg, nTotal - CANARY) : Window{};
    const Window beyond = Mark(rig.dlg, nTotal + MAX_DECLARED);

    // Each message meets an open wait for the fuzzed kinds, as the answer to a command would.
    Probe(rig.dlg).m_replyLedger.Expect(nKinds);
    Deliver(rig, message, bError);

    const std::int32_t nNewTotal = Probe(rig.dlg).m_nReadTotal;
    FUZZ_CHECK(nNewTotal >= 0 && static_cast<std::size_t>(nNewTotal) <= READ_BUFFER_SIZE);
    if (static_cast<std::size_t>(nNewTotal) != nTotal) {
      FUZZ_CHECK(!bError && (nKinds & REPLY_KIND_READ) != 0 && IsFlashReadReply(message, nModel));
      const std::size_t nDeclared = message[sysex::RR_OFS_LENGTH] | message[sysex::RR_OFS_LENGTH + 1] << 7;
      FUZZ_CHECK(static_cast<std::size_t>(nNewTotal) == nTotal + nDeclared);
      FUZZ_CHECK(message.size() >=
                 sysex::RR_OFS_DATA + static_cast<std::size_t>(PackedLength(static_cast<int>(nDeclared))) + 5);
      FUZZ_CHECK(Probe(rig.dlg).m_nReplyCode == REPLY_OK);
    }
    FUZZ_CHECK(!bAfterData || Intact(rig.dlg, before));
    FUZZ_CHECK(Intact(rig.dlg, beyond));

    if (Probe(rig.dlg).m_nDeviceModel != nDeviceModel) {
      FUZZ_CHECK(!bError && (nKinds & REPLY_KIND_IDENTITY) != 0 && message.size() > sysex::ID_OFS_MODEL &&
                 message[1] == sysex::UNIVERSAL_NON_REALTIME &&
                 message[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REPLY);
      FUZZ_CHECK(Probe(rig.dlg).m_nDeviceModel == message[sysex::ID_OFS_MODEL]);
    }

    const std::vector<Bytes> answers = rig.TakeAnswers();
    FUZZ_CHECK(answers.size() <= 1);
    for (const Bytes& a : answers) {
      FUZZ_CHECK(!bError && IsRequest(message, nModel));
      FUZZ_CHECK(IsWellFormedAnswer(rig.dlg, a, nModel));
    }
  }
  return 0;
}
