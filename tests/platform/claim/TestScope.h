// The claim scope of this test process: the tests' claims never meet those of a copy of the
// program (or of another test process) that runs for the same user on the same machine.
#pragma once

#include <string>
#include <unistd.h>

// Fixed by the first call; make it in the test process, before a child is forked.
inline const std::string& TestClaimScope() {
  static const std::string scope = "updater-test-" + std::to_string(::getpid());
  return scope;
}
