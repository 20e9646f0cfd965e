#include "card_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace cardsim {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 0)); }

std::string FixturePath() {
  if (const char* path = std::getenv("VYX_CARD_SIM"); path != nullptr && *path != '\0') return path;
  const char* root = std::getenv("VYX_ROOT");
  return std::string(root != nullptr && *root != '\0' ? root : "/var/lib/vyx-pulse-agent") +
         "/machine/graphics-cards.ini";
}

void SetCardKey(Card& card, const std::string& key, const std::string& value) {
  struct Field {
    const char* key;
    int Card::*member;
  };
  static const Field fields[] = {
      {"controller", &Card::controller}, {"bus", &Card::bus},       {"temperature", &Card::temperature},
      {"effect", &Card::effect},         {"red", &Card::red},       {"green", &Card::green},
      {"blue", &Card::blue},             {"frame", &Card::frame},   {"burn", &Card::burn},
  };
  if (key == "model") {
    card.model = value;
    return;
  }
  for (const Field& field : fields) {
    if (key == field.key) card.*(field.member) = ToInt(value);
  }
}

void SetMachineKey(Machine& machine, const std::string& key, const std::string& value) {
  if (key == "vendor_init") machine.vendorInit = ToInt(value);
  if (key == "tweak_init") machine.tweakInit = ToInt(value);
  if (key == "fail") {
    machine.failSet = value == "set";
    machine.failGet = value == "get";
  }
  if (key == "speed_level") machine.speedLevel = ToInt(value);
  if (key == "calls") machine.callsPath = value;
}

Machine Read() {
  Machine machine;
  std::ifstream in(FixturePath());
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line == "[card]") {
      Card card;
      card.bus = static_cast<int>(machine.cards.size());
      machine.cards.push_back(card);
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (machine.cards.empty()) {
      SetMachineKey(machine, key, value);
    } else {
      SetCardKey(machine.cards.back(), key, value);
    }
  }
  return machine;
}

}  // namespace

Machine& State() {
  static Machine machine = Read();
  return machine;
}

Card* CardAt(int index) {
  auto& cards = State().cards;
  return index >= 0 && static_cast<std::size_t>(index) < cards.size() ? &cards[index] : nullptr;
}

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
