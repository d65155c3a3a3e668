#include "platform/win32/WinMMMidiServices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/MidiHeaderBook.h"
#include "platform/midi-common/MidiInputQueue.h"
#include "platform/win32/WinMMCalls.h"

// The handles given out: one object per open device, holding the system's handle and the real
// headers that stand for the caller's ones.
struct MidiOutDevice {
  winmm::Handle hOut = nullptr;
  winmm::OutTarget target;  // the system's completions, to OnOutDone with this device
  MidiOutNotice notice;     // the caller's completion notification
  std::mutex mutex;         // guards headers; several threads may send on one handle
  std::map<MIDIHDR*, winmm::HeaderPtr> headers;
};

// An open input. The system drops what arrives while no buffer is queued, and the program hands
// its one buffer back only after it has copied the message before, so input does not go to the
// caller's buffer directly: the device keeps buffers of its own queued with the system, and what
// arrives in them goes through the input queue (CMidiInputQueue, as on the Linux backends) to the
// caller's buffer, message by message, from the device's input thread.
//
// Threads: the system's notification only copies the bytes into arrivals and queues its buffer
// again; the input thread feeds the arrivals to the queue and delivers them. Closing sets
// bClosing, waits (bounded) until no notification is under way, so that none queues a buffer
// again, then takes the system's buffers back, closes the system's handle and ends the thread.
struct MidiInDevice {
  struct Arrival {
    std::vector<std::uint8_t> bytes;  // empty: something other than SysEx came between the pieces
  };

  winmm::Handle hIn = nullptr;
  std::unique_ptr<CMidiInputQueue> pQueue;
  std::vector<std::unique_ptr<char[]>> systemData;
  std::vector<winmm::HeaderPtr> systemHeaders;
  std::atomic<bool> bClosing{false};
  std::atomic<int> nInNotification{0};

  std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  std::deque<Arrival> arrivals;
  std::size_t nArrivalBytes = 0;
  bool bWake = false;
  bool bGone = false;
  bool bQuit = false;
  std::thread inputThread;

  void Wake() {
    {
      std::lock_guard lock(mutex);
      bWake = true;
    }
    wake.notify_one();
  }
  // The system closed the device by itself (it was removed): the input thread tells the caller
  // once what arrived before has been delivered.
  void Gone() {
    {
      std::lock_guard lock(mutex);
      bGone = true;
      bWake = true;
    }
    wake.notify_one();
  }
  void Arrive(Arrival arrival) {
    {
      std::lock_guard lock(mutex);
      if (nArrivalBytes + arrival.bytes.size() > CMidiInputQueue::PENDING_LIMIT) {
        arrivals.push_back({});  // dropped: what follows must not be joined to what came before
      } else {
        nArrivalBytes += arrival.bytes.size();
        arrivals.push_back(std::move(arrival));
      }
      bWake = true;
    }
    wake.notify_one();
  }
  void InputThreadProc() {
    for (;;) {
      std::deque<Arrival> taken;
      bool bGoneNow = false;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return bWake || bQuit; });
        if (bQuit) return;
        bWake = false;
        taken.swap(arrivals);
        nArrivalBytes = 0;
        bGoneNow = bGone;
      }
      for (const Arrival& arrival : taken) {
        if (arrival.bytes.empty())
          pQueue->Interrupt();
        else
          pQueue->Feed(arrival.bytes);
      }
      if (bGoneNow) pQueue->PortGone();
      pQueue->Pump();
    }
  }
  void EndInputThread() {
    {
      std::lock_guard lock(mutex);
      bQuit = true;
    }
    wake.notify_one();
    if (inputThread.joinable()) inputThread.join();
  }
};

