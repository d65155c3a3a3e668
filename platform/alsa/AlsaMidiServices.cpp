#include "platform/alsa/AlsaMidiServices.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/MidiHeaderBook.h"
#include "platform/midi-common/MidiInputQueue.h"
#include "platform/midi-common/PortNames.h"
#include "platform/alsa/SeqSysexSend.h"

namespace {

constexpr int POLL_MS = 50;
constexpr auto RESET_WAIT = std::chrono::seconds(2);
constexpr auto ROOM_WAIT = std::chrono::milliseconds(2);  // between tries when a receiver has no room
// Our client's input pool, in cells of 28 bytes: the most the kernel allows (its default, 200,
// holds two 2,359-byte messages, and an overflow loses all that is queued). The read buffer
// holds the largest event such a pool can take.
constexpr int INPUT_POOL_CELLS = 2000;
constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;

struct SeqDevice {
  int nClient = 0;
  int nPort = 0;
  std::string name;        // presented name
  std::string systemName;  // "client:port [client:port number]", as the sequencer lists it
};

}  // namespace

struct CAlsaMidiServices::Impl {
  struct OutDev {
    int nOwnPort = -1;
    int nClient = 0, nPort = 0;
    bool bGone = false;
    bool bAbort = false;  // OutReset: stop the message under way
    // A caller of OutLongMsg is sending on its own thread: one send at a time per port, so the
    // output thread leaves the port alone meanwhile.
    bool bSendingHere = false;
    std::deque<MIDIHDR*> queue;
    // Bytes of queue.front() already in the device's queue: a send on the caller's thread that
    // found no room left the rest to the output thread.
    std::size_t nFrontSent = 0;
    MidiOutNotice notice;  // told of each header handed back
  };
  struct InDev {
    int nOwnPort = -1;
    int nClient = 0, nPort = 0;
    std::shared_ptr<CMidiInputQueue> pQueue;
  };

  snd_seq_t* pSeq = nullptr;
  int nOwnClient = -1;
  int nWakeFd = -1;

