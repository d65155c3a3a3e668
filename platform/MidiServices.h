// The MIDI services the updater runs on: device enumeration, long-message output that reports
// completion, and input with one buffer handed back and a notification per completed buffer.
// The shape follows the Windows multimedia MIDI calls, so CMidiInPort and CMidiOutPort make the
// same calls on every platform; each backend (WinMM, JACK, ALSA sequencer, the virtual bus)
// implements this one interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using MMRESULT = std::uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOTREADY = 67;

// Header flags.
constexpr std::uint32_t MHDR_DONE = 0x00000001;
constexpr std::uint32_t MHDR_PREPARED = 0x00000002;
constexpr std::uint32_t MHDR_INQUEUE = 0x00000004;

// Input notifications.
constexpr std::uint32_t MIM_OPEN = 0x3C1;
constexpr std::uint32_t MIM_CLOSE = 0x3C2;
constexpr std::uint32_t MIM_DATA = 0x3C3;
constexpr std::uint32_t MIM_LONGDATA = 0x3C4;
constexpr std::uint32_t MIM_ERROR = 0x3C5;
constexpr std::uint32_t MIM_LONGERROR = 0x3C6;

// Output notifications.
constexpr std::uint32_t MOM_DONE = 0x3C9;

constexpr std::uint32_t MAXPNAMELEN = 32;  // names hold at most 31 characters and a terminator

// One buffer passed between the program and the MIDI service. dwFlags is written by the service
// from its own thread (MHDR_DONE) while the program may be polling it, hence atomic.
struct MIDIHDR {
  char* lpData = nullptr;
  std::uint32_t dwBufferLength = 0;
  std::uint32_t dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  std::atomic<std::uint32_t> dwFlags{0};
  MIDIHDR* lpNext = nullptr;
  std::uintptr_t reserved = 0;
  std::uint32_t dwOffset = 0;
  std::uintptr_t dwReserved[4] = {};
};

struct MIDIOUTCAPS {
  char szPname[MAXPNAMELEN] = {};
};
struct MIDIINCAPS {
  char szPname[MAXPNAMELEN] = {};
};

// Opaque device handles; each backend defines what they point to.
struct MidiOutDevice;
struct MidiInDevice;
using HMIDIOUT = MidiOutDevice*;
using HMIDIIN = MidiInDevice*;

// The input notification function.
//
// Threading contract: the service calls it on a thread of its own (never the caller of InOpen,
// never a GUI thread), one notification at a time per open device, from InStart until InReset has
// returned the pending buffer (InReset may return that buffer on its caller's thread, before it
// returns, as the Windows services do). It may take a short lock, copy the recorded bytes and queue them,
// and hand the buffer back with InPrepareHeader + InAddBuffer. It must not call InStop, InReset,
// InClose or any output operation, must not wait for the consumer of its queue, and must not touch
// any window. MIM_LONGDATA and MIM_LONGERROR carry the MIDIHDR* in dwParam1.
//
// MIM_CLOSE (dwParam1 0) says that the port the device listens to has gone away (its interface
// was unplugged, its client or the server ended). It comes at most once per open device, after
// every message that arrived before it, on the same thread and under the same rules; no data
// follows it. The pending buffer stays with the service until InReset returns it, and the device
// is closed and opened afresh to listen again. Sends to a removed port fail at once: OutLongMsg
// refuses them rather than queueing a message that can never complete.
using MidiInProc = void (*)(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                            std::uintptr_t dwParam2);

// The output notification function.
//
// Threading contract: the service calls it with MOM_DONE and the header in dwParam1 each time it
// hands a long message's header back (sent, or given back by a reset), after it has set MHDR_DONE
// on it, from a thread of its own, from the caller of OutReset, or (a service that sends on the
// caller's thread: the ALSA sequencer) from the caller of OutLongMsg before it returns; a service
// may call it on its real-time thread (JACK's process callback), so it signals a waiting sender
// without taking a lock another thread may hold for long (CMidiOutPort's takes none). It must not
// read the header (its owner may free it once it is done), must not call any MIDI operation, must
// not allocate and must not wait. Once OutClose has returned it is not called again for that
// handle.
using MidiOutProc = void (*)(HMIDIOUT hMidiOut, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                             std::uintptr_t dwParam2);