namespace {

// MOM_DONE, on a thread of the MIDI service (or the caller of a reset): the real header's dwUser
// is the caller's header, which the finished message is reported into, and the caller is told.
void OnOutDone(std::uintptr_t dwInstance, std::uintptr_t dwHeaderUser) {
  const auto* pDevice = reinterpret_cast<const MidiOutDevice*>(dwInstance);
  if (dwHeaderUser != 0) MarkMidiHeaderDone(reinterpret_cast<MIDIHDR*>(dwHeaderUser), pDevice->notice);
}

// Buffers each open input keeps queued with the system, and their size: more messages than the
// device sends in a row while the program copies one, each whole in one buffer.
constexpr std::size_t SYSTEM_BUFFERS = 32;
constexpr std::uint32_t SYSTEM_BUFFER_BYTES = 8192;
constexpr auto CLOSE_WAIT = std::chrono::seconds(5);

// Every input notification, on the system's thread (or, for buffers a reset gives back, on the
// thread that resets): the bytes of a filled buffer go to the input thread, the buffer back to
// the system.
void OnSystemInput(std::uintptr_t dwInstance, std::uint32_t wMsg, winmm::Header* pReal, std::uintptr_t dwParam1,
                   std::uintptr_t) {
  auto* pDevice = reinterpret_cast<MidiInDevice*>(dwInstance);
  ++pDevice->nInNotification;
  // MIM_CLOSE that the program's own close did not cause: the system took the device away.
  if (wMsg == MIM_CLOSE && !pDevice->bClosing) pDevice->Gone();
  // While the caller's input is stopped (also after a reset, which Wine's midiInReset alone does
  // not stop), what arrives is dropped here, as the system drops it.
  if (!pDevice->bClosing && pDevice->pQueue->IsStarted()) {
    if (wMsg == MIM_LONGDATA && pReal != nullptr) {
      const auto* pData = reinterpret_cast<const std::uint8_t*>(winmm::HeaderData(pReal));
      const std::uint32_t n = winmm::HeaderBytesRecorded(pReal);
      if (n != 0) pDevice->Arrive({std::vector<std::uint8_t>(pData, pData + n)});
    } else if (wMsg == MIM_LONGERROR || (wMsg == MIM_DATA && (dwParam1 & 0xFF) < 0xF8)) {
      // A broken message, or a message other than a real-time one between the pieces.
      pDevice->Arrive({});
    }
  }
  if (!pDevice->bClosing && pReal != nullptr) {
    winmm::ClearBytesRecorded(pReal);
    winmm::InAddBuffer(pDevice->hIn, pReal);
  }
  --pDevice->nInNotification;
}

// Takes the device's own buffers back from the system and closes its handle; the device is
// already marked closing.
MMRESULT CloseSystemInput(MidiInDevice& device) {
  const auto deadline = std::chrono::steady_clock::now() + CLOSE_WAIT;
  while (device.nInNotification.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  winmm::InStop(device.hIn);
  winmm::InReset(device.hIn);
  for (const winmm::HeaderPtr& pReal : device.systemHeaders) winmm::InUnprepareHeader(device.hIn, pReal.get());
  return winmm::InClose(device.hIn);
}

bool UsableHeader(const MIDIHDR* pHdr) {
  return pHdr != nullptr && pHdr->lpData != nullptr && pHdr->dwBufferLength != 0;
}

// The real header standing for pHdr, made when it is first prepared (or when the caller has
// pointed it at other bytes since).
winmm::Header* RealHeaderFor(std::map<MIDIHDR*, winmm::HeaderPtr>& headers, MIDIHDR* pHdr, bool& bNew) {
  auto it = headers.find(pHdr);
  bNew = it == headers.end() || winmm::HeaderData(it->second.get()) != pHdr->lpData ||
         winmm::HeaderBufferLength(it->second.get()) != pHdr->dwBufferLength;
  if (!bNew) return it->second.get();
  winmm::HeaderPtr pReal = winmm::NewHeader(pHdr->lpData, pHdr->dwBufferLength, reinterpret_cast<std::uintptr_t>(pHdr));
  winmm::Header* pRaw = pReal.get();
  headers[pHdr] = std::move(pReal);
  return pRaw;
}

winmm::Header* FindReal(std::map<MIDIHDR*, winmm::HeaderPtr>& headers, MIDIHDR* pHdr) {
  auto it = headers.find(pHdr);
  return it == headers.end() ? nullptr : it->second.get();
}

}  // namespace

std::uint32_t CWinMMMidiServices::OutGetNumDevs() { return winmm::OutGetNumDevs(); }
std::uint32_t CWinMMMidiServices::InGetNumDevs() { return winmm::InGetNumDevs(); }

std::string CWinMMMidiServices::SystemName() { return "WinMM"; }

MMRESULT CWinMMMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  if (pCaps == nullptr || cbCaps < sizeof(MIDIOUTCAPS)) return MMSYSERR_INVALPARAM;
  return winmm::OutGetName(uDeviceId, pCaps->szPname);
}

