#include "platform/jack/JackMidiServices.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/MidiHeaderBook.h"
#include "platform/midi-common/MidiInputQueue.h"
#include "platform/midi-common/PortNames.h"
#include "platform/jack/JackClientOpen.h"
#include "platform/jack/JackInputRing.h"

namespace {

constexpr std::size_t MAX_OPEN = 8;                // open devices per direction
constexpr std::size_t OUT_QUEUE_ENTRIES = 256;     // queued messages per output
constexpr std::size_t IN_RING_BYTES = 512 * 1024;  // raw input per cycle gap, per input
constexpr auto FIRST_CYCLE_WAIT = std::chrono::seconds(3);
constexpr auto GATE_WAIT = std::chrono::seconds(1);

// The hand-over between the process callback and the other threads for one slot.
//
// The callback touches a slot only between Enter() and Leave(), and only while it is enabled. A
// thread that needs the slot for itself (reset, close, reuse) calls Lock(): it disables the slot and
// waits until the callback is out of it. Both flags are sequentially consistent, so either the
// callback sees the slot disabled or the thread sees the callback inside; the callback never waits
// for anyone, the thread waits for at most the rest of one cycle's work on the slot.
struct RtGate {
  std::atomic<bool> bEnabled{false};
  std::atomic<bool> bBusy{false};

  bool Enter() {
    bBusy.store(true);
    if (bEnabled.load()) return true;
    bBusy.store(false);
    return false;
  }
  void Leave() { bBusy.store(false); }
  void Lock() {
    bEnabled.store(false);
    const auto deadline = std::chrono::steady_clock::now() + GATE_WAIT;
    while (bBusy.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  void Unlock() { bEnabled.store(true); }
};

struct JackDevice {
  std::string fullName;  // "client:port"
  std::string name;      // presented name
};

}  // namespace

struct CJackMidiServices::Impl {
  struct OutSlot {
    RtGate gate;
    bool bInUse = false;  // guarded by Impl::mutex
    jack_port_t* pPort = nullptr;
    std::string target;
    CSpscRing queue{OUT_QUEUE_ENTRIES * sizeof(MIDIHDR*)};  // MIDIHDR* entries
    // Set under Impl::mutex before the gate opens; the callback tells the owner's function of each
    // message it wrote (that function takes no lock: MidiServices.h).
    MidiOutNotice notice;
    std::atomic<std::uint32_t> nMaxEvent{0};  // room for one event in an empty buffer
    std::atomic<bool> bConnected{false};
  };
  struct InSlot {
    RtGate gate;
    bool bInUse = false;  // guarded by Impl::mutex
    jack_port_t* pPort = nullptr;
    std::string source;
    CJackInputRing input{IN_RING_BYTES};  // what the callback copied, for the input thread
    std::mutex readMutex;                 // the reader of the ring (input thread) against reuse
    std::atomic<bool> bStarted{false};
    std::shared_ptr<CMidiInputQueue> pQueue;  // guarded by Impl::mutex
  };

  jack_client_t* pClient = nullptr;
  std::string clientName;
  std::atomic<bool> bGone{false};
  std::atomic<std::uint32_t> nMaxEvent{0};
  std::array<OutSlot, MAX_OPEN> outs;
  std::array<InSlot, MAX_OPEN> ins;

  std::mutex mutex;  // device lists, slot use, every JACK call outside the callbacks
  std::vector<JackDevice> outDevices, inDevices;
  unsigned nPortCounter = 0;

  sem_t wake{};
  std::atomic<bool> bStop{false};
  std::thread inputThread;

  ~Impl() {
    bStop.store(true);
    sem_post(&wake);
    if (inputThread.joinable()) inputThread.join();
    if (pClient != nullptr) {
      if (!bGone.load()) jack_deactivate(pClient);
      jack_client_close(pClient);
    }
    sem_destroy(&wake);
  }

  static int ProcessCallback(jack_nframes_t nFrames, void* pArg) {
    static_cast<Impl*>(pArg)->Process(nFrames);
    return 0;
  }
  static void ShutdownCallback(jack_status_t, const char*, void* pArg) {
    auto* self = static_cast<Impl*>(pArg);
    self->bGone.store(true);
    sem_post(&self->wake);
  }
  static void PortRegistrationCallback(jack_port_id_t, int, void* pArg) { sem_post(&static_cast<Impl*>(pArg)->wake); }
  static void PortConnectCallback(jack_port_id_t, jack_port_id_t, int, void* pArg) {
    sem_post(&static_cast<Impl*>(pArg)->wake);
  }

