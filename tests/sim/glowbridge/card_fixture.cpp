#include "card_fixture.h"

#include <cctype>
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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value as written, without the quotes that keep blanks at its ends.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

int ToInt(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return static_cast<int>(std::strtoll(text.c_str(), nullptr, hex ? 16 : 10));
}

std::string DescriptionPath() {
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
  for (const Field& field : fields) {
    if (key == field.key) card.*(field.member) = ToInt(value);
  }
}

void SetHelperKey(Machine& machine, const std::string& folder, const std::string& key, const std::string& value) {
  if (key == "vendor-init") machine.vendorInit = ToInt(value);
  if (key == "tweak-init") machine.tweakInit = ToInt(value);
  if (key == "fail") {
    machine.failSet = Lower(value) == "set";
    machine.failGet = Lower(value) == "get";
  }
  if (key == "speed-level") machine.speedLevel = ToInt(value);
  if (key == "calls") machine.callsPath = !value.empty() && value[0] == '/' ? value : folder + value;
}

Machine Read() {
  Machine machine;
  const std::string path = DescriptionPath();
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::ifstream in(path);
  enum class Section { Other, Helpers, Card } section = Section::Other;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string header = Lower(Trim(line.substr(1, line.size() - 2)));
      const auto blank = header.find_first_of(" \t");
      const std::string kind = header.substr(0, blank);
      const std::string argument = blank == std::string::npos ? "" : Trim(header.substr(blank));
      section = Section::Other;
      if (kind == "gpu" && argument == "helpers") {
        section = Section::Helpers;
      } else if (kind == "gpu") {
        section = Section::Card;
        Card card;
        card.bus = static_cast<int>(machine.cards.size());
        machine.cards.push_back(card);
      }
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || section == Section::Other) continue;
    const std::string key = Lower(Trim(line.substr(0, equals)));
    const std::string value = Unquote(Trim(line.substr(equals + 1)));
    if (section == Section::Helpers) {
      SetHelperKey(machine, folder, key, value);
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
