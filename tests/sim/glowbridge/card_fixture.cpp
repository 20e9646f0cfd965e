/*
 * Turns the "gpu" sections of a machine description into cards and helper settings held in memory,
 * and gives the simulated library functions access to them. The first use of State reads the
 * description; later lookups work on that same object, so lighting values written through a
 * pointer from CardAt are seen by later reads. RecordCall goes through State too, because the
 * log's path comes from the description, so recording a call is enough to trigger the reading.
 */
#include "card_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "description.h"

namespace cardsim {
namespace {

// A decimal or 0x hexadecimal number, with an optional minus sign; 0 when
// the text is not a number.
int ToInt(std::string_view text) {
  // ParseNumber knows no sign, so the minus is cut off first and applied afterwards: "-0x10" is
  // parsed as 16 and becomes -16.
  const bool negative = !text.empty() && text.front() == '-';
  uint64_t value = 0;
  if (!sim::ParseNumber(negative ? text.substr(1) : text, value)) return 0;
  return static_cast<int>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

std::string DescriptionPath() {
  // A variable that is set but empty counts as unset, here and for VYX_ROOT.
  if (const char* path = std::getenv("VYX_CARD_SIM"); path != nullptr && *path != '\0') return path;
  const char* root = std::getenv("VYX_ROOT");
  return std::string(root != nullptr && *root != '\0' ? root : "/var/lib/vyx-pulse-agent") + "/machine/machine.txt";
}

void SetCardKey(Card& card, const std::string& key, const std::string& value) {
  struct Field {
    const char* key;
    int Card::*member;
  };
  static const Field fields[] = {
      {"controller", &Card::controller}, {"bus", &Card::bus},     {"temperature", &Card::temperature},
      {"effect", &Card::effect},         {"red", &Card::red},     {"green", &Card::green},
      {"blue", &Card::blue},             {"frame", &Card::frame}, {"burn", &Card::burn},
  };
  if (key == "model") {
    card.model = value;
    return;
  }
  // Keys arrive in lower case from the reader, so an exact comparison is enough. An unknown key
  // matches no field and is ignored.
  for (const Field& field : fields) {
    if (key == field.key) card.*(field.member) = ToInt(value);
  }
}

void SetHelperKey(Machine& machine, const std::string& folder, const std::string& key, const std::string& value) {
  if (key == "vendor-init") machine.vendorInit = ToInt(value);
  if (key == "tweak-init") machine.tweakInit = ToInt(value);
  // Each "fail" line sets both flags, so the last one wins: "set" followed by "get" leaves only
  // failGet on, and another word clears both.
  if (key == "fail") {
    machine.failSet = sim::Lower(value) == "set";
    machine.failGet = sim::Lower(value) == "get";
  }
  if (key == "speed-level") machine.speedLevel = ToInt(value);
  if (key == "calls") machine.callsPath = !value.empty() && value[0] == '/' ? value : folder + value;
}

// The "gpu" sections of the machine's description, in the simulated
// machine's own text form.
Machine Read() {
  Machine machine;
  const std::string path = DescriptionPath();
  // Keeps the trailing slash so that a relative calls file can simply be appended. Without a
  // slash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  const sim::Description description = sim::ReadDescription(path);
  for (const sim::Section* section : description.OfKind("gpu")) {
    const bool helpers = sim::Lower(section->argument) == "helpers";
    if (!helpers) {
      Card card;
      // Taken before the card is added, so it equals the card's own index; a "bus" key in the
      // section then replaces it.
      card.bus = static_cast<int>(machine.cards.size());
      machine.cards.push_back(card);
    }
    for (const sim::Entry& entry : section->entries) {
      if (helpers) {
        SetHelperKey(machine, folder, entry.key, entry.value);
      } else {
        SetCardKey(machine.cards.back(), entry.key, entry.value);
      }
    }
  }
  return machine;
}

}  // namespace

Machine& State() {
  // Initialising a local static runs once, even if several threads arrive together; the others
  // wait for it.
  static Machine machine = Read();
  return machine;
}

Card* CardAt(int index) {
  auto& cards = State().cards;
  return index >= 0 && static_cast<std::size_t>(index) < cards.size() ? &cards[index] : nullptr;
}

// If two cards share a bus number, the one described first is returned.
const Card* CardOnBus(int bus) {
  for (const Card& card : State().cards) {
    if (card.bus == bus) return &card;
  }
  return nullptr;
}

void RecordCall(const std::string& line) {
  static std::mutex lock;
  const std::string& path = State().callsPath;
  if (path.empty()) return;
  std::lock_guard<std::mutex> hold(lock);
  // Closing after each line lets a test read the file between calls. If the file cannot be opened,
  // the line is dropped and the simulated call goes on.
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace cardsim
