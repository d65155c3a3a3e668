// A child process forked from the test, running a piece of the test's code: it reports lines
// through a pipe and holds on (keeping whatever it claimed) until the parent releases or kills it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

class CForkedChild {
 public:
  // body(report) runs in the child, optionally after switching to user nUid (needs root); report
  // sends one line to the parent. After body returns the child waits for Release() or a kill.
  using Body = std::function<void(const std::function<void(const std::string&)>& report)>;
  explicit CForkedChild(const Body& body, std::optional<uid_t> nUid = std::nullopt);
  ~CForkedChild();
  CForkedChild(const CForkedChild&) = delete;
  CForkedChild& operator=(const CForkedChild&) = delete;

  // The next line the child reported; empty on time-out or when the child has ended.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Lets the child end normally; Kill ends it with SIGKILL. Both wait for it.
  void Release();
  void Kill();
  // Waits for the child to end by itself; its exit code, or -1.
  int Wait();

 private:
  pid_t m_pid = -1;
  int m_nReport = -1;  // read end of the child's report pipe
  int m_nHold = -1;    // write end of the pipe the child waits on
  std::string m_buffer;
};
