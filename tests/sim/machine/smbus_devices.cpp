// The devices that sit on a simulated SMBus, by section kind. A host builds
// its bus from the sections of these kinds that name it (smbus_bus.h); new bus
// devices (LED controllers) are added here as one more row.
#include "mb_models.h"
#include "smbus_models.h"

namespace sim {

const std::vector<SmbusDeviceKind>& SmbusDeviceKinds() {
  static const std::vector<SmbusDeviceKind> kinds = {
      {"spd", &CreateSpdEeprom},
      {"led-controller", &CreateLedController},
  };
  return kinds;
}

}  // namespace sim