  std::mutex seqMutex;  // every use of pSeq
  std::mutex mutex;     // lists, open devices, queues
  std::condition_variable outWork, outIdle;
  std::vector<SeqDevice> outDevices, inDevices;
  std::list<OutDev> outs;
  std::list<InDev> ins;
  OutDev* pSending = nullptr;  // the device whose message the output thread is sending
  bool bStop = false;
  std::thread inputThread, outputThread;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      bStop = true;
    }
    outWork.notify_all();
    Wake();
    if (inputThread.joinable()) inputThread.join();
    if (outputThread.joinable()) outputThread.join();
    if (pSeq != nullptr) snd_seq_close(pSeq);
    if (nWakeFd >= 0) close(nWakeFd);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    if (nWakeFd >= 0) [[maybe_unused]]
      auto n = write(nWakeFd, &one, sizeof one);
  }

  void RefreshLocked() {
    outDevices.clear();
    inDevices.clear();
    std::vector<RawMidiPort> raw;
    std::vector<std::pair<int, int>> addresses;
    {
      std::lock_guard seqLock(seqMutex);
      snd_seq_client_info_t* pClient = nullptr;
      snd_seq_port_info_t* pPort = nullptr;
      snd_seq_client_info_malloc(&pClient);
      snd_seq_port_info_malloc(&pPort);
      snd_seq_client_info_set_client(pClient, -1);
      while (snd_seq_query_next_client(pSeq, pClient) >= 0) {
        const int nClient = snd_seq_client_info_get_client(pClient);
        if (nClient == SND_SEQ_CLIENT_SYSTEM || nClient == nOwnClient) continue;
        std::string longName;
        const int nCard = snd_seq_client_info_get_card(pClient);
        char* szLong = nullptr;
        if (nCard >= 0 && snd_card_get_longname(nCard, &szLong) == 0 && szLong != nullptr) {
          longName = szLong;
          free(szLong);
        }
        snd_seq_port_info_set_client(pPort, nClient);
        snd_seq_port_info_set_port(pPort, -1);
        while (snd_seq_query_next_port(pSeq, pPort) >= 0) {
          const unsigned caps = snd_seq_port_info_get_capability(pPort);
          if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
          for (const bool bFromDevice : {true, false}) {
            const unsigned need = bFromDevice ? (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)
                                              : (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
            if ((caps & need) != need) continue;
            RawMidiPort port;
            port.client = snd_seq_client_info_get_name(pClient);
            port.port = snd_seq_port_info_get_name(pPort);
            port.nClientId = nClient;
            port.nPortId = snd_seq_port_info_get_port(pPort);
            port.cardLongName = longName;
            port.bFromDevice = bFromDevice;
            raw.push_back(std::move(port));
            addresses.emplace_back(nClient, snd_seq_port_info_get_port(pPort));
          }
        }
      }
      snd_seq_port_info_free(pPort);
      snd_seq_client_info_free(pClient);
    }
    const std::vector<std::string> names = PresentMidiPortNames(raw);
    for (std::size_t i = 0; i < raw.size(); ++i)
      (raw[i].bFromDevice ? inDevices : outDevices)
          .push_back({addresses[i].first, addresses[i].second, names[i],
                      raw[i].client + ":" + raw[i].port + " [" + std::to_string(addresses[i].first) + ":" +
                          std::to_string(addresses[i].second) + "]"});
  }

  int CreatePort(const char* szName, unsigned caps) {
    std::lock_guard seqLock(seqMutex);
    return snd_seq_create_simple_port(pSeq, szName, caps,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  void DeletePort(int nPort) {
    std::lock_guard seqLock(seqMutex);
    snd_seq_delete_simple_port(pSeq, nPort);
  }

  OutDev* FindOut(HMIDIOUT h) {
    for (OutDev& d : outs)
      if (reinterpret_cast<HMIDIOUT>(&d) == h) return &d;
    return nullptr;
  }
  InDev* FindIn(HMIDIIN h) {
    for (InDev& d : ins)
      if (reinterpret_cast<HMIDIIN>(&d) == h) return &d;
    return nullptr;
  }

  // The announcement that a port (nPort -1: a whole client) went away, on the input thread:
  // outputs to it refuse further sends, and inputs from it notify MIM_CLOSE at the next Pump.
  void MarkGone(int nClient, int nPort) {
    std::vector<std::shared_ptr<CMidiInputQueue>> gone;
    {
      std::lock_guard lock(mutex);
      for (OutDev& d : outs)
        if (d.nClient == nClient && (nPort < 0 || d.nPort == nPort)) d.bGone = true;
      for (InDev& d : ins)
        if (d.nClient == nClient && (nPort < 0 || d.nPort == nPort)) gone.push_back(d.pQueue);
    }
    outWork.notify_all();
    for (auto& pQueue : gone) pQueue->PortGone();
  }

  // Sends one message from byte nFrom on (SendSeqSysex: whole again after the receiver lost its
  // queue). False when a reset, the program's end or the device's going stopped it, or the
  // sequencer refused it; a refusal counts as the device having gone, so that the message is not
  // tried again and again. Called without the lock, by the output thread.
  bool SendMessage(OutDev& dev, const MIDIHDR& hdr, std::size_t nFrom) {
    auto keepGoing = [&] {
      std::lock_guard lock(mutex);
      return !(dev.bAbort || dev.bGone || bStop);
    };
    auto waitForRoom = [&] {
      std::unique_lock lock(mutex);
      outWork.wait_for(lock, ROOM_WAIT, [&] { return dev.bAbort || dev.bGone || bStop; });
    };
    std::size_t nSent = nFrom;
    const SeqSendResult result = SendSeqSysex(pSeq, seqMutex, dev.nOwnPort, MessageOf(hdr), keepGoing, waitForRoom,
                                              nullptr, &nSent);
    if (result == SeqSendResult::Refused) RefusedBy(dev);
    return result == SeqSendResult::Sent;
  }

  // A refusal means the device's client is going (a pulled cable fails the driver's writes before
  // the sequencer announces the client's exit): the whole device counts as gone, so its input ends
  // the waits for answers at once instead of waiting for the announcement.
  void RefusedBy(const OutDev& dev) { MarkGone(dev.nClient, -1); }

  static std::span<const std::uint8_t> MessageOf(const MIDIHDR& hdr) {
    return std::span(reinterpret_cast<const std::uint8_t*>(hdr.lpData), hdr.dwBufferLength);
  }

  // OutLongMsg's send on the caller's thread, the port's send claimed (bSendingHere): every event
  // the receivers take at once goes from here, with no hand-off to the output thread. It never
  // waits: an event that finds no room leaves the message, and how far it came, to the output
  // thread, which waits for room. MMSYSERR_NOERROR when the message was sent or handed on;
  // MIDIERR_NOTREADY (the header given back unqueued) when the sequencer refused it.
  MMRESULT SendHere(OutDev& dev, MIDIHDR* pHdr) {
    bool bNoRoom = false;
    auto keepGoing = [&] {
      if (bNoRoom) return false;
      std::lock_guard lock(mutex);
      return !(dev.bAbort || dev.bGone || bStop);
    };
    auto noRoom = [&] { bNoRoom = true; };
    std::size_t nSent = 0;
    const SeqSendResult result = SendSeqSysex(pSeq, seqMutex, dev.nOwnPort, MessageOf(*pHdr), keepGoing, noRoom,
                                              nullptr, &nSent);
    if (result == SeqSendResult::Refused) RefusedBy(dev);
    {
      std::lock_guard lock(mutex);
      dev.bSendingHere = false;
      if (result == SeqSendResult::Sent) {
        MarkMidiHeaderDone(pHdr, dev.notice);
      } else if (result == SeqSendResult::Refused) {
        pHdr->dwFlags.fetch_and(~MHDR_INQUEUE);
      } else {
        // No room, or a reset, the device's going or the program's end stopped it: the message
        // waits at the head of the queue, where the output thread goes on with it (from where it
        // stopped, or from the start for a receiver that lost its queue) or OutReset gives it back.
        dev.queue.push_front(pHdr);
        dev.nFrontSent = nSent;
      }
    }
    outWork.notify_all();
    outIdle.notify_all();
    return result == SeqSendResult::Refused ? MIDIERR_NOTREADY : MMSYSERR_NOERROR;
  }

  void OutputThreadProc() {
    std::unique_lock lock(mutex);
    for (;;) {
      OutDev* pDev = nullptr;
      for (OutDev& d : outs)
        if (!d.queue.empty() && !d.bGone && !d.bAbort && !d.bSendingHere) {
          pDev = &d;
          break;
        }
      if (bStop) return;
      if (pDev == nullptr) {
        // Everything that makes work (a message queued, a reset ended, a device gone) or
        // stops the thread notifies outWork.
        outWork.wait(lock);
        continue;
      }
      MIDIHDR* pHdr = pDev->queue.front();
      const std::size_t nFrom = pDev->nFrontSent;
      pSending = pDev;
      lock.unlock();
      const bool bSent = SendMessage(*pDev, *pHdr, nFrom);
      lock.lock();
      pSending = nullptr;
      if (bSent && !pDev->queue.empty() && pDev->queue.front() == pHdr) {
        pDev->queue.pop_front();
        pDev->nFrontSent = 0;
        MarkMidiHeaderDone(pHdr, pDev->notice);
      }
      outIdle.notify_all();
    }
  }

  void InputThreadProc() {
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (bStop) return;
      }
      {
        std::lock_guard seqLock(seqMutex);
        fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(pSeq, POLLIN)) + 1);
        snd_seq_poll_descriptors(pSeq, fds.data() + 1, static_cast<unsigned>(fds.size() - 1), POLLIN);
      }
      fds[0] = {nWakeFd, POLLIN, 0};
      poll(fds.data(), fds.size(), POLL_MS);
      if (fds[0].revents & POLLIN) {
        std::uint64_t n;
        [[maybe_unused]] auto r = read(nWakeFd, &n, sizeof n);
      }
      ReadEvents();
      for (auto& pQueue : OpenQueues()) pQueue->Pump();
    }
  }

  std::vector<std::shared_ptr<CMidiInputQueue>> OpenQueues() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<CMidiInputQueue>> queues;
    for (InDev& d : ins) queues.push_back(d.pQueue);
    return queues;
  }

  std::shared_ptr<CMidiInputQueue> QueueForPort(int nOwnPort) {
    std::lock_guard lock(mutex);
    for (InDev& d : ins)
      if (d.nOwnPort == nOwnPort) return d.pQueue;
    return nullptr;
  }

  void ReadEvents() {
    for (;;) {
      snd_seq_event_t* pEv = nullptr;
      int nResult;
      std::vector<std::uint8_t> data;
      int nDestPort = -1;
      int type = 0;
      int nClient = 0, nPort = 0;
      {
        std::lock_guard seqLock(seqMutex);
        nResult = snd_seq_event_input(pSeq, &pEv);
        if (nResult >= 0 && pEv != nullptr) {
          type = pEv->type;
          nDestPort = pEv->dest.port;
          if (type == SND_SEQ_EVENT_SYSEX) {
            const auto* p = static_cast<const std::uint8_t*>(pEv->data.ext.ptr);
            data.assign(p, p + pEv->data.ext.len);
          } else if (type == SND_SEQ_EVENT_PORT_EXIT || type == SND_SEQ_EVENT_CLIENT_EXIT) {
            nClient = pEv->data.addr.client;
            nPort = type == SND_SEQ_EVENT_PORT_EXIT ? pEv->data.addr.port : -1;
          }
        }
      }
      if (nResult == -ENOSPC) {
        // Our queue overflowed and the kernel emptied it: what was queued is lost, so no
        // unfinished message may be joined with what comes after the gap.
        for (auto& pQueue : OpenQueues()) pQueue->Interrupt();
        continue;
      }
      if (nResult < 0 || pEv == nullptr) return;
      if (type == SND_SEQ_EVENT_PORT_EXIT || type == SND_SEQ_EVENT_CLIENT_EXIT) {
        MarkGone(nClient, nPort);
        continue;
      }
      auto pQueue = QueueForPort(nDestPort);
      if (!pQueue) continue;
      if (type == SND_SEQ_EVENT_SYSEX) {
        pQueue->Feed(data);
      } else if (!IsRealTime(type)) {
        pQueue->Interrupt();
      }
    }
  }

  static bool IsRealTime(int type) {
    switch (type) {
      case SND_SEQ_EVENT_CLOCK:
      case SND_SEQ_EVENT_TICK:
      case SND_SEQ_EVENT_START:
      case SND_SEQ_EVENT_CONTINUE:
      case SND_SEQ_EVENT_STOP:
      case SND_SEQ_EVENT_SENSING:
      case SND_SEQ_EVENT_RESET:
        return true;
      default:
        return type >= SND_SEQ_EVENT_CLIENT_START;  // announcements and the like: not MIDI data
    }
  }
};

