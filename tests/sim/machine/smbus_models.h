// The SMBus models of the simulated machine: the host controllers (chipset
// hosts at an I/O base, the memory controller's hosts in a PCI function's
// configuration space) and the devices on their buses. Each factory reads one
// section (docs/simulated-machine.md) and registers its parts on the machine;
// models.cpp and smbus_devices.cpp list them by section kind.
#pragma once
#include <string>

#include "machine.h"
#include "smbus_bus.h"

namespace sim {

// [intel-smbus BASE]: the Intel chipset host (status with in-use flag, byte
// done handshake for block transfers, auxiliary control).
bool CreateIntelSmbusHost(Machine& machine, const Section& section, std::string& error);
// [amd-smbus BASE]: the AMD chipset host, its power-management registers
// (index/data ports 0xCD6/0xCD7 and the MMIO window) and PCI function.
bool CreateAmdSmbusHost(Machine& machine, const Section& section, std::string& error);
// [imc-smbus bus:device.function]: the memory controller's SMBus function, in
// either register layout, with one bus per channel.
bool CreateImcSmbusHost(Machine& machine, const Section& section, std::string& error);

// [spd ADDRESS]: an SPD EEPROM of 256 or 512 bytes.
bool CreateSpdEeprom(Machine& machine, SmbusBus& bus, const Section& section, std::string& error);

}  // namespace sim
