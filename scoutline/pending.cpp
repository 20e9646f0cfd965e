// Detection steps that are not available yet: each logs so and finds nothing.
// They are replaced by their real modules (SMBus hosts, memory SPD, the other
// vendors' components, the mainboard and USB LED controllers) as those land.
#include "dramhaldetect.h"
#include "hallog.h"
#include "mbhaldetect.h"
#include "thirdparty.h"

namespace {

void notAvailable(const char* step) { HAL_LOG(HalLog::kDebug, step, "%s is not available yet", step); }

}  // namespace

bool MbHalDetect() {
  notAvailable("MbHalDetect");
  return false;
}

bool ExtCard2HalDetect() {
  notAvailable("ExtCard2HalDetect");
  return false;
}

bool RgbHeaderDetect() {
  notAvailable("RgbHeaderDetect");
  return false;
}

bool checkARGBHeaderFromUsbSolution(int32_t* headerCount, ArgbHeaderList*) {
  notAvailable("checkARGBHeaderFromUsbSolution");
  if (headerCount) *headerCount = 0;
  return false;
}

bool DramHalDetect() {
  notAvailable("DramHalDetect");
  return false;
}

ThirdPartyList checkDramHalDetectFor3rdSolution() {
  notAvailable("checkDramHalDetectFor3rdSolution");
  return {};
}

ThirdPartyList checkM2HalDetectFor3rdSolution() {
  notAvailable("checkM2HalDetectFor3rdSolution");
  return {};
}
