#include "sim/device-sim/RawMidiDevicePorts.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/SysexAssembler.h"

namespace {
constexpr std::size_t MESSAGE_LIMIT = 256 * 1024;
constexpr std::size_t READ_CHUNK = 4096;
constexpr auto SEND_ROOM_WAIT = std::chrono::seconds(1);
constexpr auto REOPEN_INTERVAL = std::chrono::milliseconds(200);
constexpr int POLL_MS = 20;
constexpr std::size_t PORT_COUNT = 2;
constexpr std::size_t LINK_PORT = 1;  // port 2: the device's conversation with the updater

// One subdevice opened both ways.
struct RawMidiPair {
  snd_rawmidi_t* pIn = nullptr;
  snd_rawmidi_t* pOut = nullptr;

  void Close() {
    if (pIn != nullptr) snd_rawmidi_close(pIn);
    if (pOut != nullptr) snd_rawmidi_close(pOut);
    pIn = pOut = nullptr;
  }
};

// alsa-lib prints its own complaint about every failed open; while the gadget is unbound each
// attempt fails, and the one line said here is enough.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void Say(const std::string& text) {
  std::printf("device-sim: %s\n", text.c_str());
  std::fflush(stdout);
}

// The length of a short message by its status byte (1 to 3 bytes).
std::size_t ShortMessageLength(std::uint8_t nStatus) {
  if (nStatus >= 0xF4) return 1;  // tune request, real-time, and the undefined ones
  if (nStatus == 0xF1 || nStatus == 0xF3) return 2;
  if (nStatus == 0xF2) return 3;
  const std::uint8_t nKind = nStatus & 0xF0;
  return nKind == 0xC0 || nKind == 0xD0 ? 2 : 3;
}
}  // namespace

struct CRawMidiDevicePorts::Impl {
  CSimulatedDevice* pDevice = nullptr;
  bool bEcho = false;
  bool bReopen = true;
  std::string name;  // the raw MIDI device, as given
  // The pairs are opened and closed by the reader thread only; the link's output is written by
  // the device's thread under outMutex, which the reader takes to close it.
  std::array<RawMidiPair, PORT_COUNT> pairs;
  std::mutex outMutex;
  std::atomic<bool> bOpen{false};    // open and not failed
  std::atomic<bool> bBroken{false};  // a write failed: the reader closes the pairs
  std::atomic<bool> bLeft{false};    // Disconnect: closed for good
  std::atomic<bool> bEnded{false};   // gone, and not to be reopened
  std::atomic<bool> bStop{false};
  std::thread reader;

  ~Impl() {
    bStop.store(true);
    if (reader.joinable()) reader.join();
    ClosePairs();
  }

  // Opens port 1's subdevice, then port 2's. Each open takes the next free subdevice: one held by
  // another program would shift the pair, so the subdevice each open took is checked.
  bool OpenPairs(std::string* pWhy) {
    std::array<RawMidiPair, PORT_COUNT> opened;
    const auto fail = [&](const std::string& why) {
      for (RawMidiPair& pair : opened) pair.Close();
      *pWhy = why;
      return false;
    };
    for (std::size_t i = 0; i < PORT_COUNT; ++i) {
      const int nResult = snd_rawmidi_open(&opened[i].pIn, &opened[i].pOut, name.c_str(), SND_RAWMIDI_NONBLOCK);
      if (nResult < 0) {
        opened[i] = {};
        return fail("cannot open the raw MIDI device " + name + ": " + snd_strerror(nResult));
      }
      snd_rawmidi_info_t* pInfo = nullptr;
      snd_rawmidi_info_alloca(&pInfo);
      const int nSubdevice = snd_rawmidi_info(opened[i].pOut, pInfo) >= 0
                                 ? static_cast<int>(snd_rawmidi_info_get_subdevice(pInfo))
                                 : -1;
      if (nSubdevice != static_cast<int>(i))
        return fail("raw MIDI device " + name + ": port " + std::to_string(i + 1) + " came as subdevice " +
                    std::to_string(nSubdevice) + ", not " + std::to_string(i) + " (another program holds one)");
    }
    {
      std::lock_guard lock(outMutex);
      pairs = opened;
    }
    bBroken.store(false);
    bOpen.store(true);
    return true;
  }

  void ClosePairs() {
    bOpen.store(false);
    std::lock_guard lock(outMutex);
    for (RawMidiPair& pair : pairs) pair.Close();
  }

