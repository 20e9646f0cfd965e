// The mainboard lighting hardware of the simulated machine: the super I/O chip
// with its SMBus master, and the SMBus LED controllers on a bus
// (docs/simulated-machine.md, "Mainboard lighting hardware").
#pragma once
#include <memory>
#include <string>

#include "machine.h"
#include "smbus_bus.h"

namespace sim {

// [superio] (argument: the configuration index port, default 0x2E): the
// configuration ports, its logical devices, and the FIFO SMBus master of
// logical device 0x0B at the base that device announces.
bool CreateSuperIo(Machine& machine, const Section& section, std::string& error);

// [led-controller ADDRESS]: checks that some host drives the bus it names;
// the host attaches it when it builds its bus.
bool CheckLedController(Machine& machine, const Section& section, std::string& error);
// Builds the controller of one [led-controller] section and attaches it to `bus`.
bool CreateLedController(Machine& machine, SmbusBus& bus, const Section& section, std::string& error);
// Attaches every [led-controller] section naming `bus`, unless the bus's own
// device table already does so.
void AttachLedControllers(Machine& machine, SmbusBus& bus);

}  // namespace sim
