#include "platform/web/WebPageLink.h"

#include <emscripten/emscripten.h>

CWebPageLink& CWebPageLink::Instance() {
  static CWebPageLink link;
  return link;
}

int CWebPageLink::NewToken() {
  std::lock_guard lock(m_mutex);
  return m_nNextToken++;
}

void CWebPageLink::PostTask(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    ++m_nPosted;
  }
  m_changed.notify_all();
}

void CWebPageLink::PostAnswer(int nToken, int nValue) {
  {
    std::lock_guard lock(m_mutex);
    m_answers[nToken] = nValue;
    ++m_nPosted;
  }
  m_changed.notify_all();
}

void CWebPageLink::AddTimer(Clock::time_point due, std::function<void()> task) {
  m_timers.emplace(due, std::move(task));
}

void CWebPageLink::RunUntil(const std::function<bool()>& bDone) {
  for (;;) {
    // What was posted before this look: a later post changes the count and ends the wait below,
    // so an answer filed between bDone() and the wait is not missed.
    std::uint64_t nSeen = 0;
    {
      std::lock_guard lock(m_mutex);
      nSeen = m_nPosted;
    }
    if (bDone()) return;
    std::function<void()> next;
    {
      std::unique_lock lock(m_mutex);
      if (!m_tasks.empty()) {
        next = std::move(m_tasks.front());
        m_tasks.pop_front();
      } else if (!m_timers.empty() && m_timers.begin()->first <= Clock::now()) {
        next = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
      } else {
        const auto bPosted = [&] { return m_nPosted != nSeen; };
        if (m_timers.empty())
          m_changed.wait(lock, bPosted);
        else
          m_changed.wait_until(lock, m_timers.begin()->first, bPosted);
        continue;
      }
    }
    next();
  }
}

int CWebPageLink::RunUntilAnswer(int nToken) {
  std::optional<int> answer;
  RunUntil([&] {
    std::lock_guard lock(m_mutex);
    auto it = m_answers.find(nToken);
    if (it == m_answers.end()) return false;
    answer = it->second;
    m_answers.erase(it);
    return true;
  });
  return *answer;
}

int CWebPageLink::WaitAnswer(int nToken) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_answers.count(nToken) != 0; });
  const int nValue = m_answers[nToken];
  m_answers.erase(nToken);
  return nValue;
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebPage_Answer(int nToken, int nValue) {
  CWebPageLink::Instance().PostAnswer(nToken, nValue);
}
