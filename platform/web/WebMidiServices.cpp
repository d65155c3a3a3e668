#include "platform/web/WebMidiServices.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

#include "platform/midi-common/BrowserPortNames.h"
#include "platform/midi-common/MidiHeaderBook.h"

namespace {

CWebMidiServices* g_pWebMidi = nullptr;  // the one instance the page's calls reach

HMIDIIN InHandle(int n) { return reinterpret_cast<HMIDIIN>(static_cast<std::uintptr_t>(n)); }
HMIDIOUT OutHandle(int n) { return reinterpret_cast<HMIDIOUT>(static_cast<std::uintptr_t>(n)); }
int HandleNumber(const void* h) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(h)); }

// Splits the page's port list: one record per port, separated by RS (0x1E); in each, separated by
// US (0x1F), "i" or "o", the browser's id, name and manufacturer.
std::vector<BrowserMidiPort> ParsePortList(const std::string& text) {
  std::vector<BrowserMidiPort> ports;
  std::size_t nStart = 0;
  while (nStart < text.size()) {
    std::size_t nEnd = text.find('\x1e', nStart);
    if (nEnd == std::string::npos) nEnd = text.size();
    std::vector<std::string> fields;
    std::size_t nField = nStart;
    for (;;) {
      const std::size_t nSep = text.find('\x1f', nField);
      if (nSep == std::string::npos || nSep > nEnd) {
        fields.push_back(text.substr(nField, nEnd - nField));
        break;
      }
      fields.push_back(text.substr(nField, nSep - nField));
      nField = nSep + 1;
    }
    if (fields.size() == 4) ports.push_back({fields[1], fields[2], fields[3], fields[0] == "i"});
    nStart = nEnd + 1;
  }
  return ports;
}

}  // namespace

CWebMidiServices::CWebMidiServices() {
  g_pWebMidi = this;
  // The page hands each message it receives to the program through this, on its own thread: a
  // copy in the program's memory for the duration of the call.
  MAIN_THREAD_EM_ASM({
    UpdaterPage.midiDeliver = function(nHandle, bytes) {
      var p = _malloc(bytes.length);
      if (!p) return;
      HEAPU8.set(bytes, p);
      _WebMidi_InputArrived(nHandle, p, bytes.length);
      _free(p);
    };
    UpdaterPage.midiGone = function(nHandle) { _WebMidi_InputGone(nHandle); };
  });
}

CWebMidiServices::~CWebMidiServices() {
  std::vector<int> inputs;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [n, p] : m_inDevices) inputs.push_back(n);
  }
  for (int n : inputs) InClose(InHandle(n));
  std::vector<int> outputs;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [n, p] : m_outDevices) outputs.push_back(n);
  }
  for (int n : outputs) OutClose(OutHandle(n));
  g_pWebMidi = nullptr;
}

void CWebMidiServices::RefreshLocked() {
  // A pointer in 32-bit WebAssembly fits the int the proxied call returns.
  char* szList = reinterpret_cast<char*>(
      static_cast<std::uintptr_t>(MAIN_THREAD_EM_ASM_INT({ return allocateUTF8(UpdaterPage.midiListPorts()); })));
  const std::string text = szList != nullptr ? szList : "";
  std::free(szList);
  std::vector<BrowserMidiPort> outs, ins;
  for (BrowserMidiPort& port : ParsePortList(text)) (port.bInput ? ins : outs).push_back(std::move(port));
  const auto present = [](const std::vector<BrowserMidiPort>& ports) {
    std::vector<Port> list;
    const std::vector<std::string> names = PresentBrowserPortNames(ports);
    for (std::size_t i = 0; i < ports.size(); ++i) list.push_back({ports[i].id, names[i]});
    return list;
  };
  m_outPorts = present(outs);
  m_inPorts = present(ins);
}

// Device numbers are those of the last count: a capability record or an open reads the lists
// only when none were read yet.
void CWebMidiServices::ReadOnceLocked() {
  if (m_outPorts.empty() && m_inPorts.empty()) RefreshLocked();
}

std::uint32_t CWebMidiServices::OutGetNumDevs() {
  std::lock_guard lock(m_listMutex);
  RefreshLocked();
  return static_cast<std::uint32_t>(m_outPorts.size());
}

std::uint32_t CWebMidiServices::InGetNumDevs() {
  std::lock_guard lock(m_listMutex);
  RefreshLocked();
  return static_cast<std::uint32_t>(m_inPorts.size());
}

std::string CWebMidiServices::SystemName() { return "Web MIDI"; }

MMRESULT CWebMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  std::lock_guard lock(m_listMutex);
  ReadOnceLocked();
  return FillMidiCapsFromList(m_outPorts, uDeviceId, pCaps, cbCaps);
}