MMRESULT CWinMMMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  if (pCaps == nullptr || cbCaps < sizeof(MIDIINCAPS)) return MMSYSERR_INVALPARAM;
  return winmm::InGetName(uDeviceId, pCaps->szPname);
}

MMRESULT CWinMMMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback,
                                     std::uintptr_t dwInstance) {
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  *phMidiOut = nullptr;
  auto pDevice = std::make_unique<MidiOutDevice>();
  pDevice->target = {&OnOutDone, reinterpret_cast<std::uintptr_t>(pDevice.get())};
  pDevice->notice = {pDevice.get(), pCallback, dwInstance};
  const MMRESULT r = winmm::OutOpen(&pDevice->hOut, uDeviceId, &pDevice->target);
  if (r == MMSYSERR_NOERROR) *phMidiOut = pDevice.release();  // owned by the handle until OutClose
  return r;
}

MMRESULT CWinMMMidiServices::OutClose(HMIDIOUT hMidiOut) {
  if (hMidiOut == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = winmm::OutClose(hMidiOut->hOut);
  if (r == MMSYSERR_NOERROR) std::unique_ptr<MidiOutDevice>{hMidiOut};  // frees any header left
  return r;
}

MMRESULT CWinMMMidiServices::OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (!UsableHeader(pHdr)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(hMidiOut->mutex);
  bool bNew = false;
  winmm::Header* pReal = RealHeaderFor(hMidiOut->headers, pHdr, bNew);
  const MMRESULT r = winmm::OutPrepareHeader(hMidiOut->hOut, pReal);
  if (r == MMSYSERR_NOERROR) {
    pHdr->dwFlags.fetch_and(~MHDR_DONE);
    pHdr->dwFlags.fetch_or(MHDR_PREPARED);
  } else if (bNew) {
    hMidiOut->headers.erase(pHdr);
  }
  return r;
}

MMRESULT CWinMMMidiServices::OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiOut == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(hMidiOut->mutex);
  winmm::Header* pReal = FindReal(hMidiOut->headers, pHdr);
  if (pReal == nullptr) return MMSYSERR_NOERROR;  // never prepared: nothing to do
  const MMRESULT r = winmm::OutUnprepareHeader(hMidiOut->hOut, pReal);
  // Still queued (MIDIERR_STILLPLAYING): the real header stays alive.
  if (r == MMSYSERR_NOERROR) {
    hMidiOut->headers.erase(pHdr);
    pHdr->dwFlags.fetch_and(~MHDR_PREPARED);
  }
  return r;
}

MMRESULT CWinMMMidiServices::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiOut == nullptr) return MMSYSERR_INVALHANDLE;
  winmm::Header* pReal = nullptr;
  {
    std::lock_guard lock(hMidiOut->mutex);
    pReal = FindReal(hMidiOut->headers, pHdr);
  }
  if (pReal == nullptr) return MIDIERR_UNPREPARED;
  // Marked before the call: the service may report completion before the call returns.
  MarkMidiHeaderQueued(pHdr);
  const MMRESULT r = winmm::OutLongMsg(hMidiOut->hOut, pReal);
  if (r != MMSYSERR_NOERROR) pHdr->dwFlags.fetch_and(~MHDR_INQUEUE);
  return r;
}