  // Real-time: no allocation, no locks, no waiting.
  void Process(jack_nframes_t nFrames) {
    bool bWake = false;
    for (OutSlot& slot : outs) {
      if (!slot.gate.Enter()) continue;
      void* pBuffer = jack_port_get_buffer(slot.pPort, nFrames);
      jack_midi_clear_buffer(pBuffer);
      if (slot.nMaxEvent.load(std::memory_order_relaxed) == 0) {
        const auto nRoom = static_cast<std::uint32_t>(jack_midi_max_event_size(pBuffer));
        slot.nMaxEvent.store(nRoom);
        nMaxEvent.store(nRoom, std::memory_order_relaxed);
      }
      if (slot.bConnected.load()) {
        while (slot.queue.ReadSpace() >= sizeof(MIDIHDR*)) {
          MIDIHDR* pHdr = nullptr;
          slot.queue.Peek(&pHdr, sizeof pHdr);
          if (pHdr->dwBufferLength > jack_midi_max_event_size(pBuffer)) break;  // next cycle
          if (jack_midi_event_write(pBuffer, 0, reinterpret_cast<const jack_midi_data_t*>(pHdr->lpData),
                                    pHdr->dwBufferLength) != 0)
            break;
          slot.queue.Advance(sizeof pHdr);
          // Written whole into the port buffer: from here on the header is the sender's again,
          // and the sender is told at once, from this thread.
          MarkMidiHeaderDone(pHdr, slot.notice);
        }
      }
      slot.gate.Leave();
    }

    for (InSlot& slot : ins) {
      if (!slot.gate.Enter()) continue;
      void* pBuffer = jack_port_get_buffer(slot.pPort, nFrames);
      if (slot.bStarted.load()) {
        const std::uint32_t nEvents = jack_midi_get_event_count(pBuffer);
        for (std::uint32_t i = 0; i < nEvents; ++i) {
          jack_midi_event_t event;
          if (jack_midi_event_get(&event, pBuffer, i) != 0) continue;
          if (slot.input.Put(std::span<const std::uint8_t>(event.buffer, event.size)) !=
              CJackInputRing::PutResult::Ignored)
            bWake = true;
        }
      }
      if (slot.input.FlushLoss()) bWake = true;
      slot.gate.Leave();
    }
    if (bWake) sem_post(&wake);
  }

  // The backend's input thread: takes what the callback copied, reassembles, notifies; keeps the
  // outputs' connection state current. It sleeps until woken: by the callback (input), a port
  // registered or connected or gone, the server's shutdown, a queue's pump request, or the stop.
  void InputThreadProc() {
    std::vector<std::uint8_t> record;
    record.reserve(64 * 1024);
    struct Input {
      InSlot* pSlot;
      std::shared_ptr<CMidiInputQueue> pQueue;
      bool bGone;
    };
    std::vector<Input> inputs;
    inputs.reserve(MAX_OPEN);
    while (!bStop.load()) {
      while (sem_wait(&wake) != 0 && errno == EINTR) {
      }
      while (sem_trywait(&wake) == 0) {
      }
      if (bStop.load()) break;

      inputs.clear();
      {
        std::lock_guard lock(mutex);
        for (OutSlot& slot : outs) {
          if (!slot.bInUse) continue;
          const bool bConnected = !bGone.load() && jack_port_connected(slot.pPort) > 0;
          slot.bConnected.store(bConnected);
        }
        // An input is connected to its device's port when it is opened: once that connection is
        // gone (the device's port unregistered) or the server is, the device can't be heard.
        for (InSlot& slot : ins)
          if (slot.bInUse && slot.pQueue)
            inputs.push_back({&slot, slot.pQueue, bGone.load() || jack_port_connected(slot.pPort) <= 0});
      }
      for (Input& input : inputs) {
        {
          std::lock_guard readLock(input.pSlot->readMutex);
          input.pSlot->input.Drain(*input.pQueue, record);
        }
        if (input.bGone) input.pQueue->PortGone();
        input.pQueue->Pump();
      }
      inputs.clear();  // the queues are not held while the thread sleeps
    }
  }

