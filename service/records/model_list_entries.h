// Business mode: the entries of the control centre's model list (ModelList.ini,
// section ModelListSection) that carry a given VIDPID.
#pragma once
#include <string>
#include <vector>

struct ModelListEntry {
  std::wstring key;   // the entry number k as decimal text
  std::wstring name;  // the value of "<k>_Name"
};

// Every entry k from 1 to the list's Count whose "<k>_PID" equals `vidPid`, in
// order. A Count that is not a decimal number counts as 0 (logged); a Count
// beyond kMaxModelListEntries is cut there (logged).
std::vector<ModelListEntry> ModelListEntriesFor(const std::wstring& vidPid);

inline constexpr int kMaxModelListEntries = 1000;
