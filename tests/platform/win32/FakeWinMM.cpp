#include "FakeWinMM.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/MidiServices.h"
#include "platform/win32/WinMMCalls.h"

namespace winmm {
struct Header {
  char* lpData = nullptr;
  std::uint32_t dwBufferLength = 0;
  std::uint32_t dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  std::uint32_t dwFlags = 0;
};
}  // namespace winmm

namespace {

struct State {
  std::recursive_mutex mutex;
  int nLiveHeaders = 0;
  const winmm::OutTarget* pOutTarget = nullptr;
  bool bOutOpen = false;
  bool bCompleteInCall = false;
  std::deque<winmm::Header*> outQueue;
  std::vector<std::vector<std::uint8_t>> sent;
  winmm::InProc pInProc = nullptr;
  std::uintptr_t dwInInstance = 0;
  bool bInOpen = false, bInStarted = false;
  std::deque<winmm::Header*> inQueue;
  bool bRemoved = false;
};
State g_State;
int g_nHandle = 0;  // the address serves as the one handle of each kind

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr std::uint32_t MIDIERR_NODEVICE_RESULT = 68;  // the system's answer for a removed device

void ReturnInput(winmm::Header* pHeader, std::uint32_t nRecorded) {
  pHeader->dwBytesRecorded = nRecorded;
  pHeader->dwFlags = (pHeader->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  g_State.pInProc(g_State.dwInInstance, MIM_LONGDATA, pHeader, reinterpret_cast<std::uintptr_t>(pHeader), 0);
}

}  // namespace

namespace fakewinmm {

void Reset() {
  Lock lock(g_State.mutex);
  g_State.pOutTarget = nullptr;
  g_State.bOutOpen = g_State.bInOpen = g_State.bInStarted = g_State.bCompleteInCall = g_State.bRemoved = false;
  g_State.outQueue.clear();
  g_State.inQueue.clear();
  g_State.sent.clear();
}
int LiveHeaders() {
  Lock lock(g_State.mutex);
  return g_State.nLiveHeaders;
}
int PendingOutputs() {
  Lock lock(g_State.mutex);
  return static_cast<int>(g_State.outQueue.size());
}
bool CompleteOneOutput() {
  Lock lock(g_State.mutex);
  if (g_State.outQueue.empty()) return false;
  winmm::Header* pHeader = g_State.outQueue.front();
  g_State.outQueue.pop_front();
  g_State.sent.emplace_back(pHeader->lpData, pHeader->lpData + pHeader->dwBufferLength);
  pHeader->dwFlags = (pHeader->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  g_State.pOutTarget->pDone(g_State.pOutTarget->dwInstance, pHeader->dwUser);
  return true;
}
void CompleteOutputsInCall(bool bInCall) {
  Lock lock(g_State.mutex);
  g_State.bCompleteInCall = bInCall;
}
std::vector<std::vector<std::uint8_t>> SentMessages() {
  Lock lock(g_State.mutex);
  return g_State.sent;
}
int QueuedInputs() {
  Lock lock(g_State.mutex);
  return static_cast<int>(g_State.inQueue.size());
}
void RemoveDevice() {
  Lock lock(g_State.mutex);
  g_State.bRemoved = true;
  if (g_State.bInOpen) g_State.pInProc(g_State.dwInInstance, MIM_CLOSE, nullptr, 0, 0);
}
bool Deliver(std::span<const std::uint8_t> bytes) {
  Lock lock(g_State.mutex);
  if (g_State.bRemoved || !g_State.bInStarted || g_State.inQueue.empty()) return false;
  winmm::Header* pHeader = g_State.inQueue.front();
  g_State.inQueue.pop_front();
  const auto n = std::min<std::size_t>(bytes.size(), pHeader->dwBufferLength);
  std::memcpy(pHeader->lpData, bytes.data(), n);
  ReturnInput(pHeader, static_cast<std::uint32_t>(n));
  return true;
}

}  // namespace fakewinmm

namespace winmm {

void HeaderDeleter::operator()(Header* pHeader) const {
  {
    Lock lock(g_State.mutex);
    --g_State.nLiveHeaders;
  }
  std::default_delete<Header>()(pHeader);
}

HeaderPtr NewHeader(char* lpData, std::uint32_t dwBufferLength, std::uintptr_t dwUser) {
  HeaderPtr pHeader(std::make_unique<Header>().release());
  pHeader->lpData = lpData;
  pHeader->dwBufferLength = dwBufferLength;
  pHeader->dwUser = dwUser;
  Lock lock(g_State.mutex);
  ++g_State.nLiveHeaders;
  return pHeader;
}
std::uint32_t HeaderFlags(const Header* pHeader) { return pHeader->dwFlags; }
std::uint32_t HeaderBytesRecorded(const Header* pHeader) { return pHeader->dwBytesRecorded; }
std::uintptr_t HeaderUser(const Header* pHeader) { return pHeader->dwUser; }
const char* HeaderData(const Header* pHeader) { return pHeader->lpData; }
std::uint32_t HeaderBufferLength(const Header* pHeader) { return pHeader->dwBufferLength; }
void ClearBytesRecorded(Header* pHeader) { pHeader->dwBytesRecorded = 0; }

std::uint32_t OutGetNumDevs() { return 1; }
std::uint32_t InGetNumDevs() { return 1; }
std::uint32_t OutGetName(std::uint32_t uDeviceId, char (&szName)[32]) {
  if (uDeviceId != 0) return MMSYSERR_BADDEVICEID;
  std::strcpy(szName, "Fake Out");
  return MMSYSERR_NOERROR;
}
std::uint32_t InGetName(std::uint32_t uDeviceId, char (&szName)[32]) {
  if (uDeviceId != 0) return MMSYSERR_BADDEVICEID;
  std::strcpy(szName, "Fake In");
  return MMSYSERR_NOERROR;
}

std::uint32_t OutOpen(Handle* phOut, std::uint32_t uDeviceId, const OutTarget* pTarget) {
  Lock lock(g_State.mutex);
  if (uDeviceId != 0) return MMSYSERR_BADDEVICEID;
  if (g_State.bOutOpen) return MMSYSERR_ALLOCATED;
  g_State.bOutOpen = true;
  g_State.pOutTarget = pTarget;
  *phOut = &g_nHandle;
  return MMSYSERR_NOERROR;
}
std::uint32_t OutClose(Handle) {
  Lock lock(g_State.mutex);
  if (!g_State.outQueue.empty()) return MIDIERR_STILLPLAYING;
  g_State.bOutOpen = false;
  return MMSYSERR_NOERROR;
}
std::uint32_t OutPrepareHeader(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  pHeader->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
std::uint32_t OutUnprepareHeader(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  if (pHeader->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pHeader->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
std::uint32_t OutLongMsg(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  if (!(pHeader->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (g_State.bRemoved) return MIDIERR_NODEVICE_RESULT;
  pHeader->dwFlags = (pHeader->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
  g_State.outQueue.push_back(pHeader);
  if (g_State.bCompleteInCall) fakewinmm::CompleteOneOutput();
  return MMSYSERR_NOERROR;
}
std::uint32_t OutReset(Handle) {
  Lock lock(g_State.mutex);
  while (!g_State.outQueue.empty()) {
    winmm::Header* pHeader = g_State.outQueue.front();
    g_State.outQueue.pop_front();
    pHeader->dwFlags = (pHeader->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    g_State.pOutTarget->pDone(g_State.pOutTarget->dwInstance, pHeader->dwUser);
  }
  return MMSYSERR_NOERROR;
}

std::uint32_t InOpen(Handle* phIn, std::uint32_t uDeviceId, InProc pProc, std::uintptr_t dwInstance) {
  Lock lock(g_State.mutex);
  if (uDeviceId != 0) return MMSYSERR_BADDEVICEID;
  if (g_State.bInOpen) return MMSYSERR_ALLOCATED;
  g_State.bInOpen = true;
  g_State.pInProc = pProc;
  g_State.dwInInstance = dwInstance;
  *phIn = &g_nHandle;
  return MMSYSERR_NOERROR;
}
std::uint32_t InClose(Handle) {
  Lock lock(g_State.mutex);
  if (!g_State.inQueue.empty()) return MIDIERR_STILLPLAYING;
  g_State.bInOpen = g_State.bInStarted = false;
  return MMSYSERR_NOERROR;
}
std::uint32_t InPrepareHeader(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  pHeader->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
std::uint32_t InUnprepareHeader(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  if (pHeader->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pHeader->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
std::uint32_t InAddBuffer(Handle, Header* pHeader) {
  Lock lock(g_State.mutex);
  if (!(pHeader->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (pHeader->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  pHeader->dwFlags = (pHeader->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
  g_State.inQueue.push_back(pHeader);
  return MMSYSERR_NOERROR;
}
std::uint32_t InStart(Handle) {
  Lock lock(g_State.mutex);
  g_State.bInStarted = true;
  return MMSYSERR_NOERROR;
}
std::uint32_t InStop(Handle) {
  Lock lock(g_State.mutex);
  g_State.bInStarted = false;
  return MMSYSERR_NOERROR;
}
std::uint32_t InReset(Handle) {
  Lock lock(g_State.mutex);
  while (!g_State.inQueue.empty()) {
    winmm::Header* pHeader = g_State.inQueue.front();
    g_State.inQueue.pop_front();
    ReturnInput(pHeader, 0);
  }
  return MMSYSERR_NOERROR;
}

}  // namespace winmm
