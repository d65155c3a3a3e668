// The in-process MIDI bus. One lock guards all state; two threads of the bus do the work that a
// MIDI service does on its own threads: the output thread "sends" queued long messages (hands them
// to the device's peer, then sets MHDR_DONE), the input thread fills the host's buffers with what
// the peers sent and notifies the host. They are separate so that a host notification that waits
// (the input port's queue lock is held while the host answers the device) never holds up the
// completion of that answer. Peer and host functions are always called without the lock held.
#include "platform/virtual/VirtualMidiBus.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/MidiHeaderBook.h"

namespace {

struct OutputDevice;
struct InputDevice;

// Host handles. They are the bus's own records; the opaque handle types point at them.
struct VirtualOut {
  std::shared_ptr<OutputDevice> pDevice;
  std::deque<MIDIHDR*> queue;  // accepted, not yet completed
  bool bSending = false;       // the output thread is handing the head to the peer
  MidiOutNotice notice;        // told of each header handed back
};

struct VirtualIn {
  std::shared_ptr<InputDevice> pDevice;
  MidiInProc pCallback = nullptr;
  std::uintptr_t dwInstance = 0;
  std::deque<MIDIHDR*> buffers;  // the host's buffers, in the order added
  bool bStarted = false;
  bool bInCallback = false;  // the input thread is notifying this handle
  bool bGone = false;        // its device was removed: MIM_CLOSE is owed
  bool bGoneSent = false;    // ... and was sent
};

struct OutputDevice {
  std::string name;
  CVirtualMidiBus::HostMessageFn onMessage;
  CVirtualMidiBus::OutputMode mode = CVirtualMidiBus::OutputMode::Normal;
  bool bRemoved = false;
  VirtualOut* pOpen = nullptr;
};

// What the device sends to the host, in order.
struct Pending {
  enum Kind { Long, Short, Error } kind = Long;
  std::vector<std::uint8_t> bytes;
  std::size_t nSent = 0;  // bytes of a long message already delivered in earlier buffers
  std::uint32_t nShort = 0;
};

struct InputDevice {
  std::string name;
  bool bRemoved = false;
  VirtualIn* pOpen = nullptr;
  std::deque<Pending> queue;
};

HMIDIOUT ToHandle(VirtualOut* p) { return reinterpret_cast<HMIDIOUT>(p); }
HMIDIIN ToHandle(VirtualIn* p) { return reinterpret_cast<HMIDIIN>(p); }

}  // namespace

struct CVirtualMidiBus::Impl {
  std::mutex mutex;
  std::condition_variable outWork;  // output thread: something to send, or stop
  std::condition_variable inWork;   // input thread: something to deliver, or stop
  std::condition_variable changed;  // waiters in reset/close/flush: a send or delivery ended
  bool bStop = false;
  bool bSilentRemoval = false;
  LinkModel link;

  std::vector<std::shared_ptr<OutputDevice>> outputs;
  std::vector<std::shared_ptr<InputDevice>> inputs;
  std::vector<std::unique_ptr<VirtualOut>> outHandles;
  std::vector<std::unique_ptr<VirtualIn>> inHandles;

  std::thread outputThread;
  std::thread inputThread;

  VirtualOut* FindOut(HMIDIOUT h) {
    for (auto& p : outHandles)
      if (ToHandle(p.get()) == h) return p.get();
    return nullptr;
  }
  VirtualIn* FindIn(HMIDIIN h) {
    for (auto& p : inHandles)
      if (ToHandle(p.get()) == h) return p.get();
    return nullptr;
  }

  // The time the link needs for nBytes (zero without a link model).
  std::chrono::microseconds LinkTime(std::size_t nBytes) const {
    auto t = link.latency;
    if (link.nBytesPerSecond != 0)
      t += std::chrono::microseconds(static_cast<std::int64_t>(nBytes) * 1000000 / link.nBytesPerSecond);
    return t;
  }

  // Completes every queued message of a handle (reset, close): marked done, not sent. A device
  // that keeps its buffers never marks them, and the bus never touches them again.
  void GiveBack(VirtualOut& out) {
    if (out.pDevice->mode != OutputMode::Keep)
      GiveBackMidiHeaders(out.queue, out.notice);
    else
      out.queue.clear();
  }

  VirtualOut* NextOutput() {
    for (auto& p : outHandles) {
      VirtualOut& out = *p;
      if (out.bSending || out.queue.empty()) continue;
      if (out.pDevice->bRemoved || out.pDevice->mode == OutputMode::Stall || out.pDevice->mode == OutputMode::Keep)
        continue;
      return &out;
    }
    return nullptr;
  }

