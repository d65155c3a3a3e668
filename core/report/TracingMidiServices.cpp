#include "report/TracingMidiServices.h"

CTracingMidiServices::CTracingMidiServices(MidiServices& inner, Sink sink)
    : CForwardingMidiServices(inner), m_sink(std::move(sink)) {}

MMRESULT CTracingMidiServices::OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) {
  // Reported before it goes, so that a fast answer never appears ahead of its command.
  const bool bBytes = pHdr != nullptr && pHdr->lpData != nullptr;
  const std::span<const std::uint8_t> bytes = bBytes ? std::span(reinterpret_cast<const std::uint8_t*>(pHdr->lpData),
                                                                 pHdr->dwBufferLength)
                                                     : std::span<const std::uint8_t>();
  if (bBytes) m_sink(TraceWay::ToDevice, bytes);
  const MMRESULT result = m_inner.OutLongMsg(hMidiOut, pHdr, cbHdr);
  if (result != MMSYSERR_NOERROR && bBytes) m_sink(TraceWay::NotSent, bytes);
  return result;
}

MMRESULT CTracingMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                      std::uintptr_t dwInstance) {
  Input* pInput;
  {
    std::lock_guard lock(m_mutex);
    pInput = &m_inputs.emplace_back(Input{this, pCallback, dwInstance});
  }
  const MMRESULT result = m_inner.InOpen(phMidiIn, uDeviceId, &Notify, reinterpret_cast<std::uintptr_t>(pInput));
  std::lock_guard lock(m_mutex);
  if (result != MMSYSERR_NOERROR) {
    m_inputs.remove_if([pInput](const Input& input) { return &input == pInput; });
  } else {
    pInput->hMidiIn = *phMidiIn;
  }
  return result;
}

MMRESULT CTracingMidiServices::InClose(HMIDIIN hMidiIn) {
  const MMRESULT result = m_inner.InClose(hMidiIn);
  // Once closed, the inner services send no further notification for this input.
  if (result == MMSYSERR_NOERROR) {
    std::lock_guard lock(m_mutex);
    m_inputs.remove_if([hMidiIn](const Input& input) { return input.hMidiIn == hMidiIn; });
  }
  return result;
}

void CTracingMidiServices::Notify(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance,
                                  std::uintptr_t dwParam1, std::uintptr_t dwParam2) {
  const Input& input = *reinterpret_cast<const Input*>(dwInstance);
  if (wMsg == MIM_LONGDATA) {
    const auto* pHdr = reinterpret_cast<const MIDIHDR*>(dwParam1);
    if (pHdr != nullptr && (pHdr->dwFlags.load() & MHDR_DONE) != 0 && pHdr->dwBytesRecorded > 0 &&
        pHdr->lpData != nullptr)
      input.pOwner->m_sink(TraceWay::FromDevice,
                           std::span(reinterpret_cast<const std::uint8_t*>(pHdr->lpData), pHdr->dwBytesRecorded));
  }
  input.pCallback(hMidiIn, wMsg, input.dwInstance, dwParam1, dwParam2);
}
