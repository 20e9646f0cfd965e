// Other vendors' memory and M.2 lighting components: each known component is
// created in process, shown the caller token, and asked how many of its
// vendor's devices it sees. Every component that sees some becomes one result.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scoutline/tables.h"

struct ThirdPartyResult {
  std::string name;  // the table key, e.g. "KingstonHyperX" or "M.2 SSD"
  GUID clsid;
  uint32_t count;    // never 0
};
using ThirdPartyResultList = std::vector<std::unique_ptr<ThirdPartyResult>>;

// One memory component call: true when it answered with a count other than 0
// (then in `count`, otherwise `count` is 0).
bool dramHalCalling(const GUID& clsid, uint32_t& count);

// Every entry of ThirdPartyDramSolutions / M2Solutions in table order.
ThirdPartyResultList checkDramHalDetectFor3rdSolution();
ThirdPartyResultList checkM2HalDetectFor3rdSolution();
