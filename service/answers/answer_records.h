// What the answers to the apps share: the XML document frame (declaration,
// "root", the keyed element builder, the printer's text) and the readers of the
// record files with their guard against damaged counts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "service/records/record_schema.h"

// The most version triples or indexes of one kind an answer walks: a writer
// stores at most one dependency page (20 rows) per kind.
inline constexpr int32_t kMaxAnswerItems = 20;

// A new element `name` under `parent`, with the attribute "key" when `key` is
// not empty and always a text child (empty or not).
tinyxml2::XMLElement* AddKeyedElement(tinyxml2::XMLDocument& document, tinyxml2::XMLNode* parent, const char* name,
                                      const std::string& key, const std::string& text);

// Reads one value of a record file (a missing key reads "0").
using RecordReader = std::wstring (*)(const std::wstring& section, const std::wstring& key);

// One indexed package kind of a record: the item key of the answers and the
// kind whose count key and version triples it shows.
struct IndexedKind {
  const char* itemKey;
  records::Kind kind;
};
inline constexpr IndexedKind kLumoKitKind{"LUMO Kit", records::Kind::Content};
inline constexpr IndexedKind kHalKind{"HAL", records::Kind::Hal};

// A document holding the UTF-8 declaration and an empty element "root", with
// the builders of the entry/item/version tree of the update lists.
class AnswerDocument {
 public:
  AnswerDocument();
  AnswerDocument(const AnswerDocument&) = delete;
  AnswerDocument& operator=(const AnswerDocument&) = delete;

  tinyxml2::XMLDocument& Document() { return document_; }
  tinyxml2::XMLElement* Root() { return root_; }
  // The element under `parent` (AddKeyedElement with an empty key).
  tinyxml2::XMLElement* Leaf(tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
    return AddKeyedElement(document_, parent, name, std::string(), text);
  }
  // An entry "Name" under root with its key and the attribute "type".
  tinyxml2::XMLElement* Entry(const std::string& key, const std::wstring& type);
  // An "item" of the entry with its key and the attribute "count" (the stored text).
  tinyxml2::XMLElement* Item(tinyxml2::XMLElement* entry, const std::string& key, const std::wstring& count);
  // LocalVersion, ServerVersion and ModifyDate under the item.
  void Triple(tinyxml2::XMLElement* item, const std::wstring& local, const std::wstring& server,
              const std::wstring& date);
  // An item with count "1" holding the section's LocalVersion, ServerVersion, ModifyDate.
  void SingleItem(tinyxml2::XMLElement* entry, const char* key, RecordReader read, const std::wstring& section);
  // An item of an indexed kind: the stored count text, then the triples of the
  // indexes it names (at most kMaxAnswerItems).
  void IndexedItem(tinyxml2::XMLElement* entry, const IndexedKind& kind, RecordReader read,
                   const std::wstring& section);
  // The document as tinyxml2's (not compact) printer writes it.
  std::string Print();

 private:
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* root_ = nullptr;
};

// Record values as the answers read them: a missing key reads "0".
std::wstring VersionRecord(const std::wstring& section, const std::wstring& key);
std::wstring OptionRecord(const std::wstring& section, const std::wstring& key);
std::wstring DeviceRecord(const std::wstring& section, const std::wstring& key);

// A stored count text as a number of indexes to walk: its leading decimal
// number, 0 without one or below 0, at most kMaxAnswerItems. A text that is
// not a plain count gets a log line naming `where`.
int32_t WalkedCount(const std::wstring& text, const std::string& where);

// The section names of a record file in file order (empty without the file).
std::vector<std::wstring> RecordSections(const std::wstring& file);

// True when the device record is plugged in (Plugin exactly "1").
bool IsPlugged(const std::wstring& section);
// The name the apps see for a device record: DisplayName for "ALL MB", else Name.
std::wstring ShownDeviceName(const std::wstring& section);
// The platform record's DeviceType is "Desktop".
bool IsDesktopPlatform();