  // Reads the server's MIDI ports of the other clients. Caller holds mutex.
  void RefreshLocked() {
    outDevices.clear();
    inDevices.clear();
    if (bGone.load()) return;
    const std::string ownPrefix = clientName + ":";
    std::vector<std::string> fullNames;
    std::vector<RawMidiPort> raw;
    for (const unsigned long flags :
         {static_cast<unsigned long>(JackPortIsOutput), static_cast<unsigned long>(JackPortIsInput)}) {
      const char** ppNames = jack_get_ports(pClient, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
      if (ppNames == nullptr) continue;
      for (const char** pp = ppNames; *pp != nullptr; ++pp) {
        const std::string full = *pp;
        if (full.rfind(ownPrefix, 0) == 0) continue;
        const auto colon = full.find(':');
        RawMidiPort port;
        port.client = colon == std::string::npos ? std::string() : full.substr(0, colon);
        port.port = colon == std::string::npos ? full : full.substr(colon + 1);
        port.bFromDevice = flags == JackPortIsOutput;
        raw.push_back(std::move(port));
        fullNames.push_back(full);
      }
      jack_free(ppNames);
    }
    const std::vector<std::string> names = PresentMidiPortNames(raw, [](int nCard) {
      std::string longName;
      char* szLong = nullptr;
      if (snd_card_get_longname(nCard, &szLong) == 0 && szLong != nullptr) {
        longName = szLong;
        free(szLong);
      }
      return longName;
    });
    for (std::size_t i = 0; i < raw.size(); ++i)
      (raw[i].bFromDevice ? inDevices : outDevices).push_back({fullNames[i], names[i]});
  }

  OutSlot* FindOut(HMIDIOUT h) {
    for (OutSlot& slot : outs)
      if (reinterpret_cast<HMIDIOUT>(&slot) == h && slot.bInUse) return &slot;
    return nullptr;
  }
  InSlot* FindIn(HMIDIIN h) {
    for (InSlot& slot : ins)
      if (reinterpret_cast<HMIDIIN>(&slot) == h && slot.bInUse) return &slot;
    return nullptr;
  }

  std::string NextPortName(const char* szKind) { return szKind + std::to_string(++nPortCounter); }

  void ReleasePortLocked(jack_port_t*& pPort) {
    if (pPort != nullptr && !bGone.load()) jack_port_unregister(pClient, pPort);
    pPort = nullptr;
  }
};

namespace {
void SilentJackMessage(const char*) {}
}  // namespace

std::unique_ptr<CJackMidiServices> CJackMidiServices::Connect(const std::string& clientName) {
  // The program logs nothing; libjack would print every failed connection attempt.
  jack_set_error_function(SilentJackMessage);
  jack_set_info_function(SilentJackMessage);

  auto pImpl = std::make_unique<Impl>();
  if (sem_init(&pImpl->wake, 0, 0) != 0) return nullptr;
  jack_status_t status{};
  pImpl->pClient = OpenJackClient(clientName.c_str(), JackNoStartServer, &status);
  if (pImpl->pClient == nullptr) return nullptr;
  pImpl->clientName = jack_get_client_name(pImpl->pClient);

  jack_set_process_callback(pImpl->pClient, &Impl::ProcessCallback, pImpl.get());
  jack_on_info_shutdown(pImpl->pClient, &Impl::ShutdownCallback, pImpl.get());
  jack_set_port_registration_callback(pImpl->pClient, &Impl::PortRegistrationCallback, pImpl.get());
  jack_set_port_connect_callback(pImpl->pClient, &Impl::PortConnectCallback, pImpl.get());
  if (jack_activate(pImpl->pClient) != 0) return nullptr;
  pImpl->inputThread = std::thread(&Impl::InputThreadProc, pImpl.get());
  return std::unique_ptr<CJackMidiServices>(new CJackMidiServices(std::move(pImpl)));
}

CJackMidiServices::CJackMidiServices(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CJackMidiServices::~CJackMidiServices() {
  // Give back whatever the program left open, then close the client (Impl's destructor).
  std::lock_guard lock(m_pImpl->mutex);
  for (auto& slot : m_pImpl->outs) {
    slot.gate.Lock();
    m_pImpl->ReleasePortLocked(slot.pPort);
  }
  for (auto& slot : m_pImpl->ins) {
    slot.gate.Lock();
    m_pImpl->ReleasePortLocked(slot.pPort);
  }
}

std::string CJackMidiServices::ClientName() const { return m_pImpl->clientName; }
bool CJackMidiServices::IsServerRunning() const { return !m_pImpl->bGone.load(); }
std::uint32_t CJackMidiServices::MaxMessageSize() const { return m_pImpl->nMaxEvent.load(); }
bool CJackMidiServices::OutTellsEveryDone() const { return true; }

std::string CJackMidiServices::PortName(HMIDIOUT hMidiOut) const {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindOut(hMidiOut);
  return pSlot == nullptr || pSlot->pPort == nullptr ? std::string() : jack_port_name(pSlot->pPort);
}

std::string CJackMidiServices::PortName(HMIDIIN hMidiIn) const {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindIn(hMidiIn);
  return pSlot == nullptr || pSlot->pPort == nullptr ? std::string() : jack_port_name(pSlot->pPort);
}

std::uint32_t CJackMidiServices::OutGetNumDevs() { return CountServerMidiDevices(*m_pImpl, &Impl::outDevices); }
std::uint32_t CJackMidiServices::InGetNumDevs() { return CountServerMidiDevices(*m_pImpl, &Impl::inDevices); }

MMRESULT CJackMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  return ServerMidiDevCaps(*m_pImpl, &Impl::outDevices, uDeviceId, pCaps, cbCaps);
}
MMRESULT CJackMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  return ServerMidiDevCaps(*m_pImpl, &Impl::inDevices, uDeviceId, pCaps, cbCaps);
}

std::string CJackMidiServices::SystemName() { return "JACK"; }

std::string CJackMidiServices::OutSystemPortName(std::uint32_t uDeviceId) {
  std::lock_guard lock(m_pImpl->mutex);
  ReadServerMidiDevicesOnceLocked(*m_pImpl);
  return uDeviceId < m_pImpl->outDevices.size() ? m_pImpl->outDevices[uDeviceId].fullName : std::string();
}
std::string CJackMidiServices::InSystemPortName(std::uint32_t uDeviceId) {
  std::lock_guard lock(m_pImpl->mutex);
  ReadServerMidiDevicesOnceLocked(*m_pImpl);
  return uDeviceId < m_pImpl->inDevices.size() ? m_pImpl->inDevices[uDeviceId].fullName : std::string();
}

MMRESULT CJackMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback,
                                    std::uintptr_t dwInstance) {
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  Impl& impl = *m_pImpl;
  Impl::OutSlot* pSlot = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.bGone.load()) return MIDIERR_NOTREADY;
    ReadServerMidiDevicesOnceLocked(impl);
    if (uDeviceId >= impl.outDevices.size()) return MMSYSERR_BADDEVICEID;
    for (auto& slot : impl.outs)
      if (!slot.bInUse) {
        pSlot = &slot;
        break;
      }
    if (pSlot == nullptr) return MMSYSERR_ALLOCATED;
    pSlot->target = impl.outDevices[uDeviceId].fullName;
    pSlot->pPort = jack_port_register(impl.pClient, impl.NextPortName("out").c_str(), JACK_DEFAULT_MIDI_TYPE,
                                      JackPortIsOutput, 0);
    if (pSlot->pPort == nullptr) return MMSYSERR_NOMEM;
    const int nConnect = jack_connect(impl.pClient, jack_port_name(pSlot->pPort), pSlot->target.c_str());
    if (nConnect != 0 && nConnect != EEXIST) {
      impl.ReleasePortLocked(pSlot->pPort);
      return MIDIERR_NOTREADY;  // the device's port went away since it was listed
    }
    pSlot->queue.Reset();
    pSlot->notice = {reinterpret_cast<HMIDIOUT>(pSlot), pCallback, dwInstance};
    pSlot->nMaxEvent.store(0);
    pSlot->bConnected.store(true);
    pSlot->bInUse = true;
    pSlot->gate.Unlock();
  }
  // The first cycle on the new port tells how much one port buffer holds; it also proves that the
  // server is running cycles. PipeWire's JACK shows the new connection a little after jack_connect
  // returns, and refusing sends until then would fail the first message: it is waited for too.
  const auto deadline = std::chrono::steady_clock::now() + FIRST_CYCLE_WAIT;
  auto ready = [&] { return pSlot->nMaxEvent.load() != 0 && jack_port_connected(pSlot->pPort) > 0; };
  while (!ready() && !impl.bGone.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!ready()) {
    std::lock_guard lock(impl.mutex);
    pSlot->gate.Lock();
    impl.ReleasePortLocked(pSlot->pPort);
    pSlot->bInUse = false;
    return MIDIERR_NOTREADY;
  }
  *phMidiOut = reinterpret_cast<HMIDIOUT>(pSlot);
  return MMSYSERR_NOERROR;
}

