#include "sim/device-sim/JackDevicePorts.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/jack/JackClientOpen.h"
#include "platform/midi-common/SysexAssembler.h"

namespace {
constexpr std::size_t RING_BYTES = 1 << 20;
constexpr std::size_t MESSAGE_LIMIT = 256 * 1024;
constexpr auto SEND_ROOM_WAIT = std::chrono::seconds(1);
}  // namespace

struct CJackDevicePorts::Impl {
  CSimulatedDevice* pDevice = nullptr;
  bool bEcho = false;
  jack_client_t* pClient = nullptr;
  jack_port_t* pCapture[2] = {};           // device to host
  jack_port_t* pPlayback[2] = {};          // host to device
  jack_ringbuffer_t* pToHost = nullptr;    // records: uint32 length, bytes
  jack_ringbuffer_t* pFromHost = nullptr;  // records: uint32 length (0: a short message), bytes
  std::mutex sendMutex;                    // the device's sends (one writer at a time)
  std::atomic<bool> bGone{false};
  // The callback uses the ports only while enabled; Disconnect disables them and waits until the
  // callback is out of them before they go.
  std::atomic<bool> bPortsEnabled{true};
  std::atomic<bool> bInCallback{false};
  std::atomic<std::uint32_t> nMaxEvent{0};
  sem_t wake{};
  std::atomic<bool> bStop{false};
  std::thread reader;

  ~Impl() {
    bStop.store(true);
    sem_post(&wake);
    if (reader.joinable()) reader.join();
    if (pClient != nullptr) {
      if (!bGone.load()) jack_deactivate(pClient);
      jack_client_close(pClient);
    }
    if (pToHost) jack_ringbuffer_free(pToHost);
    if (pFromHost) jack_ringbuffer_free(pFromHost);
    sem_destroy(&wake);
  }

  static int ProcessCallback(jack_nframes_t nFrames, void* pArg) {
    static_cast<Impl*>(pArg)->Process(nFrames);
    return 0;
  }
  static void ShutdownCallback(jack_status_t, const char*, void* pArg) { static_cast<Impl*>(pArg)->bGone.store(true); }