// The header rules every backend applies, as the Windows services do. Prepare marks a header that
// points at data; unprepare refuses a header still queued; a header handed over (a long message,
// an input buffer) must hold data, be prepared and not be queued already.
inline MMRESULT PrepareMidiHeader(MIDIHDR* pHdr) {
  if (pHdr == nullptr || pHdr->lpData == nullptr) return MMSYSERR_INVALPARAM;
  pHdr->dwFlags.fetch_or(MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}
inline MMRESULT UnprepareMidiHeader(MIDIHDR* pHdr) {
  if (pHdr == nullptr) return MMSYSERR_INVALPARAM;
  if (pHdr->dwFlags.load() & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pHdr->dwFlags.fetch_and(~MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}
// Fills a device's capability record with its name, cut to 31 characters and terminated.
// szName is nullptr when there is no device of that number.
template <typename Caps>
MMRESULT FillMidiCaps(Caps* pCaps, std::uint32_t cbCaps, const char* szName) {
  if (pCaps == nullptr || cbCaps < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  if (szName == nullptr) return MMSYSERR_BADDEVICEID;
  std::memset(pCaps->szPname, 0, sizeof pCaps->szPname);
  std::strncpy(pCaps->szPname, szName, MAXPNAMELEN - 1);
  return MMSYSERR_NOERROR;
}

inline MMRESULT CheckMidiHeaderToQueue(const MIDIHDR* pHdr) {
  if (pHdr == nullptr || pHdr->lpData == nullptr || pHdr->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  const std::uint32_t flags = pHdr->dwFlags.load();
  if ((flags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  return MMSYSERR_NOERROR;
}

class MidiServices {
 public:
  virtual ~MidiServices() = default;

  virtual std::uint32_t OutGetNumDevs() = 0;
  virtual std::uint32_t InGetNumDevs() = 0;
  virtual MMRESULT OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) = 0;
  virtual MMRESULT InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) = 0;

  // Output, with a completion notification function (CALLBACK_FUNCTION) or without (pCallback
  // nullptr, CALLBACK_NULL: the caller reads MHDR_DONE). uDeviceId may be -1 cast to unsigned; a
  // backend refuses numbers it does not have. Every override repeats these defaults.
  virtual MMRESULT OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback = nullptr,
                           std::uintptr_t dwInstance = 0) = 0;
  virtual MMRESULT OutClose(HMIDIOUT hMidiOut) = 0;
  virtual MMRESULT OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  virtual MMRESULT OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  // Queues one complete System Exclusive message; MHDR_DONE is set (and MOM_DONE notified) once
  // every byte has gone out, from the service's own thread or, by a service that may send on the
  // caller's thread, before this returns. Several threads may send on one handle; each message
  // goes whole.
  virtual MMRESULT OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  // Gives back every queued buffer marked MHDR_DONE, each notified (used when a port is torn down).
  virtual MMRESULT OutReset(HMIDIOUT hMidiOut) = 0;
  // True when every MHDR_DONE the service sets on an output header is followed by MOM_DONE to an
  // output opened with a completion function, so a sender may sleep until told. False (the
  // default) for a service that may set the flag untold (the Windows services): a sender then
  // also looks at the flag from time to time.
  virtual bool OutTellsEveryDone() const { return false; }

  // Input with a notification function (CALLBACK_FUNCTION).
  virtual MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                          std::uintptr_t dwInstance) = 0;
  virtual MMRESULT InClose(HMIDIIN hMidiIn) = 0;
  virtual MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  virtual MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  virtual MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) = 0;
  virtual MMRESULT InStart(HMIDIIN hMidiIn) = 0;
  virtual MMRESULT InStop(HMIDIIN hMidiIn) = 0;
  // Stops input and returns the pending buffer through the notification with MHDR_DONE set and
  // 0 bytes recorded; when it returns, no further notification for that buffer will come.
  virtual MMRESULT InReset(HMIDIIN hMidiIn) = 0;

  // For the report to support (report/SupportReport.h), never for matching: the MIDI system these
  // services speak to ("JACK", "ALSA sequencer", "WinMM", ...), and the name that system itself
  // gives device uDeviceId (a JACK port's "client:port", a sequencer port's client, port and
  // address) where it differs from the presented name of the capability record; empty where it
  // is the same or the number is not listed. Either may be called from any thread.
  virtual std::string SystemName() { return {}; }
  virtual std::string OutSystemPortName(std::uint32_t /*uDeviceId*/) { return {}; }
  virtual std::string InSystemPortName(std::uint32_t /*uDeviceId*/) { return {}; }
};