MMRESULT CWebMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  std::lock_guard lock(m_listMutex);
  ReadOnceLocked();
  return FillMidiCapsFromList(m_inPorts, uDeviceId, pCaps, cbCaps);
}

CWebMidiServices::InDevice* CWebMidiServices::FindIn(HMIDIIN hMidiIn) {
  auto it = m_inDevices.find(HandleNumber(hMidiIn));
  return it == m_inDevices.end() ? nullptr : it->second.get();
}

CWebMidiServices::OutDevice* CWebMidiServices::FindOut(HMIDIOUT hMidiOut) {
  auto it = m_outDevices.find(HandleNumber(hMidiOut));
  return it == m_outDevices.end() ? nullptr : it->second.get();
}

MMRESULT CWebMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback,
                                   std::uintptr_t dwInstance) {
  if (phMidiOut == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard listLock(m_listMutex);
  ReadOnceLocked();
  if (uDeviceId >= m_outPorts.size()) return MMSYSERR_BADDEVICEID;
  const int nHandle = m_nNextHandle.fetch_add(1);
  const std::string& id = m_outPorts[uDeviceId].id;
  // 0: the port is gone; -1: it is there but could not be opened (another program holds it).
  const int nOpened = MAIN_THREAD_EM_ASM_INT({ return UpdaterPage.midiOpenOutput($0, UTF8ToString($1)); }, nHandle,
                                             id.c_str());
  if (nOpened == 0) return MMSYSERR_BADDEVICEID;
  if (nOpened < 0) return MMSYSERR_ALLOCATED;
  std::lock_guard lock(m_mutex);
  m_outDevices[nHandle] = std::make_unique<OutDevice>(
      OutDevice{nHandle, MidiOutNotice{OutHandle(nHandle), pCallback, dwInstance}});
  *phMidiOut = OutHandle(nHandle);
  return MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::OutClose(HMIDIOUT hMidiOut) {
  {
    std::lock_guard lock(m_mutex);
    if (FindOut(hMidiOut) == nullptr) return MMSYSERR_INVALHANDLE;
    m_outDevices.erase(HandleNumber(hMidiOut));
  }
  MAIN_THREAD_EM_ASM({ UpdaterPage.midiCloseOutput($0); }, HandleNumber(hMidiOut));
  return MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  return PrepareMidiHeaderOn(
      m_mutex, [&] { return FindOut(hMidiOut); }, pHdr, true);
}

MMRESULT CWebMidiServices::OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  return PrepareMidiHeaderOn(
      m_mutex, [&] { return FindOut(hMidiOut); }, pHdr, false);
}

MMRESULT CWebMidiServices::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  MidiOutNotice notice;
  {
    std::lock_guard lock(m_mutex);
    const OutDevice* pOut = FindOut(hMidiOut);
    if (pOut == nullptr) return MMSYSERR_INVALHANDLE;
    notice = pOut->notice;
    if (const MMRESULT r = CheckMidiHeaderToQueue(pHdr); r != MMSYSERR_NOERROR) return r;
    MarkMidiHeaderQueued(pHdr);
  }
  // Web MIDI's send() hands the message to the browser and returns: there is no completion and no
  // backpressure to wait for. The header is marked done once send() has taken the whole message
  // (it copies it), which is the nearest the page can see to "gone out". send() refuses a malformed
  // message at once (it throws): then nothing went and the header is given back unsent.
  // The page's calls are carried out one at a time, so messages of several threads never mix.
  const int nSent = MAIN_THREAD_EM_ASM_INT({ return UpdaterPage.midiSend($0, HEAPU8.slice($1, $1 + $2)); },
                                           HandleNumber(hMidiOut), pHdr->lpData, pHdr->dwBufferLength);
  if (nSent == 0) {
    pHdr->dwFlags.fetch_and(~MHDR_INQUEUE);
    return MMSYSERR_ERROR;
  }
  MarkMidiHeaderDone(pHdr, notice);
  return MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::OutReset(HMIDIOUT hMidiOut) {
  std::lock_guard lock(m_mutex);
  // Nothing is ever held: every message has gone to the browser before OutLongMsg returned.
  return FindOut(hMidiOut) == nullptr ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                  std::uintptr_t dwInstance) {
  if (phMidiIn == nullptr || pCallback == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard listLock(m_listMutex);
  ReadOnceLocked();
  if (uDeviceId >= m_inPorts.size()) return MMSYSERR_BADDEVICEID;
  auto pDevice = std::make_unique<InDevice>();
  InDevice* p = pDevice.get();
  p->nHandle = m_nNextHandle.fetch_add(1);
  p->pCallback = pCallback;
  p->dwInstance = dwInstance;
  p->pQueue = std::make_unique<CMidiInputQueue>(InHandle(p->nHandle), pCallback, dwInstance, [this, p] {
    {
      std::lock_guard wakeLock(m_mutex);
      p->bWake = true;
    }
    p->changed.notify_all();
  });
  const int nOpened = MAIN_THREAD_EM_ASM_INT({ return UpdaterPage.midiOpenInput($0, UTF8ToString($1)); }, p->nHandle,
                                             m_inPorts[uDeviceId].id.c_str());
  if (nOpened == 0) return MMSYSERR_BADDEVICEID;
  if (nOpened < 0) return MMSYSERR_ALLOCATED;
  std::lock_guard lock(m_mutex);
  p->inputThread = std::thread(&CWebMidiServices::InputThreadProc, this, p);
  m_inDevices[p->nHandle] = std::move(pDevice);
  *phMidiIn = InHandle(p->nHandle);
  return MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::InClose(HMIDIIN hMidiIn) {
  std::unique_ptr<InDevice> pDevice;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    if (p->pQueue->HasBuffers()) return MIDIERR_STILLPLAYING;
    pDevice = std::move(m_inDevices[p->nHandle]);
    m_inDevices.erase(p->nHandle);
    p->bQuit = true;
  }
  MAIN_THREAD_EM_ASM({ UpdaterPage.midiCloseInput($0); }, pDevice->nHandle);
  pDevice->changed.notify_all();
  pDevice->inputThread.join();
  return MMSYSERR_NOERROR;
}

MMRESULT CWebMidiServices::InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->PrepareHeader(pHdr);
}

MMRESULT CWebMidiServices::InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->UnprepareHeader(pHdr);
}