  void OutputThreadProc() {
    std::unique_lock lock(mutex);
    for (;;) {
      VirtualOut* pOut = nullptr;
      outWork.wait(lock, [&] { return bStop || (pOut = NextOutput()) != nullptr; });
      if (bStop) return;
      MIDIHDR* pHdr = pOut->queue.front();
      pOut->bSending = true;
      std::vector<std::uint8_t> bytes(pHdr->lpData, pHdr->lpData + pHdr->dwBufferLength);
      HostMessageFn onMessage = pOut->pDevice->onMessage;
      auto linkTime = LinkTime(bytes.size());
      lock.unlock();
      if (linkTime.count() > 0) std::this_thread::sleep_for(linkTime);
      if (onMessage) onMessage(bytes);
      lock.lock();
      pOut->bSending = false;
      // A reset or close while the message was on its way has given the header back already.
      if (!pOut->queue.empty() && pOut->queue.front() == pHdr) {
        pOut->queue.pop_front();
        MarkMidiHeaderDone(pHdr, pOut->notice);
      }
      changed.notify_all();
    }
  }

  // The next host handle that can take a notification now.
  VirtualIn* NextInput() {
    for (auto& p : inHandles)
      if (p->bGone && !p->bGoneSent && p->bStarted && !p->bInCallback) return p.get();
    for (auto& p : inputs) {
      InputDevice& dev = *p;
      VirtualIn* pIn = dev.pOpen;
      if (dev.queue.empty() || pIn == nullptr || !pIn->bStarted || pIn->bInCallback) continue;
      if (dev.queue.front().kind == Pending::Short || !pIn->buffers.empty()) return pIn;
    }
    return nullptr;
  }

  void InputThreadProc() {
    std::unique_lock lock(mutex);
    for (;;) {
      VirtualIn* pIn = nullptr;
      inWork.wait(lock, [&] { return bStop || (pIn = NextInput()) != nullptr; });
      if (bStop) return;
      if (pIn->bGone) {
        // The device was removed: the host hears of it once, and from then on nothing.
        pIn->bGoneSent = true;
        pIn->bInCallback = true;
        MidiInProc pCallback = pIn->pCallback;
        std::uintptr_t dwInstance = pIn->dwInstance;
        lock.unlock();
        pCallback(ToHandle(pIn), MIM_CLOSE, dwInstance, 0, 0);
        lock.lock();
        pIn->bInCallback = false;
        changed.notify_all();
        continue;
      }
      InputDevice& dev = *pIn->pDevice;
      Pending& item = dev.queue.front();
      std::uint32_t wMsg = MIM_DATA;
      std::uintptr_t dwParam1 = item.nShort;
      std::chrono::microseconds linkTime{0};
      if (item.kind == Pending::Short) {
        dev.queue.pop_front();
      } else {
        MIDIHDR* pHdr = pIn->buffers.front();
        pIn->buffers.pop_front();
        std::size_t nPiece = std::min<std::size_t>(item.bytes.size() - item.nSent, pHdr->dwBufferLength);
        std::memcpy(pHdr->lpData, item.bytes.data() + item.nSent, nPiece);
        pHdr->dwBytesRecorded = static_cast<std::uint32_t>(nPiece);
        MarkMidiHeaderDone(pHdr);
        item.nSent += nPiece;
        wMsg = item.kind == Pending::Error ? MIM_LONGERROR : MIM_LONGDATA;
        dwParam1 = reinterpret_cast<std::uintptr_t>(pHdr);
        linkTime = LinkTime(nPiece);
        if (item.nSent >= item.bytes.size()) dev.queue.pop_front();
      }
      pIn->bInCallback = true;
      MidiInProc pCallback = pIn->pCallback;
      std::uintptr_t dwInstance = pIn->dwInstance;
      lock.unlock();
      if (linkTime.count() > 0) std::this_thread::sleep_for(linkTime);
      pCallback(ToHandle(pIn), wMsg, dwInstance, dwParam1, 0);
      lock.lock();
      pIn->bInCallback = false;
      changed.notify_all();
    }
  }

  void RemoveInputLocked(std::uint32_t nDevice) {
    if (nDevice >= inputs.size()) return;
    auto pDev = inputs[nDevice];
    pDev->bRemoved = true;
    pDev->queue.clear();
    if (pDev->pOpen != nullptr && !bSilentRemoval) pDev->pOpen->bGone = true;
    inputs.erase(inputs.begin() + nDevice);
    inWork.notify_one();
  }

