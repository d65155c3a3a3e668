// A named, system-wide claim that exists only while the claiming process lives (a named mutex on
// Windows, a per-user abstract socket on Linux). The application object claims its instance
// number through it.
#pragma once

#include <string>

class NamedClaim {
 public:
  enum Outcome {
    CLAIM_CREATED,  // this process has just created the name and holds it until it ends
    CLAIM_HELD,     // another process holds the name
    CLAIM_FAILED,   // the name cannot be claimed at all (e.g. taken by another kind of object)
  };
  virtual ~NamedClaim() = default;
  // Tries to take the name. A created claim is never given back by the program: the system
  // releases it when the process ends, however it ends.
  virtual Outcome Claim(const std::string& name) = 0;
};
