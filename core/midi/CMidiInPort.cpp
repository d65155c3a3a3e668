// The program's MIDI input port: one 8192-byte buffer cycling between the platform and
// InputCallback, and the receive queue the receive thread drains with Peek and Pop.
#include "midi/CMidiInPort.h"

#include "midi/ScanDevices.h"

#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t HEADER_SIZE = 64;  // the platform's header record size

}  // namespace

CMidiInPort::CMidiInPort(MidiServices& services)
    : m_pCount(std::make_unique<CSemaphore>(0, RECEIVE_COUNT_MAXIMUM)),
      m_pLock(std::make_unique<CSemaphore>(1, 1)),
      m_services(services) {}

CMidiInPort::~CMidiInPort() {
  Close();
  while (m_pHead != nullptr) Pop();
}

int CMidiInPort::Open() {
  if (m_bOpen == 1) return 1;

  m_pHeader.reset(new (std::nothrow) MIDIHDR{});
  m_pBuffer.reset(new (std::nothrow) char[MIDI_IN_BUFFER_SIZE]());
  if (!m_pHeader || !m_pBuffer) {
    m_pHeader.reset();
    m_pBuffer.reset();
    return 0;
  }
  m_pHeader->lpData = m_pBuffer.get();
  m_pHeader->dwBufferLength = MIDI_IN_BUFFER_SIZE;
  // A device opened afresh is there until its backend says otherwise.
  m_bDeviceGone = false;

  bool bOpened = false;
  bool bPrepared = false;
  bool bOk = m_services.InOpen(&m_hMidiIn, static_cast<std::uint32_t>(m_nDeviceId), &CMidiInPort::InputCallback,
                               reinterpret_cast<std::uintptr_t>(this)) == MMSYSERR_NOERROR;
  bOpened = bOk;
  bOk = bOk && m_services.InReset(m_hMidiIn) == MMSYSERR_NOERROR;
  bOk = bOk && m_services.InPrepareHeader(m_hMidiIn, m_pHeader.get(), HEADER_SIZE) == MMSYSERR_NOERROR;
  bPrepared = bOk;
  bOk = bOk && m_services.InAddBuffer(m_hMidiIn, m_pHeader.get(), HEADER_SIZE) == MMSYSERR_NOERROR;
  bOk = bOk && m_services.InStart(m_hMidiIn) == MMSYSERR_NOERROR;
  if (bOk) {
    m_bOpen = 1;
    return 1;
  }

  if (bOpened) {
    m_services.InReset(m_hMidiIn);
    if (bPrepared) m_services.InUnprepareHeader(m_hMidiIn, m_pHeader.get(), HEADER_SIZE);
    m_services.InClose(m_hMidiIn);
  }
  m_hMidiIn = nullptr;
  m_pHeader.reset();
  m_pBuffer.reset();
  return 0;
}

void CMidiInPort::Close() {
  if (m_bOpen == 0) return;
  m_bClosing = true;
  bool bOk = m_services.InStop(m_hMidiIn) == MMSYSERR_NOERROR;
  bOk = bOk && m_services.InReset(m_hMidiIn) == MMSYSERR_NOERROR;
  bOk = bOk && m_services.InUnprepareHeader(m_hMidiIn, m_pHeader.get(), HEADER_SIZE) == MMSYSERR_NOERROR;
  bOk = bOk && m_services.InClose(m_hMidiIn) == MMSYSERR_NOERROR;
  m_bOpen = 0;
  m_bClosing = false;
  if (bOk) {
    m_pHeader.reset();
    m_pBuffer.reset();
    m_hMidiIn = nullptr;
  } else {
    // The platform may still hold the buffer: it must outlive any use the platform makes of it,
    // so it is kept (and freed with the port, or replaced by the next Open's own).
    m_retired.push_back({std::move(m_pHeader), std::move(m_pBuffer)});
    m_hMidiIn = nullptr;
  }
}