  void RemoveOutputLocked(std::uint32_t nDevice) {
    if (nDevice >= outputs.size()) return;
    auto pDev = outputs[nDevice];
    pDev->bRemoved = true;
    // A message on its way to the peer is finished by the output thread; the rest go back.
    if (VirtualOut* pOut = pDev->pOpen; pOut != nullptr) {
      MIDIHDR* pSending = pOut->bSending && !pOut->queue.empty() ? pOut->queue.front() : nullptr;
      if (pSending != nullptr) pOut->queue.pop_front();
      GiveBack(*pOut);
      if (pSending != nullptr) pOut->queue.push_front(pSending);
    }
    outputs.erase(outputs.begin() + nDevice);
    changed.notify_all();
  }

  bool Queue(std::uint32_t nDevice, Pending item) {
    std::lock_guard lock(mutex);
    if (nDevice >= inputs.size() || inputs[nDevice]->pOpen == nullptr) return false;
    inputs[nDevice]->queue.push_back(std::move(item));
    inWork.notify_one();
    return true;
  }
};

CVirtualMidiBus::CVirtualMidiBus() : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->outputThread = std::thread([this] { m_pImpl->OutputThreadProc(); });
  m_pImpl->inputThread = std::thread([this] { m_pImpl->InputThreadProc(); });
}

CVirtualMidiBus::~CVirtualMidiBus() {
  {
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->bStop = true;
  }
  m_pImpl->outWork.notify_all();
  m_pImpl->inWork.notify_all();
  m_pImpl->outputThread.join();
  m_pImpl->inputThread.join();
}

std::uint32_t CVirtualMidiBus::AddInputDevice(const std::string& name) {
  std::lock_guard lock(m_pImpl->mutex);
  auto pDev = std::make_shared<InputDevice>();
  pDev->name = name;
  m_pImpl->inputs.push_back(pDev);
  return static_cast<std::uint32_t>(m_pImpl->inputs.size() - 1);
}

std::uint32_t CVirtualMidiBus::AddOutputDevice(const std::string& name, HostMessageFn onMessage) {
  std::lock_guard lock(m_pImpl->mutex);
  auto pDev = std::make_shared<OutputDevice>();
  pDev->name = name;
  pDev->onMessage = std::move(onMessage);
  m_pImpl->outputs.push_back(pDev);
  return static_cast<std::uint32_t>(m_pImpl->outputs.size() - 1);
}

void CVirtualMidiBus::RemoveInputDevice(std::uint32_t nDevice) {
  std::lock_guard lock(m_pImpl->mutex);
  m_pImpl->RemoveInputLocked(nDevice);
}

void CVirtualMidiBus::RemoveOutputDevice(std::uint32_t nDevice) {
  std::lock_guard lock(m_pImpl->mutex);
  m_pImpl->RemoveOutputLocked(nDevice);
}

void CVirtualMidiBus::Unplug(std::span<const std::uint32_t> inputs, std::span<const std::uint32_t> outputs) {
  // Highest number first, so the numbers still to be removed stay valid.
  std::vector<std::uint32_t> in(inputs.begin(), inputs.end());
  std::vector<std::uint32_t> out(outputs.begin(), outputs.end());
  std::sort(in.rbegin(), in.rend());
  std::sort(out.rbegin(), out.rend());
  std::lock_guard lock(m_pImpl->mutex);
  for (std::uint32_t n : out) m_pImpl->RemoveOutputLocked(n);
  for (std::uint32_t n : in) m_pImpl->RemoveInputLocked(n);
}

void CVirtualMidiBus::SetOutputMode(std::uint32_t nDevice, OutputMode mode) {
  std::lock_guard lock(m_pImpl->mutex);
  if (nDevice >= m_pImpl->outputs.size()) return;
  m_pImpl->outputs[nDevice]->mode = mode;
  m_pImpl->outWork.notify_all();
}

void CVirtualMidiBus::SetSilentRemoval(bool bSilent) {
  std::lock_guard lock(m_pImpl->mutex);
  m_pImpl->bSilentRemoval = bSilent;
}

void CVirtualMidiBus::SetLinkModel(LinkModel link) {
  std::lock_guard lock(m_pImpl->mutex);
  m_pImpl->link = link;
}

