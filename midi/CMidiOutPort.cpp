// The program's MIDI output port. A send waits for the platform's completion flag, bounded by the
// timing table's send limit: a platform that never completes a message (a vanished device, a
// stalled driver) makes the send fail instead of hanging the caller.
#include "midi/CMidiOutPort.h"

#include "midi/CMidiInPort.h"  // DEVICE_NAME_SIZE

#include <cstring>
#include <thread>

namespace {

constexpr std::uint32_t HEADER_SIZE = 64;  // the platform's header record size

}  // namespace

CMidiOutPort::CMidiOutPort(MidiServices& services, const TimingTable& timing)
    : m_services(services), m_timing(timing) {}

CMidiOutPort::~CMidiOutPort() { Close(); }

int CMidiOutPort::Open(std::int32_t nDeviceId) {
  {
    std::lock_guard lock(m_mutex);
    if (m_hMidiOut != nullptr && m_nDeviceId == nDeviceId) return 1;
  }
  Close();
  std::lock_guard lock(m_mutex);
  m_nDeviceId = nDeviceId;
  HMIDIOUT hMidiOut = nullptr;
  if (m_services.OutOpen(&hMidiOut, static_cast<std::uint32_t>(nDeviceId)) != MMSYSERR_NOERROR) return 0;
  m_hMidiOut = hMidiOut;
  return 1;
}

int CMidiOutPort::Close() {
  std::unique_lock lock(m_mutex);
  if (m_hMidiOut == nullptr) return 0;
  // Sends under way are given back by resets (their headers live on the senders' stacks and must
  // be free of the platform before the handle goes). A sender that queued its message just after
  // a reset is caught by the next one. A platform gives back a reset message at once, so the
  // bound only guards against one that does not.
  const auto deadline = std::chrono::steady_clock::now() + m_timing.sendLimitBase;
  while (m_nInFlight > 0 && std::chrono::steady_clock::now() < deadline) {
    ++m_nResets;
    m_services.OutReset(m_hMidiOut);
    m_idle.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_nInFlight == 0; });
  }
  m_services.OutClose(m_hMidiOut);
  m_hMidiOut = nullptr;
  return 1;
}

int CMidiOutPort::SendLong(MIDIHDR* pHeader) {
  HMIDIOUT hMidiOut;
  std::uint32_t nResets;
  {
    std::lock_guard lock(m_mutex);
    if (m_hMidiOut == nullptr) return 0;
    hMidiOut = m_hMidiOut;
    nResets = m_nResets;
    ++m_nInFlight;
  }
  auto finish = [&](int nResult) {
    std::lock_guard lock(m_mutex);
    --m_nInFlight;
    // A message given back by a reset has not gone out.
    if (m_nResets != nResets) nResult = 0;
    m_idle.notify_all();
    return nResult;
  };

  if (m_services.OutPrepareHeader(hMidiOut, pHeader, HEADER_SIZE) != MMSYSERR_NOERROR) return finish(0);
  if (m_services.OutLongMsg(hMidiOut, pHeader, HEADER_SIZE) != MMSYSERR_NOERROR) {
    m_services.OutUnprepareHeader(hMidiOut, pHeader, HEADER_SIZE);
    return finish(0);
  }

  const auto deadline = std::chrono::steady_clock::now() + m_timing.SendLimit(pHeader->dwBufferLength);
  int nResult = 1;
  while ((pHeader->dwFlags.load() & MHDR_DONE) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Not completed in time: take the message back from the platform before the header (on
      // the caller's stack) goes away, and report the send as failed.
      nResult = 0;
      {
        std::lock_guard lock(m_mutex);
        ++m_nResets;
      }
      m_services.OutReset(hMidiOut);
      while ((pHeader->dwFlags.load() & MHDR_DONE) == 0) std::this_thread::sleep_for(m_timing.sendPoll);
      break;
    }
    std::this_thread::sleep_for(m_timing.sendPoll);
  }
  m_services.OutUnprepareHeader(hMidiOut, pHeader, HEADER_SIZE);
  return finish(nResult);
}

std::uint32_t CMidiOutPort::GetDeviceCount() const { return m_services.OutGetNumDevs(); }

void CMidiOutPort::GetDeviceName(std::uint32_t nDevice, char* szName) const {
  MIDIOUTCAPS caps;
  std::memset(szName, 0, DEVICE_NAME_SIZE);
  if (m_services.OutGetDevCaps(nDevice, &caps, sizeof caps) != MMSYSERR_NOERROR) return;
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  std::strncpy(szName, caps.szPname, DEVICE_NAME_SIZE - 1);
}

bool CMidiOutPort::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_hMidiOut != nullptr;
}
