// Simulated Tabulon_x64.dll: the card maker's board tweak-table library,
// naming the fixture's cards by bus (format in card_fixture.h). Built with
// SIM_WITHOUT_REINIT it lacks ReInit_TBL_DLL, as an incomplete library would.
#include <cstring>
#include <string>

#include "card_fixture.h"

namespace {
constexpr std::size_t kNameSize = 64;
}

SIM_EXPORT int InitGetBIOSTweakTableData() {
  cardsim::RecordCall("InitGetBIOSTweakTableData");
  return cardsim::State().tweakInit;
}

// Fills the 64-byte name buffer; a name of 64 characters or more arrives
// without its terminator, as the real table's fixed fields may.
SIM_EXPORT int GetModelNameForTweakTableByBus(char* name, int bus) {
  cardsim::RecordCall("GetModelNameForTweakTableByBus " + std::to_string(bus));
  const cardsim::Card* card = cardsim::CardOnBus(bus);
  if (card == nullptr) return 0;
  const std::size_t length = card->model.size() < kNameSize ? card->model.size() + 1 : kNameSize;
  std::memcpy(name, card->model.c_str(), length);
  return 1;
}

#ifndef SIM_WITHOUT_REINIT
SIM_EXPORT int ReInit_TBL_DLL() {
  cardsim::RecordCall("ReInit_TBL_DLL");
  return 1;
}
#endif

SIM_EXPORT int GetModelNameForTweakTable(char* name) {
  cardsim::RecordCall("GetModelNameForTweakTable");
  if (name != nullptr) name[0] = '\0';
  return 0;
}
