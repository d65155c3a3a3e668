// The program's MIDI output port. A send waits for the platform's completion, which the platform
// notifies (the output is opened with a completion function), bounded by the timing table's send
// limit: a platform that never completes a message (a vanished device, a
// stalled driver) makes the send fail instead of hanging the caller, also when it never gives the
// message back (the port's own copy is then set aside). After such a failure the port counts as
// stalled and further sends get only a short grace until one completes.
#include "midi/CMidiOutPort.h"

#include "midi/ScanDevices.h"

#include "midi/CMidiInPort.h"  // DEVICE_NAME_SIZE

#include <algorithm>
#include <cstring>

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
  if (m_services.OutOpen(&hMidiOut, static_cast<std::uint32_t>(nDeviceId), &OutputDoneProc,
                         reinterpret_cast<std::uintptr_t>(this)) != MMSYSERR_NOERROR)
    return 0;
  m_hMidiOut = hMidiOut;
  return 1;
}

int CMidiOutPort::Close() {
  std::unique_lock lock(m_mutex);
  if (m_hMidiOut == nullptr) return 0;
  // Sends under way are called back by resets; each sender then ends within the send grace (its
  // message given back, or set aside if the platform keeps it), and the handle goes only after
  // they have, since they still use it. A sender that queued its message just after a reset is
  // caught by the next one. The bound only guards against a sender that does not end.
  const auto deadline = std::chrono::steady_clock::now() + m_timing.sendLimitBase + m_timing.sendGrace;
  while (m_nInFlight > 0 && std::chrono::steady_clock::now() < deadline) {
    ++m_nResets;
    WakeSenders();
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
  bool bStalled;
  {
    std::lock_guard lock(m_mutex);
    if (m_hMidiOut == nullptr) return 0;
    hMidiOut = m_hMidiOut;
    nResets = m_nResets;
    bStalled = m_bStalled;
    ++m_nInFlight;
  }
  const std::uint32_t nLength = pHeader->dwBufferLength;
  std::unique_ptr<SendRecord> record;
  {
    std::lock_guard lock(m_mutex);
    record = TakeRecord(nLength);
  }
  if (nLength != 0) std::memcpy(record->data.data(), pHeader->lpData, nLength);
  MIDIHDR* pOwn = &record->header;
  // The caller sees the flags of the platform's copy once it is back (or none if it never is).
  auto report = [&] { pHeader->dwFlags = pOwn->dwFlags.load(); };

  if (m_services.OutPrepareHeader(hMidiOut, pOwn, HEADER_SIZE) != MMSYSERR_NOERROR) {
    KeepRecord(std::move(record));
    return Finish(nResets, 0, false);
  }
  if (m_services.OutLongMsg(hMidiOut, pOwn, HEADER_SIZE) != MMSYSERR_NOERROR) {
    m_services.OutUnprepareHeader(hMidiOut, pOwn, HEADER_SIZE);
    report();
    KeepRecord(std::move(record));
    return Finish(nResets, 0, false);
  }

  // On a port whose output has stalled, a send gets only the time its bytes need on a slow link
  // and a short grace: the device is not reading, and each attempt must not cost the whole limit
  // again, but a device behind a slow link must still get its block. A reset by Close ends the
  // wait at once.
  const auto limit = bStalled ? m_timing.StalledSendLimit(nLength) : m_timing.SendLimit(nLength);
  if (WaitDone(pOwn, std::chrono::steady_clock::now() + limit, true, nResets)) {
    m_services.OutUnprepareHeader(hMidiOut, pOwn, HEADER_SIZE);
    report();
    KeepRecord(std::move(record));
    return Finish(nResets, 1, true);
  }

  // Not completed in time: the output has stalled. Take the message back from the platform and
  // report the send as failed. A platform that does not give it back within the grace keeps the
  // record, which is set aside rather than freed.
  if (m_nResets.load() == nResets) {
    {
      std::lock_guard lock(m_mutex);
      m_bStalled = true;
      ++m_nResets;
    }
    WakeSenders();
    m_services.OutReset(hMidiOut);
  }
  if (WaitDone(pOwn, std::chrono::steady_clock::now() + m_timing.sendGrace, false, nResets)) {
    m_services.OutUnprepareHeader(hMidiOut, pOwn, HEADER_SIZE);
    report();
    KeepRecord(std::move(record));
  } else {
    std::lock_guard lock(m_mutex);
    m_setAside.push_back(std::move(record));
  }
  return Finish(nResets, 0, false);
}

int CMidiOutPort::Finish(std::uint32_t nResets, int nResult, bool bCompleted) {
  std::lock_guard lock(m_mutex);
  --m_nInFlight;
  // A message given back by a reset has not gone out.
  if (m_nResets != nResets) nResult = 0;
  if (bCompleted && nResult == 1) m_bStalled = false;
  m_idle.notify_all();
  return nResult;
}

std::unique_ptr<CMidiOutPort::SendRecord> CMidiOutPort::TakeRecord(std::uint32_t nLength) {
  const std::size_t nRoom = nLength == 0 ? 1 : nLength;
  // A spare that holds the message already, else the largest one (it grows once).
  auto best = m_spare.end();
  for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
    if (best == m_spare.end() ||
        ((*best)->data.capacity() < nRoom && (*it)->data.capacity() > (*best)->data.capacity()))
      best = it;
  std::unique_ptr<SendRecord> record;
  if (best == m_spare.end()) {
    record = std::make_unique<SendRecord>();
  } else {
    record = std::move(*best);
    m_spare.erase(best);
  }
  record->data.resize(nRoom);
  MIDIHDR& header = record->header;
  header.lpData = record->data.data();
  header.dwBufferLength = nLength;
  header.dwBytesRecorded = 0;
  header.dwUser = 0;
  header.dwFlags = 0;
  header.lpNext = nullptr;
  header.reserved = 0;
  header.dwOffset = 0;
  std::fill(std::begin(header.dwReserved), std::end(header.dwReserved), 0);
  return record;
}

void CMidiOutPort::KeepRecord(std::unique_ptr<SendRecord> record) {
  std::lock_guard lock(m_mutex);
  m_spare.push_back(std::move(record));
}

bool CMidiOutPort::WaitDone(const MIDIHDR* pOwn, std::chrono::steady_clock::time_point deadline, bool bEndOnReset,
                            std::uint32_t nResets) {
  auto ended = [&] { return (pOwn->dwFlags.load() & MHDR_DONE) != 0 || (bEndOnReset && m_nResets.load() != nResets); };
  // The notification wakes the wait. A platform that may set the flag without telling gets a look
  // at the flag every sendPoll as well.
  const bool bTold = m_services.OutTellsEveryDone();
  for (;;) {
    const std::uint32_t nSeen = m_done.Count();
    const auto now = std::chrono::steady_clock::now();
    if (ended() || now >= deadline) break;
    m_done.WaitSince(nSeen, bTold ? deadline : std::min(deadline, now + m_timing.sendPoll));
  }
  return (pOwn->dwFlags.load() & MHDR_DONE) != 0;
}

void CMidiOutPort::WakeSenders() {
  // A waiter took the signal's count before it tested the change: it either saw the change or
  // wakes now.
  m_done.Signal();
}

void CMidiOutPort::OutputDoneProc(HMIDIOUT, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t,
                                  std::uintptr_t) {
  if (wMsg == MOM_DONE) reinterpret_cast<CMidiOutPort*>(dwInstance)->WakeSenders();
}

std::uint32_t CMidiOutPort::GetDeviceCount() const { return m_services.OutGetNumDevs(); }

void CMidiOutPort::GetDeviceName(std::uint32_t nDevice, char* szName) const {
  const std::string name = DevicePortName(m_services, false, nDevice);
  std::memset(szName, 0, DEVICE_NAME_SIZE);
  name.copy(szName, DEVICE_NAME_SIZE - 1);
}

bool CMidiOutPort::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_hMidiOut != nullptr;
}

bool CMidiOutPort::IsStalled() const {
  std::lock_guard lock(m_mutex);
  return m_bStalled;
}

std::size_t CMidiOutPort::SetAsideCount() const {
  std::lock_guard lock(m_mutex);
  return m_setAside.size();
}
