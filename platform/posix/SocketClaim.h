// The instance claim on Linux: a unix socket bound to an abstract name. The kernel frees the name
// when the socket's last descriptor closes, so a claim ends with its process however that ends.
//
// Abstract names are one namespace for every user on the machine and carry no permissions, so
// the bare instance name would let any other user's copy block ours. The name is therefore scoped
// to the user (its effective uid is part of it); and because anyone can still bind a name that
// carries our uid, a name found taken is only "held" when the holder's credentials (SO_PEERCRED)
// show our own uid. A name squatted by another user is one we cannot claim (CLAIM_FAILED), never
// one we believe to hold or that tells us another copy of ours runs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/NamedClaim.h"

inline constexpr const char* PROGRAM_CLAIM_SCOPE = "updater-instance";

class CSocketClaim final : public NamedClaim {
 public:
  // Claims in the program's scope for user nUid (default: this process's effective uid).
  CSocketClaim();
  explicit CSocketClaim(uid_t nUid);
  // Claims in scope (a test's own) for user nUid.
  CSocketClaim(std::string scope, uid_t nUid);
  // Claimed sockets stay open on purpose: the claim lasts until the process ends.
  ~CSocketClaim() override = default;

  Outcome Claim(const std::string& name) override;

  // The abstract address (without the leading NUL) used for a name in this user's scope.
  std::string AddressOf(const std::string& name) const;

 private:
  std::string m_scope;
  uid_t m_nUid;
};