// The queue calls below run without the services' lock: the queue's wake-up takes it, and the
// notification (run by the input thread) may call InPrepareHeader and InAddBuffer. A handle stays
// valid until InClose, which the program calls only after these have returned.
MMRESULT CWebMidiServices::InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t /*cbHdr*/) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->AddBuffer(pHdr);
}

MMRESULT CWebMidiServices::InStart(HMIDIIN hMidiIn) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->Start();
}

MMRESULT CWebMidiServices::InStop(HMIDIIN hMidiIn) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->Stop();
}

MMRESULT CWebMidiServices::InReset(HMIDIIN hMidiIn) {
  CMidiInputQueue* pQueue = nullptr;
  {
    std::lock_guard lock(m_mutex);
    InDevice* p = FindIn(hMidiIn);
    if (p == nullptr) return MMSYSERR_INVALHANDLE;
    pQueue = p->pQueue.get();
  }
  return pQueue->Reset();
}

void CWebMidiServices::Arrived(int nHandle, const std::uint8_t* pData, std::size_t nLength) {
  InDevice* p = nullptr;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_inDevices.find(nHandle);
    if (it == m_inDevices.end()) return;
    p = it->second.get();
    // The browser delivers whole messages; only System Exclusive ones matter to the program.
    if (nLength == 0 || pData[0] != 0xF0) return;
    p->arrived.emplace_back(pData, pData + nLength);
  }
  p->changed.notify_all();
}

void CWebMidiServices::Gone(int nHandle) {
  InDevice* p = nullptr;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_inDevices.find(nHandle);
    if (it == m_inDevices.end()) return;
    p = it->second.get();
    p->bGone = true;
  }
  p->changed.notify_all();
}

void CWebMidiServices::InputThreadProc(InDevice* pDevice) {
  bool bCloseSent = false;
  std::unique_lock lock(m_mutex);
  for (;;) {
    pDevice->changed.wait(lock, [&] {
      return pDevice->bQuit || pDevice->bWake || !pDevice->arrived.empty() || (pDevice->bGone && !bCloseSent);
    });
    if (pDevice->bQuit) return;
    std::deque<std::vector<std::uint8_t>> arrived;
    arrived.swap(pDevice->arrived);
    pDevice->bWake = false;
    const bool bSendClose = pDevice->bGone && !bCloseSent;
    lock.unlock();
    for (const auto& message : arrived) pDevice->pQueue->Feed(message);
    pDevice->pQueue->Pump();
    if (bSendClose) {
      bCloseSent = true;
      pDevice->pCallback(InHandle(pDevice->nHandle), MIM_CLOSE, pDevice->dwInstance, 0, 0);
    }
    lock.lock();
  }
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebMidi_InputArrived(int nHandle, const std::uint8_t* pData, int nLength) {
  if (g_pWebMidi != nullptr && nLength > 0) g_pWebMidi->Arrived(nHandle, pData, static_cast<std::size_t>(nLength));
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebMidi_InputGone(int nHandle) {
  if (g_pWebMidi != nullptr) g_pWebMidi->Gone(nHandle);
}
