// A jackd of the test's own: dummy backend in sync mode, a name unique to this process, readiness
// by jack_wait, every process under timeout and stopped by its PID. JACK_DEFAULT_SERVER is set to
// its name, so clients of this process find it.
//
// With UPDATER_TEST_JACK=external the tests use the JACK server their caller runs instead (the
// PipeWire stage runs them on PipeWire's JACK): nothing is started or stopped, and cases that
// stop or kill the server are not run there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] (found on PATH) with stdout and stderr into the file log; -1 when it can't.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::string& log);

class CJackServer {
 public:
  CJackServer();
  ~CJackServer();
  CJackServer(const CJackServer&) = delete;
  CJackServer& operator=(const CJackServer&) = delete;

  // Starts jackd and waits until it answers; false (with a reason) when it does not.
  bool Start(std::string* pWhy);
  // Ends the server (SIGTERM to jackd) and waits for it to exit.
  void Stop();
  // Sends nSignal to jackd itself (SIGKILL: the server crashes) and waits for it to end.
  void Kill(int nSignal);
  const std::string& Name() const { return m_name; }
  static bool Available();  // jackd and jack_wait are installed, or the server is the caller's
  static bool External();   // UPDATER_TEST_JACK=external

 private:
  void SignalJackd(int nSignal);

  std::string m_name;
  std::string m_log;  // jackd's output, shown when it does not start
  pid_t m_pid = -1;   // the timeout process that runs jackd
};
