// A recording fake of the MIDI services: every call is logged by name, any call can be made to
// fail, and a long message completes (from a thread of its own, like a real service) only when
// the test says so. A completion is notified to the output's function, as a real service does.
// CompleteQueued hands every queued message back at once, from the caller's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/MidiServices.h"

class FakeMidiServices final : public MidiServices {
 public:
  // After: completes after completionDelay. Never: only a reset gives it back. Keep: not even a
  // reset does; the fake forgets it and never touches it again.
  enum class Completion { After, Never, Keep };

  ~FakeMidiServices() override {
    for (auto& t : m_threads) t.join();
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  void Fail(const std::string& call) { m_failing.insert(call); }
  void Heal() { m_failing.clear(); }

  Completion completion = Completion::After;
  std::chrono::milliseconds completionDelay{20};
  std::vector<std::string> names = {"In or out 0", "In or out 1"};
  std::uint32_t nLastDeviceId = 0;

  std::uint32_t OutGetNumDevs() override { return Log("OutGetNumDevs"), static_cast<std::uint32_t>(names.size()); }
  std::uint32_t InGetNumDevs() override { return Log("InGetNumDevs"), static_cast<std::uint32_t>(names.size()); }
  MMRESULT OutGetDevCaps(std::uint32_t n, MIDIOUTCAPS* p, std::uint32_t) override {
    return Caps("OutGetDevCaps", n, p->szPname);
  }
  MMRESULT InGetDevCaps(std::uint32_t n, MIDIINCAPS* p, std::uint32_t) override {
    return Caps("InGetDevCaps", n, p->szPname);
  }

  MMRESULT OutOpen(HMIDIOUT* ph, std::uint32_t n, MidiOutProc pCallback = nullptr,
                   std::uintptr_t dwInstance = 0) override {
    nLastDeviceId = n;
    if (Log("OutOpen")) return MMSYSERR_BADDEVICEID;
    *ph = reinterpret_cast<HMIDIOUT>(&m_outHandle);
    std::lock_guard lock(m_mutex);
    m_pOutCallback = pCallback;
    m_dwOutInstance = dwInstance;
    return MMSYSERR_NOERROR;
  }
  MMRESULT OutClose(HMIDIOUT) override {
    if (Log("OutClose")) return MMSYSERR_ERROR;
    std::lock_guard lock(m_mutex);
    m_pOutCallback = nullptr;
    return MMSYSERR_NOERROR;
  }
  MMRESULT OutPrepareHeader(HMIDIOUT, MIDIHDR* p, std::uint32_t) override {
    if (Log("OutPrepareHeader")) return MMSYSERR_ERROR;
    p->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT OutUnprepareHeader(HMIDIOUT, MIDIHDR* p, std::uint32_t) override {
    if (Log("OutUnprepareHeader")) return MMSYSERR_ERROR;
    if (p->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    p->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT OutLongMsg(HMIDIOUT, MIDIHDR* p, std::uint32_t) override {
    if (Log("OutLongMsg")) return MIDIERR_NOTREADY;
    p->dwFlags |= MHDR_INQUEUE;
    std::lock_guard lock(m_mutex);
    m_queued.push_back(p);
    if (completion == Completion::After)
      m_threads.emplace_back([this, p] {
        std::this_thread::sleep_for(completionDelay);
        Complete(p);
      });
    return MMSYSERR_NOERROR;
  }
  MMRESULT OutReset(HMIDIOUT) override {
    Log("OutReset");
    std::vector<MIDIHDR*> queued;
    {
      std::lock_guard lock(m_mutex);
      queued.swap(m_queued);
    }
    if (completion != Completion::Keep)
      for (MIDIHDR* p : queued) HandBack(p);
    return MMSYSERR_NOERROR;
  }
  // Hands back every queued message as sent; the number handed back.
  std::size_t CompleteQueued() {
    std::vector<MIDIHDR*> queued;
    {
      std::lock_guard lock(m_mutex);
      queued.swap(m_queued);
    }
    for (MIDIHDR* p : queued) HandBack(p);
    return queued.size();
  }
  std::size_t QueuedCount() {
    std::lock_guard lock(m_mutex);
    return m_queued.size();
  }

  MMRESULT InOpen(HMIDIIN* ph, std::uint32_t n, MidiInProc, std::uintptr_t) override {
    nLastDeviceId = n;
    if (Log("InOpen")) return MMSYSERR_BADDEVICEID;
    *ph = reinterpret_cast<HMIDIIN>(&m_inHandle);
    return MMSYSERR_NOERROR;
  }
  MMRESULT InClose(HMIDIIN) override { return Result("InClose"); }
  MMRESULT InPrepareHeader(HMIDIIN, MIDIHDR* p, std::uint32_t) override {
    if (Log("InPrepareHeader")) return MMSYSERR_ERROR;
    p->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT InUnprepareHeader(HMIDIIN, MIDIHDR*, std::uint32_t) override { return Result("InUnprepareHeader"); }
  MMRESULT InAddBuffer(HMIDIIN, MIDIHDR* p, std::uint32_t) override {
    if (Log("InAddBuffer")) return MMSYSERR_ERROR;
    p->dwFlags = (p->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    return MMSYSERR_NOERROR;
  }
  MMRESULT InStart(HMIDIIN) override { return Result("InStart"); }
  MMRESULT InStop(HMIDIIN) override { return Result("InStop"); }
  MMRESULT InReset(HMIDIIN) override { return Result("InReset"); }

  HMIDIIN InHandle() { return reinterpret_cast<HMIDIIN>(&m_inHandle); }

 private:
  // Logs the call; true when the test made it fail.
  bool Log(const std::string& call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
    return m_failing.count(call) != 0;
  }
  MMRESULT Result(const std::string& call) { return Log(call) ? MMSYSERR_ERROR : MMSYSERR_NOERROR; }
  MMRESULT Caps(const std::string& call, std::uint32_t n, char* szPname) {
    if (Log(call) || n >= names.size()) return MMSYSERR_BADDEVICEID;
    std::snprintf(szPname, MAXPNAMELEN, "%s", names[n].c_str());
    return MMSYSERR_NOERROR;
  }
  void Complete(MIDIHDR* p) {
    {
      std::lock_guard lock(m_mutex);
      auto it = std::find(m_queued.begin(), m_queued.end(), p);
      if (it == m_queued.end()) return;  // reset already gave it back
      m_queued.erase(it);
    }
    HandBack(p);
  }
  // Marks the header done, then tells the output's owner (who may free it from the mark on); under
  // the lock, so that no notification comes after OutClose.
  void HandBack(MIDIHDR* p) {
    std::lock_guard lock(m_mutex);
    p->dwFlags = (p->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    if (m_pOutCallback != nullptr)
      m_pOutCallback(reinterpret_cast<HMIDIOUT>(&m_outHandle), MOM_DONE, m_dwOutInstance,
                     reinterpret_cast<std::uintptr_t>(p), 0);
  }

  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::set<std::string> m_failing;
  std::vector<MIDIHDR*> m_queued;
  std::vector<std::thread> m_threads;
  MidiOutProc m_pOutCallback = nullptr;
  std::uintptr_t m_dwOutInstance = 0;
  int m_outHandle = 0;
  int m_inHandle = 0;
};
