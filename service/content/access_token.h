// The short-lived token that every profile query carries. GetLimitedToken
// reuses a stored token for 240 s counted from the start of the try that
// produced it, and otherwise fetches a new one (up to three tries a second
// apart). One lock guards the token state (JwtToken, TokenTime,
// TokenNeverFetched, TokenValid): concurrent callers share one fetch, and a
// failed try never overwrites a token that another caller has just stored.
// Callers test TokenValid afterwards; the token itself is never logged.
#pragma once
#include <pplx/pplxtasks.h>

#include <cstdint>

inline constexpr uint64_t kTokenReuseMs = 240000;

void GetLimitedToken(bool force);

// One token request: POST of TokenFormBody to TokenUrl, storing the token it
// gets (a renewal outside the reuse window's bookkeeping). Waiting on the task
// raises the error of any step that failed; a failure changes no token state.
pplx::task<void> GetLimitedTimeToken();
