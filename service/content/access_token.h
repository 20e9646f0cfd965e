// The short-lived token that every profile query carries. GetLimitedToken
// reuses the token for 240 s counted from the start of the fetch that produced
// it, and otherwise fetches a new one (up to three tries a second apart).
// Callers test TokenValid afterwards; the token itself is never logged.
#pragma once
#include <pplx/pplxtasks.h>

inline constexpr float kTokenReuseSeconds = 240.0f;

void GetLimitedToken(bool force);

// One token request: POST of TokenFormBody to TokenUrl. Waiting on the task
// raises the error of any step that failed.
pplx::task<void> GetLimitedTimeToken();
