#include "service/records/record_schema.h"

#include "service/host/ini_records.h"
#include "service/host/versions.h"
#include "service/records/record_reading.h"

namespace records {

bool Behind(const std::wstring& section, Kind kind, int32_t index, const std::wstring& file) {
  const KindKeys& keys = KeysOf(kind);
  return IsNewerVersion(ReadIniString(section, IndexedKey(keys.serverKey, index), file),
                        ReadIniString(section, IndexedKey(keys.localKey, index), file));
}

void WriteEntry(const std::wstring& section, Kind kind, int32_t index, const std::wstring& local,
                const std::wstring& server, const std::wstring& date, const std::wstring& file) {
  const KindKeys& keys = KeysOf(kind);
  WriteIniString(section, IndexedKey(keys.localKey, index), local, file);
  WriteIniString(section, IndexedKey(keys.serverKey, index), server, file);
  WriteIniString(section, IndexedKey(keys.dateKey, index), date, file);
}

NewRecord& NewRecord::Key(const wchar_t* key, std::wstring value) {
  keys_.emplace_back(key, std::move(value));
  return *this;
}

NewRecord& NewRecord::Block(Kind kind, std::wstring count, std::wstring local, std::wstring server,
                            std::wstring date) {
  Key(KeysOf(kind).countKey, std::move(count));
  return Entry(kind, std::move(local), std::move(server), std::move(date));
}

NewRecord& NewRecord::Entry(Kind kind, std::wstring local, std::wstring server, std::wstring date) {
  const KindKeys& keys = KeysOf(kind);
  Key(keys.localKey, std::move(local));
  Key(keys.serverKey, std::move(server));
  return Key(keys.dateKey, std::move(date));
}

void NewRecord::Write(const std::wstring& section, const std::wstring& file) const {
  WriteRecordKeys(section, keys_, file);
}

}  // namespace records
