// The lighting-service helper as the kit and layout code sees it, answering
// from a script that each test sets (the lighting service client itself is a
// subsystem of its own). Counts what it was asked.
#include "scripted_lighting_service.h"

namespace scripted {
std::vector<CapabilityPair> capabilityAnswer;
int instances = 0;
int queries = 0;
int releases = 0;
}  // namespace scripted

LumoServiceHelper::Handle LumoServiceHelper::GetInstance() {
  static const Handle helper = std::make_shared<LumoServiceHelper>();
  ++scripted::instances;
  return helper;
}

void LumoServiceHelper::Release() { ++scripted::releases; }

std::vector<CapabilityPair> GetOtherInfofromCap(const LumoServiceHelper::Handle& helper) {
  ++scripted::queries;
  return helper ? scripted::capabilityAnswer : std::vector<CapabilityPair>{};
}
