// The short-lived token that every profile query carries. GetLimitedToken
// reuses a stored token for 240 s counted from the start of the try that
// produced it, and otherwise fetches a new one (up to three tries a second
// apart). The stored token is the process's: one lock guards it (JwtToken,
// TokenTime, TokenNeverFetched, TokenStored), concurrent callers share one
// fetch, and a failed try never overwrites a token that another caller has
// just stored. Whether the caller holds a valid token is the caller's run's
// own: callers test TokenValid afterwards, which another run's fetch never
// touches. The token itself is never logged.
#pragma once
#include <pplx/pplxtasks.h>

#include <cstdint>

inline constexpr uint64_t kTokenReuseMs = 240000;

void GetLimitedToken(bool force);

// One token request: POST of TokenFormBody to TokenUrl, storing the token it
// gets (a renewal outside the reuse window's bookkeeping) and marking the
// caller's run as holding it. Waiting on the task raises the error of any step
// that failed; a failure changes no token state.
pplx::task<void> GetLimitedTimeToken();