MMRESULT CJackMidiServices::OutClose(HMIDIOUT hMidiOut) {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindOut(hMidiOut);
  if (pSlot == nullptr) return MMSYSERR_INVALHANDLE;
  pSlot->gate.Lock();
  if (pSlot->queue.ReadSpace() > 0) {
    pSlot->gate.Unlock();
    return MIDIERR_STILLPLAYING;
  }
  m_pImpl->ReleasePortLocked(pSlot->pPort);
  pSlot->bConnected.store(false);
  pSlot->bInUse = false;
  return MMSYSERR_NOERROR;
}

MMRESULT CJackMidiServices::OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, true);
}
MMRESULT CJackMidiServices::OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, false);
}

MMRESULT CJackMidiServices::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindOut(hMidiOut);
  if (pSlot == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT nResult = CheckMidiHeaderToQueue(pHdr); nResult != MMSYSERR_NOERROR) return nResult;
  if (m_pImpl->bGone.load()) return MIDIERR_NOTREADY;
  // The device's port may have gone since the input thread last looked.
  if (jack_port_connected(pSlot->pPort) <= 0) {
    pSlot->bConnected.store(false);
    return MIDIERR_NOTREADY;
  }
  // One message is one event in one port buffer; what cannot fit an empty buffer never goes.
  if (pHdr->dwBufferLength > pSlot->nMaxEvent.load()) return MMSYSERR_INVALPARAM;
  if (pSlot->queue.WriteSpace() < sizeof pHdr) return MMSYSERR_NOMEM;
  MarkMidiHeaderQueued(pHdr);
  pSlot->queue.Write(&pHdr, sizeof pHdr);
  return MMSYSERR_NOERROR;
}

