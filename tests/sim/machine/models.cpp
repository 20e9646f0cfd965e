// The device models of the simulated machine, by section kind. A model reads
// its section and registers port, PCI or memory devices on the machine (see
// machine.h). New hardware (SMBus hosts, SPD EEPROMs, LED controllers, the
// super I/O chip) is added here as one more row.
#include "machine.h"

namespace sim {

const std::vector<ModelKind>& ModelKinds() {
  static const std::vector<ModelKind> kinds = {
      // Read by other stand-ins (the HID and USB layers, the ACPI-WMI answers,
      // the card maker's libraries), not by the port and memory driver.
      {"hid", nullptr},
      {"usb", nullptr},
      {"wmi", nullptr},
      {"gpu", nullptr},
  };
  return kinds;
}

}  // namespace sim
