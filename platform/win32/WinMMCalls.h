// The Windows multimedia MIDI calls behind CWinMMMidiServices, in neutral types. Only
// WinMMCalls.cpp includes <mmsystem.h>: its MIDIHDR, HMIDIIN and HMIDIOUT share their names with the
// portable ones of platform/MidiServices.h, so the two never meet in one file. A real header
// (winmm::Header) is owned by the caller through the HeaderPtr of NewHeader and carries the caller's
// own header pointer in its dwUser.
#pragma once

#include <cstdint>
#include <memory>

namespace winmm {

struct Header;  // the real MIDIHDR
using Handle = void*;

// Called on MOM_DONE with the target's instance and the dwUser of the finished header.
using OutDoneProc = void (*)(std::uintptr_t dwInstance, std::uintptr_t dwHeaderUser);
// Where an output's completions go; it must outlive the open handle.
struct OutTarget {
  OutDoneProc pDone = nullptr;
  std::uintptr_t dwInstance = 0;
};
// Called for every input notification; pHeader is the real header for MIM_LONGDATA and
// MIM_LONGERROR, else nullptr (dwParam1 then carries the notification's first parameter).
using InProc = void (*)(std::uintptr_t dwInstance, std::uint32_t wMsg, Header* pHeader, std::uintptr_t dwParam1,
                        std::uintptr_t dwParam2);

struct HeaderDeleter {
  void operator()(Header* pHeader) const;
};
using HeaderPtr = std::unique_ptr<Header, HeaderDeleter>;

HeaderPtr NewHeader(char* lpData, std::uint32_t dwBufferLength, std::uintptr_t dwUser);
std::uint32_t HeaderFlags(const Header* pHeader);
std::uint32_t HeaderBytesRecorded(const Header* pHeader);
std::uintptr_t HeaderUser(const Header* pHeader);
const char* HeaderData(const Header* pHeader);
std::uint32_t HeaderBufferLength(const Header* pHeader);
// Clears the recorded count (before the header is queued for input again).
void ClearBytesRecorded(Header* pHeader);

std::uint32_t OutGetNumDevs();
std::uint32_t InGetNumDevs();
// szName receives the device's name, at most 31 characters and a terminator.
std::uint32_t OutGetName(std::uint32_t uDeviceId, char (&szName)[32]);
std::uint32_t InGetName(std::uint32_t uDeviceId, char (&szName)[32]);

std::uint32_t OutOpen(Handle* phOut, std::uint32_t uDeviceId, const OutTarget* pTarget);
std::uint32_t OutClose(Handle hOut);
std::uint32_t OutPrepareHeader(Handle hOut, Header* pHeader);
std::uint32_t OutUnprepareHeader(Handle hOut, Header* pHeader);
std::uint32_t OutLongMsg(Handle hOut, Header* pHeader);
std::uint32_t OutReset(Handle hOut);

std::uint32_t InOpen(Handle* phIn, std::uint32_t uDeviceId, InProc pProc, std::uintptr_t dwInstance);
// Once it has returned MMSYSERR_NOERROR, pProc is not called for this input any more.
std::uint32_t InClose(Handle hIn);
std::uint32_t InPrepareHeader(Handle hIn, Header* pHeader);
std::uint32_t InUnprepareHeader(Handle hIn, Header* pHeader);
std::uint32_t InAddBuffer(Handle hIn, Header* pHeader);
std::uint32_t InStart(Handle hIn);
std::uint32_t InStop(Handle hIn);
std::uint32_t InReset(Handle hIn);

}  // namespace winmm
