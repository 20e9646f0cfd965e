// Whether the machine is in the region of the regional download mirror, as the
// country-code service tells it. Sets IsChinaRegion from every answer; a failed
// query sets UpdateError 1 and leaves the flag as it was, and so does a
// country-code host that is not configured (no request is made then).
#pragma once
#include <cstddef>

inline constexpr int kCountryCodePort = 2350;
inline constexpr const char* kCountryCodePath = "/api/v1/app/getcountrycode";
// Where the two letters of the region code must first occur in the answer body.
inline constexpr size_t kCountryCodeOffset = 17;

void GetCountryCode();
