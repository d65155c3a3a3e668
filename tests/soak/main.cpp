// soak: updates against the simulated device under randomised faults, each in a process of its
// own, classified by how they ended. It prints the tally, the tally per fault kind, and the seed
// and plan of every run that did not end soundly; a seed reproduces its plan (--seed S --runs 1,
// with --trace for the whole conversation). Exit status 0 when every run ended soundly.
//
//   soak [--runs N] [--seed FIRST] [--jobs J] [--trace] [--quiet]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/soak/SoakRun.h"

namespace {

// A run's process that has not ended by then is a hang (the run's own limit is 90 s).
constexpr std::chrono::seconds PROCESS_LIMIT{150};

struct Child {
  pid_t pid;
  std::uint64_t nSeed;
  std::chrono::steady_clock::time_point started;
  int nDetailFd;  // the run writes the text of its failure box here
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

int Usage() {
  std::fprintf(stderr, "usage: soak [--runs N] [--seed FIRST] [--jobs J] [--trace] [--quiet]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long nRuns = 100;
  std::uint64_t nFirstSeed = 1;
  int nJobs = 2;
  bool bTrace = false;
  bool bQuiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool bHasValue = i + 1 < argc;
    if (arg == "--runs" && bHasValue)
      nRuns = std::strtol(argv[++i], nullptr, 10);
    else if (arg == "--seed" && bHasValue)
      nFirstSeed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--jobs" && bHasValue)
      nJobs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    else if (arg == "--trace")
      bTrace = true;
    else if (arg == "--quiet")
      bQuiet = true;
    else
      return Usage();
  }
  if (nRuns < 1 || nJobs < 1) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::map<SoakOutcome, long> tally;
  std::map<SoakFault, long> byFaultRuns;
  std::map<std::pair<SoakFault, SoakOutcome>, long> byFault;
  std::map<std::string, long> failureBoxes;
  std::vector<std::string> bad;
  std::vector<Child> running;
  std::uint64_t nNext = nFirstSeed;
  const std::uint64_t nEnd = nFirstSeed + static_cast<std::uint64_t>(nRuns);
  const auto started = std::chrono::steady_clock::now();

  auto record = [&](std::uint64_t nSeed, SoakOutcome outcome, const std::string& detail, double fSeconds) {
    ++tally[outcome];
    if (!detail.empty()) ++failureBoxes[detail];
    const SoakPlan plan = MakeSoakPlan(nSeed);
    for (int f = 0; f < SOAK_FAULT_COUNT; ++f) {
      const auto fault = static_cast<SoakFault>(f);
      if (!plan.Contains(fault)) continue;
      ++byFaultRuns[fault];
      ++byFault[{fault, outcome}];
    }
    std::string line = plan.Describe() + " -> " + OutcomeName(outcome);
    if (!detail.empty()) line += " (\"" + detail + "\")";
    if (!IsSound(outcome)) bad.push_back(line);
    if (!bQuiet || !IsSound(outcome)) std::printf("%6.1f s  %s\n", fSeconds, line.c_str());
  };

  while (nNext < nEnd || !running.empty()) {
    while (nNext < nEnd && static_cast<int>(running.size()) < nJobs) {
      const std::uint64_t nSeed = nNext++;
      std::fflush(stdout);
      int fds[2];
      if (pipe(fds) != 0) {
        std::perror("soak: pipe");
        return 2;
      }
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("soak: fork");
        return 2;
      }
      if (pid == 0) {
        close(fds[0]);
        std::string detail;
        const SoakOutcome outcome = RunSoakPlan(MakeSoakPlan(nSeed), bTrace, detail);
        std::fflush(stdout);
        if (!detail.empty() && write(fds[1], detail.data(), detail.size()) < 0)
          _exit(static_cast<int>(SoakOutcome::Crash));
        _exit(static_cast<int>(outcome));
      }
      close(fds[1]);
      running.push_back({pid, nSeed, std::chrono::steady_clock::now(), fds[0]});
    }
    // Reap what has ended; kill what has run too long.
    int nStatus = 0;
    const pid_t pid = waitpid(-1, &nStatus, WNOHANG);
    const auto now = std::chrono::steady_clock::now();
    if (pid > 0) {
      for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->pid != pid) continue;
        SoakOutcome outcome = SoakOutcome::Crash;
        if (WIFEXITED(nStatus)) {
          const int nCode = WEXITSTATUS(nStatus);
          for (SoakOutcome o : ALL_SOAK_OUTCOMES)
            if (o != SoakOutcome::Crash && static_cast<int>(o) == nCode) outcome = o;
        }
        // A process killed for running too long was a hang, whatever signal ended it.
        if (WIFSIGNALED(nStatus) && now - it->started >= PROCESS_LIMIT) outcome = SoakOutcome::Hang;
        record(it->nSeed, outcome, ReadAll(it->nDetailFd), std::chrono::duration<double>(now - it->started).count());
        running.erase(it);
        break;
      }
      continue;
    }
    for (Child& child : running)
      if (now - child.started >= PROCESS_LIMIT) kill(child.pid, SIGKILL);
    usleep(20000);
  }

  const double fTotal = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\nsoak: %ld runs (seeds %llu..%llu) in %.0f s\n", nRuns, static_cast<unsigned long long>(nFirstSeed),
              static_cast<unsigned long long>(nEnd - 1), fTotal);
  for (SoakOutcome o : ALL_SOAK_OUTCOMES) std::printf("  %-48s %6ld\n", OutcomeName(o), tally[o]);
  // Per fault kind: the runs whose plan holds it, and how those ended.
  std::printf("by fault kind (runs with it, and how they ended):\n  %-22s %6s", "fault", "runs");
  for (SoakOutcome o : ALL_SOAK_OUTCOMES) std::printf(" %6s", OutcomeShortName(o));
  std::printf("\n");
  for (int f = 0; f < SOAK_FAULT_COUNT; ++f) {
    const auto fault = static_cast<SoakFault>(f);
    std::printf("  %-22s %6ld", SoakFaultName(fault), byFaultRuns[fault]);
    for (SoakOutcome o : ALL_SOAK_OUTCOMES) std::printf(" %6ld", byFault[{fault, o}]);
    std::printf("\n");
  }
  if (!failureBoxes.empty()) {
    std::printf("failure boxes:\n");
    for (const auto& [text, nCount] : failureBoxes) std::printf("  %-48s %6ld\n", text.c_str(), nCount);
  }
  if (!bad.empty()) {
    std::printf("runs that did not end soundly (reproduce with --seed S --runs 1 --trace):\n");
    for (const std::string& line : bad) std::printf("  %s\n", line.c_str());
    return 1;
  }
  return 0;
}