  bool Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !bOpen.load() || bBroken.load()) return false;
    std::lock_guard lock(outMutex);
    snd_rawmidi_t* pOut = pairs[LINK_PORT].pOut;
    if (pOut == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + SEND_ROOM_WAIT;
    std::size_t nDone = 0;
    while (nDone < bytes.size()) {
      const ssize_t n = snd_rawmidi_write(pOut, bytes.data() + nDone, bytes.size() - nDone);
      if (n > 0) {
        nDone += static_cast<std::size_t>(n);
        continue;
      }
      if (n != -EAGAIN) {  // the gadget has gone
        bBroken.store(true);
        return false;
      }
      if (bStop.load() || std::chrono::steady_clock::now() >= deadline) return false;
      // The host reads slower than the device writes: wait for room.
      pollfd fd{};
      if (snd_rawmidi_poll_descriptors(pOut, &fd, 1) == 1) {
        fd.events = POLLOUT;
        poll(&fd, 1, POLL_MS);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // Reads what is waiting on every open input: port 2's bytes go to the assembler, port 1's are
  // dropped. False with a reason when the device has gone.
  bool ReadInputs(CSysexAssembler& assembler, std::string* pWhy) {
    std::array<pollfd, PORT_COUNT> fds{};
    for (std::size_t i = 0; i < PORT_COUNT; ++i)
      if (snd_rawmidi_poll_descriptors(pairs[i].pIn, &fds[i], 1) != 1) {
        *pWhy = "no poll descriptor";
        return false;
      }
    poll(fds.data(), fds.size(), POLL_MS);
    std::vector<std::uint8_t> buffer(READ_CHUNK);
    for (std::size_t i = 0; i < PORT_COUNT; ++i) {
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[i].revents & POLLIN) == 0) {
        *pWhy = "its input ended";
        return false;
      }
      if ((fds[i].revents & POLLIN) == 0) continue;
      for (;;) {
        const ssize_t n = snd_rawmidi_read(pairs[i].pIn, buffer.data(), buffer.size());
        if (n == -EAGAIN || n == 0) break;
        if (n < 0) {
          *pWhy = std::string("read: ") + snd_strerror(static_cast<int>(n));
          return false;
        }
        if (i != LINK_PORT) continue;
        assembler.Feed(std::span(buffer.data(), static_cast<std::size_t>(n)),
                       [this](std::span<const std::uint8_t> message) {
                         if (bEcho)
                           Write(message);
                         else
                           pDevice->HostMessage(message);
                       });
      }
    }
    if (bBroken.load()) {
      *pWhy = "write failed";
      return false;
    }
    return true;
  }

  void ReaderThreadProc() {
    CSysexAssembler assembler(MESSAGE_LIMIT);
    auto nextTry = std::chrono::steady_clock::now();
    while (!bStop.load()) {
      if (!bOpen.load()) {
        if (bLeft.load() || bEnded.load() || std::chrono::steady_clock::now() < nextTry) {
          std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
          continue;
        }
        std::string why;
        if (OpenPairs(&why)) {
          assembler.Reset();
          Say("raw MIDI device " + name + " back");
        } else {
          nextTry = std::chrono::steady_clock::now() + REOPEN_INTERVAL;
        }
        continue;
      }
      std::string why;
      if (ReadInputs(assembler, &why)) continue;
      // Closed at once: the gadget's card is freed only when no one holds it, and a new one
      // comes under the same name only after that.
      ClosePairs();
      assembler.Reset();  // no joining across the gap
      if (bLeft.load()) continue;
      if (!bReopen) bEnded.store(true);
      Say("raw MIDI device " + name + " gone (" + why + ")" + (bReopen ? ", waiting for it to come back" : ""));
    }
  }
};

std::unique_ptr<CRawMidiDevicePorts> CRawMidiDevicePorts::Open(CSimulatedDevice& device,
                                                               const DevicePortsOptions& options, std::string* pWhy) {
  auto pImpl = std::make_unique<Impl>();
  pImpl->pDevice = &device;
  pImpl->bEcho = options.bEcho;
  pImpl->bReopen = options.bReopen;
  pImpl->name = options.rawMidi;
  snd_lib_error_set_handler(QuietAlsaError);
  if (!pImpl->OpenPairs(pWhy)) return nullptr;
  pImpl->reader = std::thread(&Impl::ReaderThreadProc, pImpl.get());
  auto pPorts = std::unique_ptr<CRawMidiDevicePorts>(new CRawMidiDevicePorts(std::move(pImpl)));
  device.SetLink(pPorts.get());
  return pPorts;
}

CRawMidiDevicePorts::CRawMidiDevicePorts(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CRawMidiDevicePorts::~CRawMidiDevicePorts() { m_pImpl->pDevice->SetLink(nullptr); }

std::string CRawMidiDevicePorts::CapturePortName() const {
  return m_pImpl->name + " subdevice " + std::to_string(LINK_PORT);
}
std::string CRawMidiDevicePorts::PlaybackPortName() const { return CapturePortName(); }
bool CRawMidiDevicePorts::Running() const { return !m_pImpl->bEnded.load(); }
bool CRawMidiDevicePorts::Present() const { return m_pImpl->bOpen.load(); }

bool CRawMidiDevicePorts::SendToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Write(bytes); }
bool CRawMidiDevicePorts::SendIncompleteToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Write(bytes); }

bool CRawMidiDevicePorts::SendShortToHost(std::uint32_t nMessage) {
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(nMessage & 0xFF),
                                 static_cast<std::uint8_t>((nMessage >> 8) & 0x7F),
                                 static_cast<std::uint8_t>((nMessage >> 16) & 0x7F)};
  return m_pImpl->Write(std::span(bytes, ShortMessageLength(bytes[0])));
}

void CRawMidiDevicePorts::Disconnect(DisconnectKind kind) {
  if (kind == DisconnectKind::Silent || kind == DisconnectKind::StallOutput) return;  // silence
  // RemovePorts and RefuseOutput: the subdevices close (the reader does it) and stay closed.
  m_pImpl->bLeft.store(true);
  m_pImpl->bBroken.store(true);
}
