// The device models of the simulated machine, by section kind. A model reads
// its section and registers port, PCI or memory devices on the machine (see
// machine.h). New hardware (SMBus hosts, SPD EEPROMs, LED controllers, the
// super I/O chip) is added here as one more row.
#include "machine.h"
#include "mb_models.h"
#include "smbus_models.h"

namespace sim {

const std::vector<ModelKind>& ModelKinds() {
  static const std::vector<ModelKind> kinds = {
      // The super I/O chip and the LED controllers on an SMBus.
      {"superio", &CreateSuperIo},
      {"led-controller", &CheckLedController},
      // Read by other stand-ins (the HID and USB layers, the ACPI-WMI answers,
      // the card maker's libraries), not by the port and memory driver.
      // [usb]: the present USB devices (keys in docs/simulated-machine.md).
      {"hid", nullptr},
      {"usb", nullptr},
      {"wmi", nullptr},
      {"gpu", nullptr},
      // SMBus hosts, each building its bus from the device sections that name it.
      {"intel-smbus", &CreateIntelSmbusHost},
      {"amd-smbus", &CreateAmdSmbusHost},
      {"imc-smbus", &CreateImcSmbusHost},
      // Devices on a bus (built by their host; this only checks that one drives the bus).
      {"spd", &CheckSmbusDevice},
  };
  return kinds;
}

}  // namespace sim