MMRESULT CJackMidiServices::OutReset(HMIDIOUT hMidiOut) {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindOut(hMidiOut);
  if (pSlot == nullptr) return MMSYSERR_INVALHANDLE;
  pSlot->gate.Lock();
  MIDIHDR* pHdr = nullptr;
  while (pSlot->queue.Read(&pHdr, sizeof pHdr)) MarkMidiHeaderDone(pHdr, pSlot->notice);
  pSlot->gate.Unlock();
  return MMSYSERR_NOERROR;
}

MMRESULT CJackMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                   std::uintptr_t dwInstance) {
  if (phMidiIn == nullptr || pCallback == nullptr) return MMSYSERR_INVALPARAM;
  Impl& impl = *m_pImpl;
  std::lock_guard lock(impl.mutex);
  if (impl.bGone.load()) return MIDIERR_NOTREADY;
  ReadServerMidiDevicesOnceLocked(impl);
  if (uDeviceId >= impl.inDevices.size()) return MMSYSERR_BADDEVICEID;
  Impl::InSlot* pSlot = nullptr;
  for (auto& slot : impl.ins)
    if (!slot.bInUse) {
      pSlot = &slot;
      break;
    }
  if (pSlot == nullptr) return MMSYSERR_ALLOCATED;
  pSlot->source = impl.inDevices[uDeviceId].fullName;
  pSlot->pPort = jack_port_register(impl.pClient, impl.NextPortName("in").c_str(), JACK_DEFAULT_MIDI_TYPE,
                                    JackPortIsInput, 0);
  if (pSlot->pPort == nullptr) return MMSYSERR_NOMEM;
  const int nConnect = jack_connect(impl.pClient, pSlot->source.c_str(), jack_port_name(pSlot->pPort));
  if (nConnect != 0 && nConnect != EEXIST) {
    impl.ReleasePortLocked(pSlot->pPort);
    return MIDIERR_NOTREADY;
  }
  // PipeWire's JACK shows the connection a little after jack_connect returns; what the device
  // sends before it carries nothing, so the input is not ready until then.
  const auto deadline = std::chrono::steady_clock::now() + FIRST_CYCLE_WAIT;
  while (jack_port_connected(pSlot->pPort) <= 0 && !impl.bGone.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (jack_port_connected(pSlot->pPort) <= 0) {
    impl.ReleasePortLocked(pSlot->pPort);
    return MIDIERR_NOTREADY;
  }
  {
    std::lock_guard readLock(pSlot->readMutex);
    pSlot->input.Reset();
  }
  const HMIDIIN hMidiIn = reinterpret_cast<HMIDIIN>(pSlot);
  Impl* pImpl = &impl;
  pSlot->pQueue = std::make_shared<CMidiInputQueue>(hMidiIn, pCallback, dwInstance,
                                                    [pImpl] { sem_post(&pImpl->wake); });
  pSlot->bStarted.store(false);
  pSlot->bInUse = true;
  pSlot->gate.Unlock();
  *phMidiIn = hMidiIn;
  return MMSYSERR_NOERROR;
}

MMRESULT CJackMidiServices::InClose(HMIDIIN hMidiIn) {
  std::lock_guard lock(m_pImpl->mutex);
  auto* pSlot = m_pImpl->FindIn(hMidiIn);
  if (pSlot == nullptr) return MMSYSERR_INVALHANDLE;
  if (pSlot->pQueue->HasBuffers()) return MIDIERR_STILLPLAYING;
  pSlot->bStarted.store(false);
  pSlot->gate.Lock();
  m_pImpl->ReleasePortLocked(pSlot->pPort);
  pSlot->pQueue.reset();
  pSlot->bInUse = false;
  return MMSYSERR_NOERROR;
}

namespace {
// The input queue of an open handle, or nullptr.
std::shared_ptr<CMidiInputQueue> QueueOf(CJackMidiServices::Impl& impl, HMIDIIN hMidiIn,
                                         std::atomic<bool>** ppStarted = nullptr) {
  std::lock_guard lock(impl.mutex);
  auto* pSlot = impl.FindIn(hMidiIn);
  if (pSlot == nullptr) return nullptr;
  if (ppStarted != nullptr) *ppStarted = &pSlot->bStarted;
  return pSlot->pQueue;
}
}  // namespace

MMRESULT CJackMidiServices::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->PrepareHeader(pHdr) : MMSYSERR_INVALHANDLE;
}

