// A scripted stand-in for the lighting-service helper (see the .cpp).
#pragma once
#include <vector>

#include "service/lighting/lumo_service_helper.h"

namespace scripted {
extern std::vector<CapabilityPair> capabilityAnswer;  // what GetOtherInfofromCap answers
extern int instances;                                  // GetInstance calls
extern int queries;                                    // GetOtherInfofromCap calls
extern int releases;                                   // Release calls
}  // namespace scripted
