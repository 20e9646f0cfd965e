// A fresh access token from the content service the settings name: the
// process forgets the token it holds, picks its server mode again and asks
// for a new one. For programs that link the service's content library.
#pragma once
#include "service/content/access_token.h"
#include "service/content/server_mode.h"
#include "service/host/state.h"

namespace vyxtest {

// True when the new token is valid.
inline bool FetchFreshToken() {
  TokenNeverFetched = true;
  TokenStored = false;
  TokenTime = 0;
  SelectServerMode();
  GetLimitedToken(false);
  return TokenValid;
}

}  // namespace vyxtest
