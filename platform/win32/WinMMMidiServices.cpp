#include "platform/win32/WinMMMidiServices.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/WinMMCalls.h"

// The handles given out: one object per open device, holding the system's handle and the real
// headers that stand for the caller's ones.
struct MidiOutDevice {
  winmm::Handle hOut = nullptr;
  std::mutex mutex;  // guards headers; several threads may send on one handle
  std::map<MIDIHDR*, winmm::HeaderPtr> headers;
};

struct MidiInDevice {
  winmm::Handle hIn = nullptr;
  MidiInProc pCallback = nullptr;
  std::uintptr_t dwInstance = 0;
  std::mutex mutex;  // guards headers; the notification hands buffers back from its own thread
  std::map<MIDIHDR*, winmm::HeaderPtr> headers;
};

namespace {

// A finished header, reported into the caller's: no longer queued, done.
void MarkDone(MIDIHDR* pHdr) {
  pHdr->dwFlags.fetch_and(~MHDR_INQUEUE);
  pHdr->dwFlags.fetch_or(MHDR_DONE);
}

// MOM_DONE, on a thread of the MIDI service: the real header's dwUser is the caller's header.
void OnOutDone(std::uintptr_t dwHeaderUser) {
  if (dwHeaderUser != 0) MarkDone(reinterpret_cast<MIDIHDR*>(dwHeaderUser));
}

// Every input notification, on a thread of the MIDI service: a returned buffer is reported into
// the caller's header (bytes recorded, MHDR_DONE) before the caller's notification sees it.
void OnInput(std::uintptr_t dwInstance, std::uint32_t wMsg, winmm::Header* pReal, std::uintptr_t dwParam1,
             std::uintptr_t dwParam2) {
  auto* pDevice = reinterpret_cast<MidiInDevice*>(dwInstance);
  if (pReal != nullptr) {
    auto* pHdr = reinterpret_cast<MIDIHDR*>(winmm::HeaderUser(pReal));
    if (pHdr == nullptr) return;
    pHdr->dwBytesRecorded = winmm::HeaderBytesRecorded(pReal);
    MarkDone(pHdr);
    dwParam1 = reinterpret_cast<std::uintptr_t>(pHdr);
  }
  pDevice->pCallback(pDevice, wMsg, pDevice->dwInstance, dwParam1, dwParam2);
}

bool UsableHeader(const MIDIHDR* pHdr) { return pHdr != nullptr && pHdr->lpData != nullptr && pHdr->dwBufferLength != 0; }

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

MMRESULT CWinMMMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  if (pCaps == nullptr || cbCaps < sizeof(MIDIOUTCAPS)) return MMSYSERR_INVALPARAM;
  return winmm::OutGetName(uDeviceId, pCaps->szPname);
}

MMRESULT CWinMMMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  if (pCaps == nullptr || cbCaps < sizeof(MIDIINCAPS)) return MMSYSERR_INVALPARAM;
  return winmm::InGetName(uDeviceId, pCaps->szPname);
}

MMRESULT CWinMMMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId) {
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  *phMidiOut = nullptr;
  auto pDevice = std::make_unique<MidiOutDevice>();
  const MMRESULT r = winmm::OutOpen(&pDevice->hOut, uDeviceId, &OnOutDone);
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
  pHdr->dwFlags.fetch_and(~MHDR_DONE);
  pHdr->dwFlags.fetch_or(MHDR_INQUEUE);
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
  pDevice->pCallback = pCallback;
  pDevice->dwInstance = dwInstance;
  const MMRESULT r = winmm::InOpen(&pDevice->hIn, uDeviceId, &OnInput, reinterpret_cast<std::uintptr_t>(pDevice.get()));
  if (r == MMSYSERR_NOERROR) *phMidiIn = pDevice.release();  // owned by the handle until InClose
  return r;
}

MMRESULT CWinMMMidiServices::InClose(HMIDIIN hMidiIn) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = winmm::InClose(hMidiIn->hIn);
  if (r == MMSYSERR_NOERROR) std::unique_ptr<MidiInDevice>{hMidiIn};  // no notification comes any more
  return r;
}

MMRESULT CWinMMMidiServices::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  if (!UsableHeader(pHdr)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(hMidiIn->mutex);
  bool bNew = false;
  winmm::Header* pReal = RealHeaderFor(hMidiIn->headers, pHdr, bNew);
  // Preparing a prepared header again (the notification hands its buffer back) is harmless.
  const MMRESULT r = winmm::InPrepareHeader(hMidiIn->hIn, pReal);
  if (r == MMSYSERR_NOERROR)
    pHdr->dwFlags.fetch_or(MHDR_PREPARED);
  else if (bNew)
    hMidiIn->headers.erase(pHdr);
  return r;
}

MMRESULT CWinMMMidiServices::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(hMidiIn->mutex);
  winmm::Header* pReal = FindReal(hMidiIn->headers, pHdr);
  if (pReal == nullptr) return MMSYSERR_NOERROR;
  const MMRESULT r = winmm::InUnprepareHeader(hMidiIn->hIn, pReal);
  if (r == MMSYSERR_NOERROR) {  // still queued: the real header stays alive
    hMidiIn->headers.erase(pHdr);
    pHdr->dwFlags.fetch_and(~MHDR_PREPARED);
  }
  return r;
}

MMRESULT CWinMMMidiServices::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t) {
  if (hMidiIn == nullptr) return MMSYSERR_INVALHANDLE;
  if (pHdr == nullptr) return MMSYSERR_INVALPARAM;
  winmm::Header* pReal = nullptr;
  {
    std::lock_guard lock(hMidiIn->mutex);
    pReal = FindReal(hMidiIn->headers, pHdr);
  }
  if (pReal == nullptr) return MIDIERR_UNPREPARED;
  winmm::ClearBytesRecorded(pReal);
  pHdr->dwBytesRecorded = 0;
  pHdr->dwFlags.fetch_and(~MHDR_DONE);
  pHdr->dwFlags.fetch_or(MHDR_INQUEUE);
  const MMRESULT r = winmm::InAddBuffer(hMidiIn->hIn, pReal);
  if (r != MMSYSERR_NOERROR) pHdr->dwFlags.fetch_and(~MHDR_INQUEUE);
  return r;
}

MMRESULT CWinMMMidiServices::InStart(HMIDIIN hMidiIn) {
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : winmm::InStart(hMidiIn->hIn);
}
MMRESULT CWinMMMidiServices::InStop(HMIDIIN hMidiIn) {
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : winmm::InStop(hMidiIn->hIn);
}
MMRESULT CWinMMMidiServices::InReset(HMIDIIN hMidiIn) {
  // The pending buffer comes back through the notification (MIM_LONGDATA, MHDR_DONE).
  return hMidiIn == nullptr ? MMSYSERR_INVALHANDLE : winmm::InReset(hMidiIn->hIn);
}
