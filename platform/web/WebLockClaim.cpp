#include "platform/web/WebLockClaim.h"

#include <emscripten/emscripten.h>

#include "platform/web/WebPageLink.h"

NamedClaim::Outcome CWebLockClaim::Claim(const std::string& name) {
  CWebPageLink& link = CWebPageLink::Instance();
  const int nToken = link.NewToken();
  // The page answers CLAIM_CREATED, CLAIM_HELD or CLAIM_FAILED (no Web Locks in this browser).
  MAIN_THREAD_EM_ASM({ UpdaterPage.claimLock(UTF8ToString($0), $1, $2, $3, $4); }, name.c_str(), nToken, CLAIM_CREATED,
                     CLAIM_HELD, CLAIM_FAILED);
  const int nAnswer = link.WaitAnswer(nToken);
  return nAnswer == CLAIM_CREATED ? CLAIM_CREATED : nAnswer == CLAIM_HELD ? CLAIM_HELD : CLAIM_FAILED;
}
