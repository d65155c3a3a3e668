// The MIDI services of the web page: the browser's Web MIDI ports (navigator.requestMIDIAccess with
// SysEx, granted by the page before the program starts), behind the same WinMM-shaped interface
// as every other backend.
//
// Web MIDI exists only on the browser's main thread, so every port operation is proxied there
// (the calling thread waits until the page has done it). Input arrives there as whole messages;
// the page copies each into the program and this backend's input thread (one per open input)
// hands it on through the shared input queue, so the notification runs on a thread of the
// backend's own as the interface promises. A port that goes away ("disconnected") reaches the open
// input as MIM_CLOSE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/midi-common/MidiHeaderBook.h"
#include "platform/midi-common/MidiInputQueue.h"

class CWebMidiServices final : public MidiServices {
 public:
  CWebMidiServices();
  ~CWebMidiServices() override;

  std::uint32_t OutGetNumDevs() override;
  std::uint32_t InGetNumDevs() override;
  MMRESULT OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) override;
  MMRESULT InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) override;

  MMRESULT OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback = nullptr,
                   std::uintptr_t dwInstance = 0) override;
  MMRESULT OutClose(HMIDIOUT hMidiOut) override;
  MMRESULT OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutReset(HMIDIOUT hMidiOut) override;

  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback, std::uintptr_t dwInstance) override;
  MMRESULT InClose(HMIDIIN hMidiIn) override;
  MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InStart(HMIDIIN hMidiIn) override;
  MMRESULT InStop(HMIDIIN hMidiIn) override;
  MMRESULT InReset(HMIDIIN hMidiIn) override;
  std::string SystemName() override;

  // The page's calls (browser main thread): a whole message arrived on input nHandle; the input
  // port of nHandle went away. Both only copy and queue.
  void Arrived(int nHandle, const std::uint8_t* pData, std::size_t nLength);
  void Gone(int nHandle);

 private:
  struct Port {
    std::string id, name;
  };
  struct InDevice {
    int nHandle = 0;
    MidiInProc pCallback = nullptr;
    std::uintptr_t dwInstance = 0;
    std::unique_ptr<CMidiInputQueue> pQueue;
    // Guarded by m_mutex of the services.
    std::deque<std::vector<std::uint8_t>> arrived;
    bool bWake = false, bGone = false, bQuit = false;
    std::condition_variable changed;
    std::thread inputThread;
  };
  struct OutDevice {
    int nHandle = 0;
    MidiOutNotice notice;  // told of every header handed back
  };

  void RefreshLocked();
  void ReadOnceLocked();
  InDevice* FindIn(HMIDIIN hMidiIn);
  OutDevice* FindOut(HMIDIOUT hMidiOut);
  void InputThreadProc(InDevice* pDevice);

  // Two locks, because the page's calls (Arrived, Gone) take one on the browser's main thread: a
  // thread that holds m_mutex must never wait for the page (a proxied call), or both would wait
  // for each other. m_listMutex, which the page never takes, covers the proxied list reading and
  // the opening of ports.
  std::mutex m_listMutex;  // the port lists
  std::vector<Port> m_outPorts, m_inPorts;
  std::mutex m_mutex;  // the open devices and their input state
  std::map<int, std::unique_ptr<InDevice>> m_inDevices;
  std::map<int, std::unique_ptr<OutDevice>> m_outDevices;
  std::atomic<int> m_nNextHandle{1};
};

// The page's calls into the backend (exported to JavaScript).
extern "C" {
void WebMidi_InputArrived(int nHandle, const std::uint8_t* pData, int nLength);
void WebMidi_InputGone(int nHandle);
}