MMRESULT CWinMMMidiServices::OutReset(HMIDIOUT hMidiOut) {
  if (hMidiOut == nullptr) return MMSYSERR_INVALHANDLE;
  return winmm::OutReset(hMidiOut->hOut);  // queued headers come back through MOM_DONE
}

MMRESULT CWinMMMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                    std::uintptr_t dwInstance) {
  if (phMidiIn == nullptr || pCallback == nullptr) return MMSYSERR_INVALPARAM;
  *phMidiIn = nullptr;
  auto pDevice = std::make_unique<MidiInDevice>();
  MidiInDevice* pRaw = pDevice.get();
  pDevice->pQueue = std::make_unique<CMidiInputQueue>(pRaw, pCallback, dwInstance, [pRaw] { pRaw->Wake(); });
  MMRESULT r = winmm::InOpen(&pDevice->hIn, uDeviceId, &OnSystemInput, reinterpret_cast<std::uintptr_t>(pRaw));
  if (r != MMSYSERR_NOERROR) return r;
  for (std::size_t i = 0; i < SYSTEM_BUFFERS && r == MMSYSERR_NOERROR; ++i) {
    pDevice->systemData.push_back(std::make_unique<char[]>(SYSTEM_BUFFER_BYTES));
    pDevice->systemHeaders.push_back(winmm::NewHeader(pDevice->systemData.back().get(), SYSTEM_BUFFER_BYTES, 0));
    winmm::Header* pReal = pDevice->systemHeaders.back().get();
    r = winmm::InPrepareHeader(pDevice->hIn, pReal);
    if (r == MMSYSERR_NOERROR) r = winmm::InAddBuffer(pDevice->hIn, pReal);
  }
  if (r != MMSYSERR_NOERROR) {
    pDevice->bClosing = true;
    if (CloseSystemInput(*pDevice) != MMSYSERR_NOERROR) pDevice.release();  // the system may still use it
    return r;
  }
  pDevice->inputThread = std::thread(&MidiInDevice::InputThreadProc, pRaw);
  *phMidiIn = pDevice.release();  // owned by the handle until InClose
  return MMSYSERR_NOERROR;
}

MMRESULT CWinMMMidiServices::InClose(HMIDIIN hMidiIn) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  if (hMidiIn->pQueue->HasBuffers()) return MIDIERR_STILLPLAYING;
  hMidiIn->bClosing = true;
  const MMRESULT r = CloseSystemInput(*hMidiIn);
  // Not closed: the system may still use the device's buffers, so the device stays.
  if (r != MMSYSERR_NOERROR) return r;
  hMidiIn->EndInputThread();
  std::unique_ptr<MidiInDevice>{hMidiIn};
  return r;
}

MMRESULT CWinMMMidiServices::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : hMidiIn->pQueue->PrepareHeader(pHdr);
}
MMRESULT CWinMMMidiServices::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : hMidiIn->pQueue->UnprepareHeader(pHdr);
}
MMRESULT CWinMMMidiServices::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : hMidiIn->pQueue->AddBuffer(pHdr);
}

MMRESULT CWinMMMidiServices::InStart(HMIDIIN hMidiIn) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  hMidiIn->pQueue->Start();
  return winmm::InStart(hMidiIn->hIn);
}
MMRESULT CWinMMMidiServices::InStop(HMIDIIN hMidiIn) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = winmm::InStop(hMidiIn->hIn);
  hMidiIn->pQueue->Stop();
  return r;
}
MMRESULT CWinMMMidiServices::InReset(HMIDIIN hMidiIn) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  // The caller's input stops and its buffers come back through the notification with 0 bytes;
  // what arrived and was not yet delivered goes with the reset. The system's input keeps its
  // own buffers (and whether it runs does not matter: the queue drops what comes while stopped).
  {
    std::lock_guard lock(hMidiIn->mutex);
    hMidiIn->arrivals.clear();
    hMidiIn->nArrivalBytes = 0;
  }
  return hMidiIn->pQueue->Reset();
}
