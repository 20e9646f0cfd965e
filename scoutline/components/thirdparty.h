// Other vendors' memory and M.2 lighting components, asked on every export call.
#pragma once
#include "scoutline/devicerecord.h"

ThirdPartyList checkDramHalDetectFor3rdSolution();
ThirdPartyList checkM2HalDetectFor3rdSolution();
