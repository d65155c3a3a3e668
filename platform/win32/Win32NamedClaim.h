// The instance claim as a named mutex of the Windows kernel (CreateMutexA with initial ownership).
// A created mutex is never closed: it holds the name until the process ends, however it ends.
#pragma once

#include "platform/NamedClaim.h"

class CWin32NamedClaim final : public NamedClaim {
 public:
  Outcome Claim(const std::string& name) override;
};