bool CVirtualMidiBus::SendToHost(std::uint32_t nDevice, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  Pending item;
  item.bytes.assign(bytes.begin(), bytes.end());
  return m_pImpl->Queue(nDevice, std::move(item));
}

bool CVirtualMidiBus::SendShortToHost(std::uint32_t nDevice, std::uint32_t nMessage) {
  Pending item;
  item.kind = Pending::Short;
  item.nShort = nMessage;
  return m_pImpl->Queue(nDevice, std::move(item));
}

bool CVirtualMidiBus::SendErrorToHost(std::uint32_t nDevice, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  Pending item;
  item.kind = Pending::Error;
  item.bytes.assign(bytes.begin(), bytes.end());
  return m_pImpl->Queue(nDevice, std::move(item));
}

void CVirtualMidiBus::Flush(std::uint32_t nDevice) {
  std::unique_lock lock(m_pImpl->mutex);
  if (nDevice >= m_pImpl->inputs.size()) return;
  auto pDev = m_pImpl->inputs[nDevice];
  // Done when nothing is left, or when what is left can't be delivered (no open, started port).
  m_pImpl->changed.wait(lock, [&] {
    VirtualIn* pIn = pDev->pOpen;
    if (pIn != nullptr && pIn->bInCallback) return false;
    return pDev->queue.empty() || pIn == nullptr || !pIn->bStarted;
  });
}

std::uint32_t CVirtualMidiBus::OutGetNumDevs() {
  std::lock_guard lock(m_pImpl->mutex);
  return static_cast<std::uint32_t>(m_pImpl->outputs.size());
}

std::uint32_t CVirtualMidiBus::InGetNumDevs() {
  std::lock_guard lock(m_pImpl->mutex);
  return static_cast<std::uint32_t>(m_pImpl->inputs.size());
}

std::string CVirtualMidiBus::SystemName() { return "virtual MIDI bus"; }

MMRESULT CVirtualMidiBus::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  std::lock_guard lock(m_pImpl->mutex);
  return FillMidiCapsFromList(m_pImpl->outputs, uDeviceId, pCaps, cbCaps);
}

MMRESULT CVirtualMidiBus::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  std::lock_guard lock(m_pImpl->mutex);
  return FillMidiCapsFromList(m_pImpl->inputs, uDeviceId, pCaps, cbCaps);
}

MMRESULT CVirtualMidiBus::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback,
                                  std::uintptr_t dwInstance) {
  std::lock_guard lock(m_pImpl->mutex);
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceId >= m_pImpl->outputs.size()) return MMSYSERR_BADDEVICEID;
  auto pDev = m_pImpl->outputs[uDeviceId];
  if (pDev->pOpen != nullptr) return MMSYSERR_ALLOCATED;
  auto pOut = std::make_unique<VirtualOut>();
  pOut->pDevice = pDev;
  pOut->notice = {ToHandle(pOut.get()), pCallback, dwInstance};
  pDev->pOpen = pOut.get();
  *phMidiOut = ToHandle(pOut.get());
  m_pImpl->outHandles.push_back(std::move(pOut));
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::OutClose(HMIDIOUT hMidiOut) {
  std::unique_lock lock(m_pImpl->mutex);
  VirtualOut* pOut = m_pImpl->FindOut(hMidiOut);
  if (pOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (!pOut->queue.empty()) return MIDIERR_STILLPLAYING;
  // The output thread may still be inside the peer's function for this handle's last message.
  m_pImpl->changed.wait(lock, [&] { return !pOut->bSending; });
  if (pOut->pDevice->pOpen == pOut) pOut->pDevice->pOpen = nullptr;
  std::erase_if(m_pImpl->outHandles, [&](const auto& p) { return p.get() == pOut; });
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, true);
}

MMRESULT CVirtualMidiBus::OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindOut(hMidiOut); }, pHdr, false);
}

