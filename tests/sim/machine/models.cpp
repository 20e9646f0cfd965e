// The device models of the simulated machine, by section kind. A model reads
// its section and registers port, PCI or memory devices on the machine (see
// machine.h). New hardware (SMBus hosts, SPD EEPROMs, LED controllers, the
// super I/O chip) is added here as one more row.
#include "machine.h"
#include "mb_models.h"
#include "smbus_models.h"

namespace sim {

namespace {

// The maker's ACPI-WMI device is answered by the platform layer
// (platform/acpi_wmi.h); this only checks the section's keys.
bool CheckWmi(Machine&, const Section& section, std::string& error) {
  for (const Entry& entry : section.entries) {
    if (entry.key == "class" || entry.key == "instance" || entry.key == "devs") continue;
    if (entry.key == "dsts") {
      uint64_t value = 0;
      const std::string text = entry.value;
      const bool negative = !text.empty() && text[0] == '-';
      if (!ParseNumber(negative ? std::string_view(text).substr(1) : std::string_view(text), value) ||
          value > (negative ? 0x80000000ULL : 0xFFFFFFFFULL)) {
        error = "dsts must be a 32-bit number";
        return false;
      }
      continue;
    }
    error = "unknown key '" + entry.key + "' in [wmi]";
    return false;
  }
  return true;
}

}  // namespace

const std::vector<ModelKind>& ModelKinds() {
  static const std::vector<ModelKind> kinds = {
      // The super I/O chip and the LED controllers on an SMBus.
      {"superio", &CreateSuperIo},
      {"led-controller", &CheckLedController},
      // Read by other stand-ins (the HID and USB layers, the ACPI-WMI answers,
      // the card maker's libraries), not by the port and memory driver; the
      // ACPI-WMI keys are checked here. [usb]: the present USB devices (keys in
      // docs/simulated-machine.md).
      {"hid", nullptr},
      {"usb", nullptr},
      {"wmi", &CheckWmi},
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