MMRESULT CJackMidiServices::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->UnprepareHeader(pHdr) : MMSYSERR_INVALHANDLE;
}

MMRESULT CJackMidiServices::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->AddBuffer(pHdr) : MMSYSERR_INVALHANDLE;
}

MMRESULT CJackMidiServices::InStart(HMIDIIN hMidiIn) {
  std::atomic<bool>* pStarted = nullptr;
  auto pQueue = QueueOf(*m_pImpl, hMidiIn, &pStarted);
  if (!pQueue) return MMSYSERR_INVALHANDLE;
  const MMRESULT result = pQueue->Start();
  pStarted->store(true);
  return result;
}

MMRESULT CJackMidiServices::InStop(HMIDIIN hMidiIn) {
  std::atomic<bool>* pStarted = nullptr;
  auto pQueue = QueueOf(*m_pImpl, hMidiIn, &pStarted);
  if (!pQueue) return MMSYSERR_INVALHANDLE;
  pStarted->store(false);
  return pQueue->Stop();
}

MMRESULT CJackMidiServices::InReset(HMIDIIN hMidiIn) {
  std::atomic<bool>* pStarted = nullptr;
  auto pQueue = QueueOf(*m_pImpl, hMidiIn, &pStarted);
  if (!pQueue) return MMSYSERR_INVALHANDLE;
  pStarted->store(false);
  return pQueue->Reset();
}
