// Simulated graphics cards for the card maker's helper libraries
// (GpuPeer_x64.dll and Tabulon_x64.dll), shared by both simulations.
//
// The cards are described in the simulated machine's text form
// (docs/simulated-machine.md): the file named by the environment variable
// VYX_CARD_SIM, else <VYX_ROOT>/machine/machine.txt (VYX_ROOT defaults to
// /var/lib/vyx-pulse-agent). A missing file is a machine without graphics
// cards. Each library reads the file once, on its first call, and then keeps
// the cards' lighting state in memory. Only "gpu" sections are read:
//
//   [gpu helpers]          the helper libraries (may repeat; keys merge)
//   vendor-init = N        what LoadVenderDLL returns (default: the number of
//                          cards; -1 is the helper's failure)
//   tweak-init = N         what InitGetBIOSTweakTableData returns (default 1;
//                          0 = the tweak table could not be prepared)
//   fail = set|get|no      Set_/Get_LED_ExternalFan_Info_byCardIndex return
//                          false (a failing set changes nothing)
//   speed-level = N        what GetLEDDeviceSpeedLevel returns (default 0)
//   calls = FILE           file that receives one line per call (below);
//                          relative to the described file's folder
//
//   [gpu]                  one card; its GpuPeer index is its position
//   controller = N         what DetectControlIC returns (default 0: none)
//   bus = N                the card's bus number (default: its index)
//   model = TEXT           the model name Tabulon gives for that bus; copied
//                          into the caller's 64 bytes without a terminator
//                          when it has 64 characters or more
//   temperature = N        what MonitorCurrentData(card, 5) returns (default 40)
//   effect, red, green, blue, frame, burn = N
//                          the card's lighting state at start (default 0)
//
// The file is read with the simulated machine's one reader of its text form
// (comments, case-blind kinds and keys, quoted values, decimal or 0x
// hexadecimal numbers); numbers here may also carry a minus sign.
//
// Calls file: one line per call, appended as it happens:
//   LoadVenderDLL
//   DetectControlIC <card>
//   Set <card> <the 128-byte record as 256 lower-case hex digits>
//   Get <card> <the record as received, before it is filled>
//   MonitorCurrentData <card> <selector>
//   GetDeviceBus <card>
//   GetLEDDeviceSpeedLevel <card> <a> <b> <c>
//   InitGetBIOSTweakTableData
//   GetModelNameForTweakTableByBus <bus>
//   ReInit_TBL_DLL
//   GetModelNameForTweakTable
// A set applies the groups of the record whose valid flag (a 32-bit 1) is set:
// reset (flag at byte 0, value byte 4; restores effect 1), colour (24; ints
// at 28, 32, 36), effect (48; byte 52), burn (56; byte 60), frame (64; byte
// 68). A get fills the colour ints and the effect, burn and frame bytes from
// the card's state, whatever flags it carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace cardsim {

struct Card {
  int controller = 0;
  int bus = 0;
  std::string model;
  int temperature = 40;
  int effect = 0;
  int red = 0;
  int green = 0;
  int blue = 0;
  int frame = 0;
  int burn = 0;
};

struct Machine {
  std::optional<int> vendorInit;
  int tweakInit = 1;
  bool failSet = false;
  bool failGet = false;
  int speedLevel = 0;
  std::string callsPath;
  std::vector<Card> cards;
};

// The fixture of this library instance, read on first use.
Machine& State();
// The card with GpuPeer index `index`, or null.
Card* CardAt(int index);
// The card on bus `bus`, or null.
const Card* CardOnBus(int bus);
// Appends one line to the calls file, when the fixture names one.
void RecordCall(const std::string& line);
std::string Hex(const void* data, std::size_t size);

}  // namespace cardsim