ReceivedMessage* CMidiInPort::Peek() {
  m_pCount->Wait(WAIT_FOREVER);
  if (m_pHead == nullptr) return nullptr;
  m_pLock->Wait(WAIT_FOREVER);
  return m_pHead;
}

void CMidiInPort::Pop() {
  if (m_pHead == nullptr) return;
  std::unique_ptr<ReceivedMessage> pOldest(m_pHead);
  m_pHead = pOldest->m_pNext;
  pOldest.reset();
  m_pLock->Release();
  RestoreLostCounts();
}

void CMidiInPort::WakeConsumer() {
  // At the maximum the unit is owed like a message's, so the wake-up is never lost.
  if (!m_pCount->Release()) ++m_nLostCounts;
}

void CMidiInPort::RestoreLostCounts() {
  // A count unit that could not be released at the maximum is owed to the consumer; it is paid
  // back as soon as the consumer has made room, so Peek never lags behind the queue.
  std::int32_t nOwed = m_nLostCounts.load();
  while (nOwed > 0) {
    if (!m_pCount->Release()) return;
    nOwed = --m_nLostCounts;
  }
}

std::uint32_t CMidiInPort::GetDeviceCount() const { return m_services.InGetNumDevs(); }

void CMidiInPort::GetDeviceName(std::uint32_t nDevice, char* szName) const {
  const std::string name = DevicePortName(m_services, true, nDevice);
  std::memset(szName, 0, DEVICE_NAME_SIZE);
  name.copy(szName, DEVICE_NAME_SIZE - 1);
}

void CMidiInPort::InputCallback(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                                std::uintptr_t /*dwParam2*/) {
  auto* pPort = reinterpret_cast<CMidiInPort*>(dwInstance);
  auto* pHeader = reinterpret_cast<MIDIHDR*>(dwParam1);

  if (wMsg == MIM_CLOSE) {
    // The device's port went away: whoever waits for an answer through this port is told at
    // once, rather than waiting out a time limit for an answer that can't come.
    if (pPort->m_bClosing.load() || pPort->m_bDeviceGone.exchange(true)) return;
    if (pPort->m_onDeviceGone) pPort->m_onDeviceGone();
    return;
  }
  if (wMsg == MIM_LONGERROR) {
    // An invalid or incomplete message: nothing is queued, but the buffer goes back to the
    // platform, or the port would receive nothing further until it is reopened.
    if (pHeader != nullptr && (pHeader->dwFlags & MHDR_DONE) != 0 && pHeader->dwBytesRecorded != 0) {
      pPort->m_services.InPrepareHeader(hMidiIn, pHeader, HEADER_SIZE);
      pPort->m_services.InAddBuffer(hMidiIn, pHeader, HEADER_SIZE);
    }
    return;
  }
  if (wMsg != MIM_LONGDATA || pHeader == nullptr) return;
  if ((pHeader->dwFlags & MHDR_DONE) == 0 || pHeader->dwBytesRecorded == 0) return;

  const std::uint32_t nLength = pHeader->dwBytesRecorded < MIDI_IN_BUFFER_SIZE ? pHeader->dwBytesRecorded
                                                                               : MIDI_IN_BUFFER_SIZE;
  auto pMessage = std::make_unique<ReceivedMessage>();
  pMessage->m_pData = std::make_unique<std::uint8_t[]>(nLength);
  std::memcpy(pMessage->m_pData.get(), pHeader->lpData, nLength);
  pMessage->m_nLength = nLength;

  pPort->m_pLock->Wait(WAIT_FOREVER);
  ReceivedMessage** ppTail = &pPort->m_pHead;
  while (*ppTail != nullptr) ppTail = &(*ppTail)->m_pNext;
  *ppTail = pMessage.release();
  pPort->m_pLock->Release();

  if (!pPort->m_pCount->Release()) ++pPort->m_nLostCounts;

  pPort->m_services.InPrepareHeader(hMidiIn, pHeader, HEADER_SIZE);
  pPort->m_services.InAddBuffer(hMidiIn, pHeader, HEADER_SIZE);
}
