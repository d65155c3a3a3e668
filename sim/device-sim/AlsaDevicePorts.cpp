#include "sim/device-sim/AlsaDevicePorts.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/PortNames.h"
#include "platform/alsa/SeqSysexSend.h"
#include "platform/midi-common/SysexAssembler.h"

namespace {
constexpr std::size_t MESSAGE_LIMIT = 256 * 1024;
constexpr int INPUT_POOL_CELLS = 2000;  // the kernel's most
constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;
constexpr auto SEND_ROOM_WAIT = std::chrono::seconds(1);
constexpr int POLL_MS = 20;
}  // namespace

struct CAlsaDevicePorts::Impl {
  CSimulatedDevice* pDevice = nullptr;
  bool bEcho = false;
  snd_seq_t* pSeq = nullptr;
  std::string name;  // the client's
  int nClient = -1;
  std::vector<int> ports;
  std::vector<std::string> portNames;
  int nFromHostPort = -1;  // the second pair's: the host sends here
  int nToHostPort = -1;    // and the device sends from here
  std::mutex seqMutex;     // every use of pSeq
  std::atomic<bool> bPortsGone{false};
  std::atomic<bool> bStop{false};
  std::thread reader;

  ~Impl() {
    bStop.store(true);
    if (reader.joinable()) reader.join();
    if (pSeq != nullptr) snd_seq_close(pSeq);
  }

  bool Send(std::span<const std::uint8_t> bytes) {
    if (bPortsGone.load() || bytes.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + SEND_ROOM_WAIT;
    return SendSeqSysex(
               pSeq, seqMutex, nToHostPort, bytes,
               [&] { return !bPortsGone.load() && !bStop.load() && std::chrono::steady_clock::now() < deadline; },
               [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }) == SeqSendResult::Sent;
  }

  void ReaderThreadProc() {
    CSysexAssembler assembler(MESSAGE_LIMIT);
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(seqMutex);
      fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(pSeq, POLLIN)));
      snd_seq_poll_descriptors(pSeq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    }
    std::vector<std::uint8_t> data;
    while (!bStop.load()) {
      poll(fds.data(), fds.size(), POLL_MS);
      for (;;) {
        int nResult;
        int type = 0;
        bool bSecondPair = false;
        {
          std::lock_guard lock(seqMutex);
          snd_seq_event_t* pEv = nullptr;
          nResult = snd_seq_event_input(pSeq, &pEv);
          if (nResult >= 0 && pEv != nullptr) {
            type = pEv->type;
            bSecondPair = pEv->dest.port == nFromHostPort;
            if (type == SND_SEQ_EVENT_SYSEX) {
              const auto* p = static_cast<const std::uint8_t*>(pEv->data.ext.ptr);
              data.assign(p, p + pEv->data.ext.len);
            }
          }
        }
        if (nResult == -ENOSPC) {  // our queue was lost: no joining across the gap
          assembler.Interrupt();
          continue;
        }
        if (nResult < 0) break;
        if (!bSecondPair) continue;
        if (type == SND_SEQ_EVENT_SYSEX) {
          assembler.Feed(data, [this](std::span<const std::uint8_t> message) {
            if (bEcho)
              Send(message);
            else
              pDevice->HostMessage(message);
          });
        } else if (type < SND_SEQ_EVENT_START) {
          assembler.Interrupt();  // a channel or system common message between the pieces
        }
      }
    }
  }
};