MMRESULT CVirtualMidiBus::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  std::lock_guard lock(m_pImpl->mutex);
  VirtualOut* pOut = m_pImpl->FindOut(hMidiOut);
  if (pOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT nResult = CheckMidiHeaderToQueue(pHdr); nResult != MMSYSERR_NOERROR) return nResult;
  if (pOut->pDevice->bRemoved || pOut->pDevice->mode == OutputMode::Refuse) return MIDIERR_NOTREADY;
  MarkMidiHeaderQueued(pHdr);
  pOut->queue.push_back(pHdr);
  m_pImpl->outWork.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::OutReset(HMIDIOUT hMidiOut) {
  std::lock_guard lock(m_pImpl->mutex);
  VirtualOut* pOut = m_pImpl->FindOut(hMidiOut);
  if (pOut == nullptr) return MMSYSERR_INVALHANDLE;
  m_pImpl->GiveBack(*pOut);
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                 std::uintptr_t dwInstance) {
  std::lock_guard lock(m_pImpl->mutex);
  if (phMidiIn == nullptr || pCallback == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceId >= m_pImpl->inputs.size()) return MMSYSERR_BADDEVICEID;
  auto pDev = m_pImpl->inputs[uDeviceId];
  if (pDev->pOpen != nullptr) return MMSYSERR_ALLOCATED;
  auto pIn = std::make_unique<VirtualIn>();
  pIn->pDevice = pDev;
  pIn->pCallback = pCallback;
  pIn->dwInstance = dwInstance;
  pDev->pOpen = pIn.get();
  *phMidiIn = ToHandle(pIn.get());
  m_pImpl->inHandles.push_back(std::move(pIn));
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InClose(HMIDIIN hMidiIn) {
  std::unique_lock lock(m_pImpl->mutex);
  VirtualIn* pIn = m_pImpl->FindIn(hMidiIn);
  if (pIn == nullptr) return MMSYSERR_INVALHANDLE;
  if (!pIn->buffers.empty()) return MIDIERR_STILLPLAYING;
  m_pImpl->changed.wait(lock, [&] { return !pIn->bInCallback; });
  if (pIn->pDevice->pOpen == pIn) {
    pIn->pDevice->pOpen = nullptr;
    pIn->pDevice->queue.clear();  // nobody listens: what was on its way is lost, as on a real port
  }
  std::erase_if(m_pImpl->inHandles, [&](const auto& p) { return p.get() == pIn; });
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindIn(hMidiIn); }, pHdr, true);
}

MMRESULT CVirtualMidiBus::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  return PrepareMidiHeaderOn(
      m_pImpl->mutex, [&] { return m_pImpl->FindIn(hMidiIn); }, pHdr, false);
}

MMRESULT CVirtualMidiBus::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  std::lock_guard lock(m_pImpl->mutex);
  VirtualIn* pIn = m_pImpl->FindIn(hMidiIn);
  if (pIn == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT nResult = CheckMidiHeaderToQueue(pHdr); nResult != MMSYSERR_NOERROR) return nResult;
  MarkMidiHeaderQueued(pHdr);
  pHdr->dwBytesRecorded = 0;
  pIn->buffers.push_back(pHdr);
  m_pImpl->inWork.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InStart(HMIDIIN hMidiIn) {
  std::lock_guard lock(m_pImpl->mutex);
  VirtualIn* pIn = m_pImpl->FindIn(hMidiIn);
  if (pIn == nullptr) return MMSYSERR_INVALHANDLE;
  pIn->bStarted = true;
  m_pImpl->inWork.notify_one();
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InStop(HMIDIIN hMidiIn) {
  std::lock_guard lock(m_pImpl->mutex);
  VirtualIn* pIn = m_pImpl->FindIn(hMidiIn);
  if (pIn == nullptr) return MMSYSERR_INVALHANDLE;
  pIn->bStarted = false;
  m_pImpl->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT CVirtualMidiBus::InReset(HMIDIIN hMidiIn) {
  std::vector<MIDIHDR*> returned;
  MidiInProc pCallback;
  std::uintptr_t dwInstance;
  {
    std::unique_lock lock(m_pImpl->mutex);
    VirtualIn* pIn = m_pImpl->FindIn(hMidiIn);
    if (pIn == nullptr) return MMSYSERR_INVALHANDLE;
    pIn->bStarted = false;
    // A notification under way finishes first; none follows, as the port is stopped.
    m_pImpl->changed.wait(lock, [&] { return !pIn->bInCallback; });
    returned.assign(pIn->buffers.begin(), pIn->buffers.end());
    pIn->buffers.clear();
    pCallback = pIn->pCallback;
    dwInstance = pIn->dwInstance;
    m_pImpl->changed.notify_all();
  }
  // The pending buffers come back through the notification, empty, before the reset returns.
  for (MIDIHDR* pHdr : returned) {
    pHdr->dwBytesRecorded = 0;
    MarkMidiHeaderDone(pHdr);
    pCallback(hMidiIn, MIM_LONGDATA, dwInstance, reinterpret_cast<std::uintptr_t>(pHdr), 0);
  }
  return MMSYSERR_NOERROR;
}