namespace {
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

std::unique_ptr<CAlsaMidiServices> CAlsaMidiServices::Open() {
  snd_lib_error_set_handler(SilentAlsaError);  // the program logs nothing
  auto pImpl = std::make_unique<Impl>();
  if (snd_seq_open(&pImpl->pSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    pImpl->pSeq = nullptr;
    return nullptr;
  }
  snd_seq_set_client_name(pImpl->pSeq, "Updater");
  snd_seq_set_input_buffer_size(pImpl->pSeq, INPUT_BUFFER_BYTES);
  snd_seq_set_client_pool_input(pImpl->pSeq, INPUT_POOL_CELLS);
  pImpl->nOwnClient = snd_seq_client_id(pImpl->pSeq);
  pImpl->nWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (pImpl->nOwnClient < 0 || pImpl->nWakeFd < 0) return nullptr;
  // Hear about ports and clients that go away.
  const int nAnnounce = pImpl->CreatePort("announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT);
  if (nAnnounce >= 0) snd_seq_connect_from(pImpl->pSeq, nAnnounce, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  pImpl->inputThread = std::thread(&Impl::InputThreadProc, pImpl.get());
  pImpl->outputThread = std::thread(&Impl::OutputThreadProc, pImpl.get());
  return std::unique_ptr<CAlsaMidiServices>(new CAlsaMidiServices(std::move(pImpl)));
}

CAlsaMidiServices::CAlsaMidiServices(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}
CAlsaMidiServices::~CAlsaMidiServices() = default;

std::uint32_t CAlsaMidiServices::OutGetNumDevs() { return CountServerMidiDevices(*m_pImpl, &Impl::outDevices); }
std::uint32_t CAlsaMidiServices::InGetNumDevs() { return CountServerMidiDevices(*m_pImpl, &Impl::inDevices); }

MMRESULT CAlsaMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  return ServerMidiDevCaps(*m_pImpl, &Impl::outDevices, uDeviceId, pCaps, cbCaps);
}
MMRESULT CAlsaMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  return ServerMidiDevCaps(*m_pImpl, &Impl::inDevices, uDeviceId, pCaps, cbCaps);
}

std::string CAlsaMidiServices::SystemName() { return "ALSA sequencer"; }

std::string CAlsaMidiServices::OutSystemPortName(std::uint32_t uDeviceId) {
  std::lock_guard lock(m_pImpl->mutex);
  ReadServerMidiDevicesOnceLocked(*m_pImpl);
  return uDeviceId < m_pImpl->outDevices.size() ? m_pImpl->outDevices[uDeviceId].systemName : std::string();
}
std::string CAlsaMidiServices::InSystemPortName(std::uint32_t uDeviceId) {
  std::lock_guard lock(m_pImpl->mutex);
  ReadServerMidiDevicesOnceLocked(*m_pImpl);
  return uDeviceId < m_pImpl->inDevices.size() ? m_pImpl->inDevices[uDeviceId].systemName : std::string();
}

MMRESULT CAlsaMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback,
                                    std::uintptr_t dwInstance) {
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  Impl& impl = *m_pImpl;
  std::lock_guard lock(impl.mutex);
  ReadServerMidiDevicesOnceLocked(impl);
  if (uDeviceId >= impl.outDevices.size()) return MMSYSERR_BADDEVICEID;
  const SeqDevice target = impl.outDevices[uDeviceId];
  const int nOwnPort = impl.CreatePort("out", SND_SEQ_PORT_CAP_READ);
  if (nOwnPort < 0) return MMSYSERR_NOMEM;
  int nResult;
  {
    std::lock_guard seqLock(impl.seqMutex);
    nResult = snd_seq_connect_to(impl.pSeq, nOwnPort, target.nClient, target.nPort);
  }
  if (nResult < 0) {
    impl.DeletePort(nOwnPort);
    return MIDIERR_NOTREADY;
  }
  Impl::OutDev& dev = impl.outs.emplace_back();
  dev.nOwnPort = nOwnPort;
  dev.nClient = target.nClient;
  dev.nPort = target.nPort;
  dev.notice = {reinterpret_cast<HMIDIOUT>(&dev), pCallback, dwInstance};
  *phMidiOut = reinterpret_cast<HMIDIOUT>(&dev);
  return MMSYSERR_NOERROR;
}

MMRESULT CAlsaMidiServices::OutClose(HMIDIOUT hMidiOut) {
  Impl& impl = *m_pImpl;
  std::lock_guard lock(impl.mutex);
  auto* pDev = impl.FindOut(hMidiOut);
  if (pDev == nullptr) return MMSYSERR_INVALHANDLE;
  if (!pDev->queue.empty() || impl.pSending == pDev || pDev->bSendingHere) return MIDIERR_STILLPLAYING;
  impl.DeletePort(pDev->nOwnPort);
  impl.outs.remove_if([pDev](const Impl::OutDev& d) { return &d == pDev; });
  return MMSYSERR_NOERROR;
}

MMRESULT CAlsaMidiServices::OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, true);
}
MMRESULT CAlsaMidiServices::OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, false);
}

