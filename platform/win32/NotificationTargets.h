// The targets of a system's notifications, each known by a number that is never used twice, which
// is what the system is given as instance data. The system's notification thread may deliver a
// notification it queued before a handle was closed after the close has returned (Wine queues
// input notifications for a thread of its own and does not drain that queue on midiInClose): such
// a late one finds its target closed and is dropped, instead of reaching freed memory. A
// notification under way counts as in flight, and Close waits (bounded) for it; should it not end
// in time, the entry goes when it does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

template <typename Target>
class CNotificationTargets {
 public:
  std::uintptr_t Add(Target target) {
    std::lock_guard lock(m_mutex);
    const std::uintptr_t nId = m_nNext++;
    m_entries.emplace(nId, Entry{target});
    return nId;
  }

  // Calls f(target) unless nId is unknown or closed; false then.
  template <typename F>
  bool Call(std::uintptr_t nId, F f) {
    Target target;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(nId);
      if (it == m_entries.end() || it->second.bClosed) return false;
      ++it->second.nInFlight;
      target = it->second.target;
    }
    f(target);
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(nId);
      if (--it->second.nInFlight == 0 && it->second.bClosed && it->second.nClosers == 0) m_entries.erase(it);
    }
    m_idle.notify_all();
    return true;
  }

  // No call starts for nId any more; waits up to nWait for the calls under way. True when none
  // was left.
  bool Close(std::uintptr_t nId, std::chrono::milliseconds nWait) {
    std::unique_lock lock(m_mutex);
    auto it = m_entries.find(nId);
    if (it == m_entries.end()) return true;
    it->second.bClosed = true;
    ++it->second.nClosers;
    const bool bIdle = m_idle.wait_for(lock, nWait, [&] { return it->second.nInFlight == 0; });
    if (--it->second.nClosers == 0 && bIdle) m_entries.erase(it);
    return bIdle;
  }

  std::size_t Size() {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
  }

 private:
  struct Entry {
    Target target;
    int nInFlight = 0;
    int nClosers = 0;  // closes waiting: the entry stays while one does
    bool bClosed = false;
  };
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::map<std::uintptr_t, Entry> m_entries;
  std::uintptr_t m_nNext = 1;
};
