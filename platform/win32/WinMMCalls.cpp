#include "platform/win32/WinMMCalls.h"

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/win32/NotificationTargets.h"

namespace winmm {

struct Header {
  MIDIHDR hdr{};
};

namespace {

// The out procedure's instance data is the caller's OutTarget.
void CALLBACK OutProc(HMIDIOUT, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (wMsg != MOM_DONE || dwInstance == 0 || dwParam1 == 0) return;
  const auto* pTarget = reinterpret_cast<const OutTarget*>(dwInstance);
  pTarget->pDone(pTarget->dwInstance, reinterpret_cast<MIDIHDR*>(dwParam1)->dwUser);
}

struct InTarget {
  InProc pProc = nullptr;
  std::uintptr_t dwInstance = 0;
};
CNotificationTargets<InTarget> g_InTargets;
constexpr auto CLOSE_WAIT = std::chrono::seconds(5);

void CALLBACK InCallback(HMIDIIN, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
  Header* pHeader = nullptr;
  if ((wMsg == MIM_LONGDATA || wMsg == MIM_LONGERROR) && dwParam1 != 0) {
    // The real header is the first member of a Header.
    pHeader = reinterpret_cast<Header*>(reinterpret_cast<MIDIHDR*>(dwParam1));
  }
  g_InTargets.Call(dwInstance,
                   [&](const InTarget& target) { target.pProc(target.dwInstance, wMsg, pHeader, dwParam1, dwParam2); });
}

// An open input: the system's handle and the number of its notifications' target.
struct InHandle {
  HMIDIIN hIn = nullptr;
  std::uintptr_t nTarget = 0;
};

}  // namespace

static_assert(offsetof(Header, hdr) == 0);

void HeaderDeleter::operator()(Header* pHeader) const { std::default_delete<Header>()(pHeader); }

HeaderPtr NewHeader(char* lpData, std::uint32_t dwBufferLength, std::uintptr_t dwUser) {
  HeaderPtr pHeader(std::make_unique<Header>().release());
  pHeader->hdr.lpData = lpData;
  pHeader->hdr.dwBufferLength = dwBufferLength;
  pHeader->hdr.dwFlags = 0;
  pHeader->hdr.dwUser = dwUser;
  return pHeader;
}
std::uint32_t HeaderFlags(const Header* pHeader) { return pHeader->hdr.dwFlags; }
std::uint32_t HeaderBytesRecorded(const Header* pHeader) { return pHeader->hdr.dwBytesRecorded; }
std::uintptr_t HeaderUser(const Header* pHeader) { return pHeader->hdr.dwUser; }
const char* HeaderData(const Header* pHeader) { return pHeader->hdr.lpData; }
std::uint32_t HeaderBufferLength(const Header* pHeader) { return pHeader->hdr.dwBufferLength; }
void ClearBytesRecorded(Header* pHeader) { pHeader->hdr.dwBytesRecorded = 0; }

std::uint32_t OutGetNumDevs() { return ::midiOutGetNumDevs(); }
std::uint32_t InGetNumDevs() { return ::midiInGetNumDevs(); }

std::uint32_t OutGetName(std::uint32_t uDeviceId, char (&szName)[32]) {
  MIDIOUTCAPSA caps{};
  const MMRESULT r = ::midiOutGetDevCapsA(uDeviceId, &caps, sizeof caps);
  if (r == MMSYSERR_NOERROR) {
    static_assert(sizeof caps.szPname == sizeof szName);
    std::memcpy(szName, caps.szPname, sizeof szName);
    szName[sizeof szName - 1] = '\0';
  }
  return r;
}

std::uint32_t InGetName(std::uint32_t uDeviceId, char (&szName)[32]) {
  MIDIINCAPSA caps{};
  const MMRESULT r = ::midiInGetDevCapsA(uDeviceId, &caps, sizeof caps);
  if (r == MMSYSERR_NOERROR) {
    static_assert(sizeof caps.szPname == sizeof szName);
    std::memcpy(szName, caps.szPname, sizeof szName);
    szName[sizeof szName - 1] = '\0';
  }
  return r;
}

std::uint32_t OutOpen(Handle* phOut, std::uint32_t uDeviceId, const OutTarget* pTarget) {
  HMIDIOUT hOut = nullptr;
  const MMRESULT r = ::midiOutOpen(&hOut, uDeviceId, reinterpret_cast<DWORD_PTR>(&OutProc),
                                   reinterpret_cast<DWORD_PTR>(pTarget), CALLBACK_FUNCTION);
  *phOut = r == MMSYSERR_NOERROR ? hOut : nullptr;
  return r;
}
std::uint32_t OutClose(Handle hOut) { return ::midiOutClose(static_cast<HMIDIOUT>(hOut)); }
std::uint32_t OutPrepareHeader(Handle hOut, Header* pHeader) {
  return ::midiOutPrepareHeader(static_cast<HMIDIOUT>(hOut), &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t OutUnprepareHeader(Handle hOut, Header* pHeader) {
  return ::midiOutUnprepareHeader(static_cast<HMIDIOUT>(hOut), &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t OutLongMsg(Handle hOut, Header* pHeader) {
  return ::midiOutLongMsg(static_cast<HMIDIOUT>(hOut), &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t OutReset(Handle hOut) { return ::midiOutReset(static_cast<HMIDIOUT>(hOut)); }

std::uint32_t InOpen(Handle* phIn, std::uint32_t uDeviceId, InProc pProc, std::uintptr_t dwInstance) {
  auto pHandle = std::make_unique<InHandle>();
  pHandle->nTarget = g_InTargets.Add({pProc, dwInstance});
  const MMRESULT r = ::midiInOpen(&pHandle->hIn, uDeviceId, reinterpret_cast<DWORD_PTR>(&InCallback), pHandle->nTarget,
                                  CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    g_InTargets.Close(pHandle->nTarget, CLOSE_WAIT);
    *phIn = nullptr;
    return r;
  }
  *phIn = pHandle.release();  // owned by the handle until InClose
  return r;
}
std::uint32_t InClose(Handle hIn) {
  auto* pHandle = static_cast<InHandle*>(hIn);
  const MMRESULT r = ::midiInClose(pHandle->hIn);
  if (r != MMSYSERR_NOERROR) return r;
  // A notification under way ends before InClose returns (it only copies and queues).
  g_InTargets.Close(pHandle->nTarget, CLOSE_WAIT);
  std::unique_ptr<InHandle>{pHandle};
  return r;
}
std::uint32_t InPrepareHeader(Handle hIn, Header* pHeader) {
  return ::midiInPrepareHeader(static_cast<InHandle*>(hIn)->hIn, &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t InUnprepareHeader(Handle hIn, Header* pHeader) {
  return ::midiInUnprepareHeader(static_cast<InHandle*>(hIn)->hIn, &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t InAddBuffer(Handle hIn, Header* pHeader) {
  return ::midiInAddBuffer(static_cast<InHandle*>(hIn)->hIn, &pHeader->hdr, sizeof(MIDIHDR));
}
std::uint32_t InStart(Handle hIn) { return ::midiInStart(static_cast<InHandle*>(hIn)->hIn); }
std::uint32_t InStop(Handle hIn) { return ::midiInStop(static_cast<InHandle*>(hIn)->hIn); }
std::uint32_t InReset(Handle hIn) { return ::midiInReset(static_cast<InHandle*>(hIn)->hIn); }

}  // namespace winmm