MMRESULT CAlsaMidiServices::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  Impl& impl = *m_pImpl;
  Impl::OutDev* pDev = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    pDev = impl.FindOut(hMidiOut);
    if (pDev == nullptr) return MMSYSERR_INVALHANDLE;
    if (MMRESULT nResult = CheckMidiHeaderToQueue(pHdr); nResult != MMSYSERR_NOERROR) return nResult;
    if (pDev->bGone) return MIDIERR_NOTREADY;
    MarkMidiHeaderQueued(pHdr);
    // With nothing ahead of it the message goes out from this thread; else it waits its turn.
    if (!pDev->queue.empty() || impl.pSending == pDev || pDev->bSendingHere || pDev->bAbort) {
      pDev->queue.push_back(pHdr);
      pDev = nullptr;
    } else {
      pDev->bSendingHere = true;
    }
  }
  if (pDev != nullptr) return impl.SendHere(*pDev, pHdr);
  impl.outWork.notify_all();
  return MMSYSERR_NOERROR;
}

bool CAlsaMidiServices::OutTellsEveryDone() const { return true; }

MMRESULT CAlsaMidiServices::OutReset(HMIDIOUT hMidiOut) {
  Impl& impl = *m_pImpl;
  std::unique_lock lock(impl.mutex);
  auto* pDev = impl.FindOut(hMidiOut);
  if (pDev == nullptr) return MMSYSERR_INVALHANDLE;
  // Stop the message under way (between two of its events), then give everything back.
  pDev->bAbort = true;
  impl.outIdle.wait_for(lock, RESET_WAIT, [&] { return impl.pSending != pDev && !pDev->bSendingHere; });
  GiveBackMidiHeaders(pDev->queue, pDev->notice);
  pDev->nFrontSent = 0;
  pDev->bAbort = false;
  impl.outWork.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT CAlsaMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                   std::uintptr_t dwInstance) {
  if (phMidiIn == nullptr || pCallback == nullptr) return MMSYSERR_INVALPARAM;
  Impl& impl = *m_pImpl;
  std::lock_guard lock(impl.mutex);
  ReadServerMidiDevicesOnceLocked(impl);
  if (uDeviceId >= impl.inDevices.size()) return MMSYSERR_BADDEVICEID;
  const SeqDevice source = impl.inDevices[uDeviceId];
  const int nOwnPort = impl.CreatePort("in", SND_SEQ_PORT_CAP_WRITE);
  if (nOwnPort < 0) return MMSYSERR_NOMEM;
  int nResult;
  {
    std::lock_guard seqLock(impl.seqMutex);
    nResult = snd_seq_connect_from(impl.pSeq, nOwnPort, source.nClient, source.nPort);
  }
  if (nResult < 0) {
    impl.DeletePort(nOwnPort);
    return MIDIERR_NOTREADY;
  }
  Impl::InDev& dev = impl.ins.emplace_back();
  dev.nOwnPort = nOwnPort;
  dev.nClient = source.nClient;
  dev.nPort = source.nPort;
  const HMIDIIN hMidiIn = reinterpret_cast<HMIDIIN>(&dev);
  Impl* pImpl = &impl;
  dev.pQueue = std::make_shared<CMidiInputQueue>(hMidiIn, pCallback, dwInstance, [pImpl] { pImpl->Wake(); });
  *phMidiIn = hMidiIn;
  return MMSYSERR_NOERROR;
}