std::unique_ptr<CAlsaDevicePorts> CAlsaDevicePorts::Open(CSimulatedDevice& device, const DevicePortsOptions& options,
                                                         std::string* pWhy) {
  auto pImpl = std::make_unique<Impl>();
  pImpl->pDevice = &device;
  pImpl->bEcho = options.bEcho;
  if (snd_seq_open(&pImpl->pSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    pImpl->pSeq = nullptr;
    *pWhy = "no ALSA sequencer (/dev/snd/seq)";
    return nullptr;
  }
  constexpr unsigned SEND = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  constexpr unsigned RECEIVE = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  // Per port: its name, what it can do, and whether it is the second pair's way in / way out.
  struct PortPlan {
    std::string name;
    unsigned nCaps;
    bool bFromHost, bToHost;
  };
  std::vector<PortPlan> plan;
  if (options.bWindowsNames) {
    // At least 21 + 8 + 3 characters with any port's name: more than Wine's 31.
    pImpl->name = options.device + " #" + std::to_string(options.nUnit) + " (Windows port names)";
    const auto unit = static_cast<std::size_t>(options.nUnit);
    for (unsigned nPort = 1; nPort <= 2; ++nPort) {
      plan.push_back({WindowsMidiPortName(options.device, unit, nPort, true), SEND, false, nPort == 2});
      plan.push_back({WindowsMidiPortName(options.device, unit, nPort, false), RECEIVE, nPort == 2, false});
    }
  } else {
    pImpl->name = options.device;
    for (unsigned nPort = 1; nPort <= 2; ++nPort)
      plan.push_back({options.device + " MIDI " + std::to_string(nPort), SEND | RECEIVE | SND_SEQ_PORT_CAP_DUPLEX,
                      nPort == 2, nPort == 2});
  }
  snd_seq_set_client_name(pImpl->pSeq, pImpl->name.c_str());
  snd_seq_set_input_buffer_size(pImpl->pSeq, INPUT_BUFFER_BYTES);
  snd_seq_set_client_pool_input(pImpl->pSeq, INPUT_POOL_CELLS);
  pImpl->nClient = snd_seq_client_id(pImpl->pSeq);
  for (const PortPlan& port : plan) {
    const int nPort = snd_seq_create_simple_port(
        pImpl->pSeq, port.name.c_str(), port.nCaps,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT);
    if (nPort < 0) {
      *pWhy = "cannot create the sequencer ports";
      return nullptr;
    }
    pImpl->ports.push_back(nPort);
    pImpl->portNames.push_back(port.name);
    if (port.bFromHost) pImpl->nFromHostPort = nPort;
    if (port.bToHost) pImpl->nToHostPort = nPort;
  }
  pImpl->reader = std::thread(&Impl::ReaderThreadProc, pImpl.get());
  auto pPorts = std::unique_ptr<CAlsaDevicePorts>(new CAlsaDevicePorts(std::move(pImpl)));
  device.SetLink(pPorts.get());
  return pPorts;
}

CAlsaDevicePorts::CAlsaDevicePorts(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CAlsaDevicePorts::~CAlsaDevicePorts() { m_pImpl->pDevice->SetLink(nullptr); }

namespace {
std::string PortLabel(const CAlsaDevicePorts::Impl& impl, int nPort) {
  std::string name;
  for (std::size_t i = 0; i < impl.ports.size(); ++i)
    if (impl.ports[i] == nPort) name = impl.portNames[i];
  return std::to_string(impl.nClient) + ":" + std::to_string(nPort) + " " + impl.name + ":" + name;
}
}  // namespace

std::string CAlsaDevicePorts::CapturePortName() const { return PortLabel(*m_pImpl, m_pImpl->nToHostPort); }
std::string CAlsaDevicePorts::PlaybackPortName() const { return PortLabel(*m_pImpl, m_pImpl->nFromHostPort); }

bool CAlsaDevicePorts::SendToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Send(bytes); }
bool CAlsaDevicePorts::SendIncompleteToHost(std::span<const std::uint8_t> bytes) { return m_pImpl->Send(bytes); }

bool CAlsaDevicePorts::SendShortToHost(std::uint32_t nMessage) {
  Impl& impl = *m_pImpl;
  if (impl.bPortsGone.load()) return false;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(nMessage & 0xFF),
                                 static_cast<std::uint8_t>((nMessage >> 8) & 0x7F),
                                 static_cast<std::uint8_t>((nMessage >> 16) & 0x7F)};
  snd_midi_event_t* pEncoder = nullptr;
  if (snd_midi_event_new(sizeof bytes, &pEncoder) < 0) return false;
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  bool bComplete = false;
  for (const std::uint8_t b : bytes)
    if (snd_midi_event_encode_byte(pEncoder, b, &ev) == 1) {
      bComplete = true;
      break;
    }
  snd_midi_event_free(pEncoder);
  if (!bComplete) return false;
  snd_seq_ev_set_source(&ev, impl.nToHostPort);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  std::lock_guard lock(impl.seqMutex);
  return snd_seq_event_output_direct(impl.pSeq, &ev) >= 0;
}

void CAlsaDevicePorts::Disconnect(DisconnectKind kind) {
  if (kind == DisconnectKind::Silent || kind == DisconnectKind::StallOutput) return;  // silence
  // RemovePorts and RefuseOutput: the ports go, as an unplugged interface's do.
  Impl& impl = *m_pImpl;
  if (impl.bPortsGone.exchange(true)) return;
  std::lock_guard lock(impl.seqMutex);
  for (const int nPort : impl.ports) snd_seq_delete_simple_port(impl.pSeq, nPort);
}