  // Real-time: no allocation, no locks.
  void Process(jack_nframes_t nFrames) {
    bInCallback.store(true);
    if (!bPortsEnabled.load()) {
      bInCallback.store(false);
      return;
    }
    jack_midi_clear_buffer(jack_port_get_buffer(pCapture[0], nFrames));
    void* pOut = jack_port_get_buffer(pCapture[1], nFrames);
    jack_midi_clear_buffer(pOut);
    if (nMaxEvent.load(std::memory_order_relaxed) == 0)
      nMaxEvent.store(static_cast<std::uint32_t>(jack_midi_max_event_size(pOut)));
    for (;;) {
      std::uint32_t n = 0;
      const std::size_t nReadable = jack_ringbuffer_read_space(pToHost);
      if (nReadable < sizeof n) break;
      jack_ringbuffer_peek(pToHost, reinterpret_cast<char*>(&n), sizeof n);
      if (nReadable < sizeof n + n || n > jack_midi_max_event_size(pOut)) break;
      jack_midi_data_t* pEvent = jack_midi_event_reserve(pOut, 0, n);
      if (pEvent == nullptr) break;
      jack_ringbuffer_read_advance(pToHost, sizeof n);
      jack_ringbuffer_read(pToHost, reinterpret_cast<char*>(pEvent), n);
    }

    void* pIn = jack_port_get_buffer(pPlayback[1], nFrames);
    bool bWake = false;
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(pIn); ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, pIn, i) != 0 || ev.size == 0 || ev.buffer[0] >= 0xF8) continue;
      const std::uint8_t first = ev.buffer[0];
      const bool bShort = (first & 0x80) != 0 && first != 0xF0 && first != 0xF7;
      const std::uint32_t n = bShort ? 0 : static_cast<std::uint32_t>(ev.size);
      if (jack_ringbuffer_write_space(pFromHost) >= sizeof n + n) {
        jack_ringbuffer_write(pFromHost, reinterpret_cast<const char*>(&n), sizeof n);
        jack_ringbuffer_write(pFromHost, reinterpret_cast<const char*>(ev.buffer), n);
        bWake = true;
      }
    }
    bInCallback.store(false);
    if (bWake) sem_post(&wake);
  }

  void ReaderThreadProc() {
    CSysexAssembler assembler(MESSAGE_LIMIT);
    std::vector<std::uint8_t> record;
    while (!bStop.load()) {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      ts.tv_nsec += 50'000'000;
      ts.tv_sec += ts.tv_nsec / 1'000'000'000;
      ts.tv_nsec %= 1'000'000'000;
      while (sem_timedwait(&wake, &ts) != 0 && errno == EINTR) {
      }
      for (;;) {
        std::uint32_t n = 0;
        const std::size_t nReadable = jack_ringbuffer_read_space(pFromHost);
        if (nReadable < sizeof n) break;
        jack_ringbuffer_peek(pFromHost, reinterpret_cast<char*>(&n), sizeof n);
        if (nReadable < sizeof n + n) break;
        jack_ringbuffer_read_advance(pFromHost, sizeof n);
        if (n == 0) {
          assembler.Interrupt();
          continue;
        }
        record.resize(n);
        jack_ringbuffer_read(pFromHost, reinterpret_cast<char*>(record.data()), n);
        assembler.Feed(record, [this](std::span<const std::uint8_t> message) {
          if (bEcho)
            Queue(message);
          else
            pDevice->HostMessage(message);
        });
      }
    }
  }

  bool Queue(std::span<const std::uint8_t> bytes) {
    if (bGone.load() || !bPortsEnabled.load() || bytes.empty()) return false;
    const std::uint32_t nMax = nMaxEvent.load();
    if (nMax != 0 && bytes.size() > nMax) return false;  // would never fit one port buffer
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::lock_guard lock(sendMutex);
    const auto deadline = std::chrono::steady_clock::now() + SEND_ROOM_WAIT;
    while (jack_ringbuffer_write_space(pToHost) < sizeof n + n) {
      if (std::chrono::steady_clock::now() >= deadline || bGone.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jack_ringbuffer_write(pToHost, reinterpret_cast<const char*>(&n), sizeof n);
    jack_ringbuffer_write(pToHost, reinterpret_cast<const char*>(bytes.data()), n);
    return true;
  }
};

std::unique_ptr<CJackDevicePorts> CJackDevicePorts::Open(CSimulatedDevice& device, const DevicePortsOptions& naming,
                                                         std::string* pWhy) {
  auto pImpl = std::make_unique<Impl>();
  pImpl->pDevice = &device;
  pImpl->bEcho = naming.bEcho;
  sem_init(&pImpl->wake, 0, 0);
  jack_status_t status{};
  pImpl->pClient = OpenJackClient("Midi-Bridge", JackNoStartServer, &status);
  if (pImpl->pClient == nullptr) {
    char szStatus[16];
    std::snprintf(szStatus, sizeof szStatus, "0x%02X", static_cast<unsigned>(status));
    *pWhy = std::string("no JACK server answers (status ") + szStatus + ")";
    return nullptr;
  }
  pImpl->pToHost = jack_ringbuffer_create(RING_BYTES);
  pImpl->pFromHost = jack_ringbuffer_create(RING_BYTES);
  const std::string head = naming.device + " " + std::to_string(naming.nCard);
  for (int i = 0; i < 2; ++i) {
    const std::string port = naming.device + " MIDI " + std::to_string(i + 1);
    pImpl->pCapture[i] = jack_port_register(pImpl->pClient,
                                            (head + ":(capture_" + std::to_string(i) + ") " + port).c_str(),
                                            JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical, 0);
    pImpl->pPlayback[i] = jack_port_register(pImpl->pClient,
                                             (head + ":(playback_" + std::to_string(i) + ") " + port).c_str(),
                                             JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsPhysical, 0);
    if (pImpl->pCapture[i] == nullptr || pImpl->pPlayback[i] == nullptr) {
      *pWhy = "cannot register the device's ports (is another device with card " + std::to_string(naming.nCard) +
              " running?)";
      return nullptr;
    }
  }
  jack_set_process_callback(pImpl->pClient, &Impl::ProcessCallback, pImpl.get());
  jack_on_info_shutdown(pImpl->pClient, &Impl::ShutdownCallback, pImpl.get());
  if (jack_activate(pImpl->pClient) != 0) {
    *pWhy = "cannot activate the JACK client";
    return nullptr;
  }
  pImpl->reader = std::thread(&Impl::ReaderThreadProc, pImpl.get());
  auto pPorts = std::unique_ptr<CJackDevicePorts>(new CJackDevicePorts(std::move(pImpl)));
  device.SetLink(pPorts.get());
  return pPorts;
}

CJackDevicePorts::CJackDevicePorts(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CJackDevicePorts::~CJackDevicePorts() { m_pImpl->pDevice->SetLink(nullptr); }

std::string CJackDevicePorts::CapturePortName() const { return jack_port_name(m_pImpl->pCapture[1]); }
std::string CJackDevicePorts::PlaybackPortName() const { return jack_port_name(m_pImpl->pPlayback[1]); }
bool CJackDevicePorts::Running() const { return !m_pImpl->bGone.load(); }

bool CJackDevicePorts::SendToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Queue(bytes); }

bool CJackDevicePorts::SendShortToHost(std::uint32_t nMessage) {
  const std::uint8_t status = nMessage & 0xFF;
  const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>((nMessage >> 8) & 0x7F),
                                 static_cast<std::uint8_t>((nMessage >> 16) & 0x7F)};
  const std::size_t n = (status & 0xE0) == 0xC0 ? 2 : 3;  // program change, channel pressure: one data byte
  return m_pImpl->Queue(std::span<const std::uint8_t>(bytes, n));
}

bool CJackDevicePorts::SendIncompleteToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Queue(bytes); }

void CJackDevicePorts::Disconnect(DisconnectKind kind) {
  if (kind == DisconnectKind::Silent || kind == DisconnectKind::StallOutput) return;  // silence
  // RemovePorts, and RefuseOutput (the host's sends then fail as its port is no longer connected).
  Impl& impl = *m_pImpl;
  impl.bPortsEnabled.store(false);
  while (impl.bInCallback.load()) std::this_thread::yield();
  if (impl.bGone.load()) return;
  for (int i = 0; i < 2; ++i) {
    jack_port_unregister(impl.pClient, impl.pCapture[i]);
    jack_port_unregister(impl.pClient, impl.pPlayback[i]);
  }
}
