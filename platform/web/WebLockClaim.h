// The instance claim of the web page: a Web Locks lock of the same name (navigator.locks), held by
// the tab until it is closed or reloaded, so that tabs take the lowest free number as copies of
// the program do. The browser releases a tab's locks when the tab goes, however it goes.
#pragma once

#include "platform/NamedClaim.h"

class CWebLockClaim final : public NamedClaim {
 public:
  // Any program thread except the browser's main thread (it waits for the page's answer).
  Outcome Claim(const std::string& name) override;
};
