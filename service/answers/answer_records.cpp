/*
 * Builds the XML answers as a tree and turns them into text, with the record readers that feed it.
 * A caller creates an AnswerDocument, hangs entries, items and version triples under its root, and
 * calls Print last. The tree builders share one element helper, so an element gets its text child
 * before any later children. SingleItem and IndexedItem take a reader function as a parameter,
 * which lets the same tree code serve the version, option and device files. Stored text goes into
 * the tree unchanged and is checked for characters XML forbids once, on the finished print.
 */
#include "service/answers/answer_records.h"

#include <optional>

#include "platform/text.h"
#include "service/records/record_schema.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/text_helpers.h"

namespace {
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr wchar_t kReplacement = 0xFFFD;

// The characters XML 1.0 allows in a document.
bool IsXmlChar(wchar_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The printed text with every character XML 1.0 does not allow (a control
// character of a stored value, a byte that is not UTF-8) replaced by U+FFFD.
std::string XmlCharsOnly(const std::string& printed) {
  // Works on the whole printed document rather than on single values. The markup itself is plain
  // ASCII, so the replacement can only change text that came from values.
  std::wstring text = Utf8ToWide(printed);
  for (wchar_t& c : text) {
    if (!IsXmlChar(c)) c = kReplacement;
  }
  std::string out = WideToUtf8(text);
  // Comparing the result with the input catches both a replaced character and bytes that changed
  // in the round trip through wide text. The warning is written once per document, however many
  // characters differ.
  if (out != printed) {
    WriteLogString(kLogWarning,
                   "[Answers] A stored value holds characters XML does not allow; they are sent as U+FFFD");
  }
  return out;
}
}  // namespace

tinyxml2::XMLElement* AddKeyedElement(tinyxml2::XMLDocument& document, tinyxml2::XMLNode* parent, const char* name,
                                      const std::string& key, const std::string& text) {
  tinyxml2::XMLElement* element = document.NewElement(name);
  // An empty key leaves the attribute out altogether, which is how root and the leaves are made.
  if (!key.empty()) element->SetAttribute("key", key.c_str());
  // Set even when the text is empty: the empty text child makes the printer write an opening and a
  // closing tag instead of a self-closed element.
  element->SetText(text.c_str());
  parent->InsertEndChild(element);
  return element;
}

AnswerDocument::AnswerDocument() {
  // Parse clears the document before reading, so it has to run before root is added. The
  // declaration thereby becomes the first node and root the second.
  document_.Parse(kDeclaration);
  root_ = AddKeyedElement(document_, &document_, "root", std::string(), std::string());
}

tinyxml2::XMLElement* AnswerDocument::Entry(const std::string& key, const std::wstring& type) {
  tinyxml2::XMLElement* entry = AddKeyedElement(document_, root_, "Name", key, std::string());
  entry->SetAttribute("type", WideToUtf8(type).c_str());
  return entry;
}

tinyxml2::XMLElement* AnswerDocument::Item(tinyxml2::XMLElement* entry, const std::string& key,
                                           const std::wstring& count) {
  tinyxml2::XMLElement* item = AddKeyedElement(document_, entry, "item", key, std::string());
  item->SetAttribute("count", WideToUtf8(count).c_str());
  return item;
}

void AnswerDocument::Triple(tinyxml2::XMLElement* item, const std::wstring& local, const std::wstring& server,
                            const std::wstring& date) {
  Leaf(item, "LocalVersion", WideToUtf8(local));
  Leaf(item, "ServerVersion", WideToUtf8(server));
  Leaf(item, "ModifyDate", WideToUtf8(date));
}

// Reads three fixed key names, so it suits a section that stores one version without an index. The
// count "1" is written as a constant and does not come from the record.
void AnswerDocument::SingleItem(tinyxml2::XMLElement* entry, const char* key, RecordReader read,
                                const std::wstring& section) {
  Triple(Item(entry, key, L"1"), read(section, L"LocalVersion"), read(section, L"ServerVersion"),
         read(section, L"ModifyDate"));
}

void AnswerDocument::IndexedItem(tinyxml2::XMLElement* entry, const IndexedKind& kind, RecordReader read,
                                 const std::wstring& section) {
  const records::KindKeys& keys = records::KeysOf(kind.kind);
  const std::wstring count = read(section, keys.countKey);
  // The attribute shows the count exactly as stored, while the loop uses the limited number. A
  // stored "25" gives count="25" followed by 20 triples, and a text without a number is shown as
  // it is with no triples.
  tinyxml2::XMLElement* item = Item(entry, kind.itemKey, count);
  const int32_t n = WalkedCount(count, "[" + WideToUtf8(section) + "] " + WideToUtf8(keys.countKey));
  // Indexes start at 0, so a count of 3 reads indexes 0, 1 and 2. An index whose keys are missing
  // still gets a triple, filled with "0".
  for (int32_t i = 0; i < n; ++i) {
    Triple(item, read(section, IndexedKey(keys.localKey, i)), read(section, IndexedKey(keys.serverKey, i)),
           read(section, IndexedKey(keys.dateKey, i)));
  }
}

std::string AnswerDocument::Print() {
  tinyxml2::XMLPrinter printer;
  document_.Print(&printer);
  // The printer owns the buffer behind CStr, so the text is copied into a string before the
  // printer goes out of scope.
  return XmlCharsOnly(printer.CStr());
}

// This reader and the two after it differ only in the file they read. Their signature must stay
// that of RecordReader, because they are passed as function pointers.
std::wstring VersionRecord(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, VersionInfoIniPath);
}
std::wstring OptionRecord(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, OptionInfoIniPath);
}
std::wstring DeviceRecord(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}

int32_t WalkedCount(const std::wstring& text, const std::string& where) {
  const std::optional<int64_t> value = LeadingInteger(text);
  if (!value) {
    WriteLogString(kLogWarning,
                   "[Answers] " + where + " count is not a number (" + WideToUtf8(text) + "), none walked");
    return 0;
  }
  // Zero and negative counts are taken as an empty list and are not logged, unlike a text without
  // a number.
  if (*value <= 0) return 0;
  // The limit is tested on the 64-bit value, before the cast, so a huge count cannot wrap into a
  // small or negative one. 20 passes unchanged and 21 becomes 20.
  if (*value > kMaxAnswerItems) {
    WriteLogString(kLogWarning, "[Answers] " + where + " count " + WideToUtf8(text) +
                                    " is more than any record holds, " + std::to_string(kMaxAnswerItems) + " walked");
    return kMaxAnswerItems;
  }
  return static_cast<int32_t>(*value);
}

std::vector<std::wstring> RecordSections(const std::wstring& file) { return ReadIniSectionNames(file); }

bool IsPlugged(const std::wstring& section) { return DeviceRecord(section, L"Plugin") == L"1"; }

std::wstring ShownDeviceName(const std::wstring& section) {
  // The mainboard is recognised by its section name here, not by the Name stored in the record.
  return DeviceRecord(section, section == MainboardSection ? L"DisplayName" : L"Name");
}

bool IsDesktopPlatform() { return VersionRecord(L"NBDTHAL", L"DeviceType") == L"Desktop"; }