MMRESULT CAlsaMidiServices::InClose(HMIDIIN hMidiIn) {
  Impl& impl = *m_pImpl;
  std::lock_guard lock(impl.mutex);
  auto* pDev = impl.FindIn(hMidiIn);
  if (pDev == nullptr) return MMSYSERR_INVALHANDLE;
  if (pDev->pQueue->HasBuffers()) return MIDIERR_STILLPLAYING;
  impl.DeletePort(pDev->nOwnPort);
  impl.ins.remove_if([pDev](const Impl::InDev& d) { return &d == pDev; });
  return MMSYSERR_NOERROR;
}

namespace {
std::shared_ptr<CMidiInputQueue> QueueOf(CAlsaMidiServices::Impl& impl, HMIDIIN hMidiIn) {
  std::lock_guard lock(impl.mutex);
  auto* pDev = impl.FindIn(hMidiIn);
  return pDev == nullptr ? nullptr : pDev->pQueue;
}
}  // namespace

MMRESULT CAlsaMidiServices::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->PrepareHeader(pHdr) : MMSYSERR_INVALHANDLE;
}
MMRESULT CAlsaMidiServices::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->UnprepareHeader(pHdr) : MMSYSERR_INVALHANDLE;
}
MMRESULT CAlsaMidiServices::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->AddBuffer(pHdr) : MMSYSERR_INVALHANDLE;
}
MMRESULT CAlsaMidiServices::InStart(HMIDIIN hMidiIn) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->Start() : MMSYSERR_INVALHANDLE;
}
MMRESULT CAlsaMidiServices::InStop(HMIDIIN hMidiIn) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->Stop() : MMSYSERR_INVALHANDLE;
}
MMRESULT CAlsaMidiServices::InReset(HMIDIIN hMidiIn) {
  auto pQueue = QueueOf(*m_pImpl, hMidiIn);
  return pQueue ? pQueue->Reset() : MMSYSERR_INVALHANDLE;
}
