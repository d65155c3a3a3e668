// The buffer-header bookkeeping the backends share, on top of the header rules of MidiServices.h:
// the flags a header carries while the service holds it, giving a queue of headers back, prepare
// and unprepare on an open handle, and the capability record of a listed device.
//
// The JACK, ALSA-sequencer and virtual backends keep every header themselves; the WinMM backend
// reports the system's completions into the caller's header with the same marks.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/MidiServices.h"

// A header the service has taken (a long message queued, an input buffer added): queued, not done.
inline void MarkMidiHeaderQueued(MIDIHDR* pHdr) {
  pHdr->dwFlags.store((pHdr->dwFlags.load() & ~MHDR_DONE) | MHDR_INQUEUE);
}

// A header the service hands back (sent, filled, or given back by a reset): done, no longer queued.
inline void MarkMidiHeaderDone(MIDIHDR* pHdr) {
  pHdr->dwFlags.store((pHdr->dwFlags.load() & ~MHDR_INQUEUE) | MHDR_DONE);
}

// The completion notification an output was opened with (none when pCallback is nullptr).
struct MidiOutNotice {
  HMIDIOUT hMidiOut = nullptr;
  MidiOutProc pCallback = nullptr;
  std::uintptr_t dwInstance = 0;
};

// An output header the service hands back: marked done, then its owner told (MOM_DONE). The
// header is not touched after the mark: its owner may free it from then on.
inline void MarkMidiHeaderDone(MIDIHDR* pHdr, const MidiOutNotice& notice) {
  MarkMidiHeaderDone(pHdr);
  if (notice.pCallback != nullptr)
    notice.pCallback(notice.hMidiOut, MOM_DONE, notice.dwInstance, reinterpret_cast<std::uintptr_t>(pHdr), 0);
}

// Gives back every header of an output's queue unsent (a reset): each is marked done and told;
// the queue is emptied.
template <typename Queue>
void GiveBackMidiHeaders(Queue& queue, const MidiOutNotice& notice) {
  for (MIDIHDR* pHdr : queue) MarkMidiHeaderDone(pHdr, notice);
  queue.clear();
}

// Prepares (bPrepare) or unprepares a header on a handle, under the backend's lock. findOpen gives
// the backend's record of the handle, nullptr when the handle is not open.
template <typename Mutex, typename FindOpen>
MMRESULT PrepareMidiHeaderOn(Mutex& mutex, FindOpen findOpen, MIDIHDR* pHdr, bool bPrepare) {
  std::lock_guard lock(mutex);
  if (findOpen() == nullptr) return MMSYSERR_INVALHANDLE;
  return bPrepare ? PrepareMidiHeader(pHdr) : UnprepareMidiHeader(pHdr);
}

// The capability record of device uDeviceId of a list whose entries (or what they point to) carry
// the presented name in .name; MMSYSERR_BADDEVICEID past the end of the list.
template <typename Caps, typename Device>
MMRESULT FillMidiCapsFromList(const std::vector<Device>& devices, std::uint32_t uDeviceId, Caps* pCaps,
                              std::uint32_t cbCaps) {
  const char* szName = nullptr;
  if (uDeviceId < devices.size()) {
    const Device& device = devices[uDeviceId];
    if constexpr (requires { device->name; })
      szName = device->name.c_str();
    else
      szName = device.name.c_str();
  }
  return FillMidiCaps(pCaps, cbCaps, szName);
}

// The device lists of a backend that reads them from a server (the ALSA sequencer, JACK). Impl
// holds mutex, outDevices, inDevices and RefreshLocked() (reads both lists, lock held). A count
// reads the lists anew; a capability record (and an open) reads them only when none were read yet,
// so that device numbers stay those of the last count.
template <typename Impl, typename List>
std::uint32_t CountServerMidiDevices(Impl& impl, List Impl::*pList) {
  std::lock_guard lock(impl.mutex);
  impl.RefreshLocked();
  return static_cast<std::uint32_t>((impl.*pList).size());
}

template <typename Impl>
void ReadServerMidiDevicesOnceLocked(Impl& impl) {
  if (impl.outDevices.empty() && impl.inDevices.empty()) impl.RefreshLocked();
}

template <typename Impl, typename List, typename Caps>
MMRESULT ServerMidiDevCaps(Impl& impl, List Impl::*pList, std::uint32_t uDeviceId, Caps* pCaps, std::uint32_t cbCaps) {
  std::lock_guard lock(impl.mutex);
  ReadServerMidiDevicesOnceLocked(impl);
  return FillMidiCapsFromList(impl.*pList, uDeviceId, pCaps, cbCaps);
}
