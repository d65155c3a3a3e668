// The link between the program's threads (pthreads) and the page on the browser's main thread.
//
// The program's main and its UI thread run in a pthread; the browser's main thread only draws the
// DOM and calls the browser's APIs (Web MIDI, Web Locks), which exist there alone. Threads reach
// the page through emscripten's proxied calls (MAIN_THREAD_EM_ASM: the caller waits until the page
// has run the code, never the other way round). The page reaches the program through the
// functions exported below, which only take a short lock and queue: the browser's main thread
// must never wait for a program thread.
//
// - Tasks (a click, a menu command) are run by the UI thread, in the order they came, from
//   whatever loop it is in (the window's, or a message box's).
// - Answers (which button closed a box, whether a lock was granted) are filed under a token the
//   asking thread took before it asked; it waits for its own token.
// - Timers (the window's refresh interval) are the UI thread's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

class CWebPageLink {
 public:
  using Clock = std::chrono::steady_clock;

  static CWebPageLink& Instance();

  // Any thread: a new token for an answer.
  int NewToken();
  // Any thread (the browser's main thread too): the UI thread runs task soon.
  void PostTask(std::function<void()> task);
  // Any thread (the browser's main thread too): files the answer of nToken and wakes its waiter.
  void PostAnswer(int nToken, int nValue);

  // UI thread: runs a task at the time given (at the earliest).
  void AddTimer(Clock::time_point due, std::function<void()> task);
  // UI thread: runs tasks and due timers until bDone() holds (checked after each one).
  void RunUntil(const std::function<bool()>& bDone);
  // UI thread: runs tasks until the answer of nToken has come, and returns it.
  int RunUntilAnswer(int nToken);
  // Any other thread: waits for the answer of nToken without running tasks.
  int WaitAnswer(int nToken);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  std::map<int, int> m_answers;
  int m_nNextToken = 1;
  std::uint64_t m_nPosted = 0;                                       // tasks and answers posted so far
  std::multimap<Clock::time_point, std::function<void()>> m_timers;  // UI thread only
};

// The page's calls into the program (exported to JavaScript; run on the browser's main thread).
extern "C" {
void WebPage_Answer(int nToken, int nValue);
}
