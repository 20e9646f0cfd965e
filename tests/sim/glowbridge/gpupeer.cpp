// Simulated GpuPeer_x64.dll: the card maker's graphics-card helper, serving
// the cards of the fixture (format in card_fixture.h) and recording each call.
// Built with SIM_WITHOUT_MONITOR it lacks MonitorCurrentData, as an
// incomplete helper would.
#include <cstdint>
#include <cstring>
#include <string>

#include "card_fixture.h"

namespace {

// Wrapping the array in a struct lets the setter take all 128 bytes by value, which a bare array
// parameter would not do.
struct Record {
  unsigned char bytes[128];
};

// Copies the bytes instead of casting the pointer, since a byte array promises no alignment for an
// int. The caller must keep offset + 4 within 128.
int IntAt(const Record& record, std::size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, record.bytes + offset, sizeof value);
  return value;
}

void PutInt(Record& record, std::size_t offset, int value) {
  const int32_t stored = value;
  std::memcpy(record.bytes + offset, &stored, sizeof stored);
}

// The whole 32-bit value must be exactly 1; a flag of 2 or 0x101 leaves its group unapplied.
bool Valid(const Record& record, std::size_t flagOffset) { return IntAt(record, flagOffset) == 1; }

std::string Card(int card) { return " " + std::to_string(card); }

}  // namespace

SIM_EXPORT int LoadVenderDLL() {
  cardsim::RecordCall("LoadVenderDLL");
  const auto& machine = cardsim::State();
  // Only a missing vendor-init falls back to the card count; a configured 0 or -1 is returned as
  // it is.
  return machine.vendorInit.value_or(static_cast<int>(machine.cards.size()));
}

SIM_EXPORT int DetectControlIC(int card) {
  cardsim::RecordCall("DetectControlIC" + Card(card));
  const cardsim::Card* found = cardsim::CardAt(card);
  return found != nullptr ? found->controller : 0;
}

SIM_EXPORT bool Set_LED_ExternalFan_Info_byCardIndex(int card, Record info) {
  // Recorded before any check, so calls that fail also appear in the log.
  cardsim::RecordCall("Set" + Card(card) + " " + cardsim::Hex(info.bytes, sizeof info.bytes));
  cardsim::Card* found = cardsim::CardAt(card);
  if (found == nullptr || cardsim::State().failSet) return false;
  if (Valid(info, 24)) {
    found->red = IntAt(info, 28);
    found->green = IntAt(info, 32);
    found->blue = IntAt(info, 36);
  }
  if (Valid(info, 48)) found->effect = info.bytes[52];
  if (Valid(info, 56)) found->burn = info.bytes[60];
  if (Valid(info, 64)) found->frame = info.bytes[68];
  // Comes last so that a reset wins over an effect in the same record: with effect 3 and a reset
  // both flagged, the card ends at effect 1. Colour, burn and frame keep what was set above.
  if (Valid(info, 0) && info.bytes[4] == 1) {
    found->effect = 1;
  }
  return true;
}

SIM_EXPORT bool Get_LED_ExternalFan_Info_byCardIndex(int card, Record* info) {
  cardsim::RecordCall("Get" + Card(card) + " " + cardsim::Hex(info->bytes, sizeof info->bytes));
  const cardsim::Card* found = cardsim::CardAt(card);
  if (found == nullptr || cardsim::State().failGet) return false;
  PutInt(*info, 28, found->red);
  PutInt(*info, 32, found->green);
  PutInt(*info, 36, found->blue);
  // Only the low byte fits in the record, so an effect described as 300 is reported as 44. Bytes
  // not written here, the flags included, go back as the caller sent them.
  info->bytes[52] = static_cast<unsigned char>(found->effect);
  info->bytes[60] = static_cast<unsigned char>(found->burn);
  info->bytes[68] = static_cast<unsigned char>(found->frame);
  return true;
}

#ifndef SIM_WITHOUT_MONITOR
SIM_EXPORT int MonitorCurrentData(int card, int what) {
  cardsim::RecordCall("MonitorCurrentData" + Card(card) + " " + std::to_string(what));
  const cardsim::Card* found = cardsim::CardAt(card);
  // An unknown card and a selector other than 5 both give 0.
  return found != nullptr && what == 5 ? found->temperature : 0;
}
#endif

SIM_EXPORT int GetDeviceBus(int card, int* bus) {
  cardsim::RecordCall("GetDeviceBus" + Card(card));
  const cardsim::Card* found = cardsim::CardAt(card);
  // The caller's bus variable is left untouched when the card is unknown.
  if (found == nullptr) return 0;
  *bus = found->bus;
  return 1;
}

// The card is not looked up and the three arguments are only logged, so an index without a card
// gets the same level.
SIM_EXPORT int GetLEDDeviceSpeedLevel(int card, intptr_t a, intptr_t b, intptr_t c) {
  cardsim::RecordCall("GetLEDDeviceSpeedLevel" + Card(card) + " " + std::to_string(a) + " " + std::to_string(b) +
                      " " + std::to_string(c));
  return cardsim::State().speedLevel;
}
