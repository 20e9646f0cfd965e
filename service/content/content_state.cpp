// The dependency tables, the selected row and the current item's reset.
#include "service/content/content_state.h"

#include <stdexcept>

// A dependency list passes through these run-owned tables in two steps: FilterDependanceByCategory
// packs one category's rows into SelectionTable, then SelectDependance copies one of them into
// SelectedDependance. SelectionTable holds copies, so it must be filtered again after
// DependanceTable changes. Firmware variants skip the filter and are picked straight from
// KeyboardCandidateTable.
RunShared<DependanceRows> DependanceTable;
RunShared<DependanceRows> SelectionTable;
RunShared<DependanceRows> KeyboardCandidateTable;
RunShared<SelectedDependanceValues> SelectedDependance{SelectedDependanceValues{}};

void ResetContentItem() {
  CurrentItem.With([](ContentItem& item) {
    item.id = 0;
    item.category = 0;
    item.model.clear();
    item.parameters.clear();
    item.advanced_param1.clear();
    item.advanced_param2.clear();
    item.advanced_param3.clear();
    // Leaves the version empty, not "0" as in a fresh ContentItem or after ResetDownloadState.
    item.version.clear();
    item.package.clear();
    item.md5.clear();
    // The digest goes too: a profile that carries none must not be checked
    // against the digest of the package queried before it.
    item.file_hash_sha256.clear();
    item.prerequisites.clear();
    item.modify_date.clear();
  });
}

void FilterDependanceByCategory(int32_t category) {
  const std::wstring wanted = std::to_wstring(category);
  SelectionTable.With([&](DependanceRows& selection) {
    for (DependanceRow& row : selection) row.clear();
    SelectionCount = 0;
    DependanceTable.With([&](const DependanceRows& table) {
      size_t next = 0;
      for (const DependanceRow& row : table) {
        if (row.empty()) continue;
        if (row.at(1) != wanted) continue;
        // Table rows of categories 3, 5 and 3 filtered for 3 land in rows 0 and 1 with a count of
        // 2. Both arrays have the same size, so next cannot run past the end.
        selection[next++] = row;
        SelectionCount = static_cast<int32_t>(next);
      }
    });
  });
}

namespace {

void SelectFrom(const RunShared<DependanceRows>& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= kDependanceRowCount) {
    throw std::out_of_range("dependency row index out of range");
  }
  const DependanceRow row = table.Get()[static_cast<size_t>(index)];
  SelectedDependance.With([&](SelectedDependanceValues& selected) {
    // An index below 20 but past the filled rows gets here with an empty row, and at(0) throws
    // before selected is touched.
    selected.id = std::stoi(row.at(0));
    (void)std::stoi(row.at(1));  // read and dropped: the category is not kept
    selected.model = row.at(2);
    selected.version = row.at(3);
    selected.parameters = row.at(4);
    selected.advanced_param1 = row.at(5);
    selected.advanced_param2 = row.at(6);
    selected.advanced_param3 = row.at(7);
    selected.modify_date = row.at(8);
  });
}

}  // namespace

void SelectDependance(int32_t index) { SelectFrom(SelectionTable, index); }
void SelectFirmwareDependance(int32_t index) { SelectFrom(KeyboardCandidateTable, index); }

const InstallerLabel* FindInstallerLabel(std::wstring_view label) {
  for (const InstallerLabel& entry : kInstallerLabels) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

std::recursive_mutex& ContentStateLock() {
  // Built on the first call, which the language makes safe when several threads arrive at once.
  static std::recursive_mutex lock;
  return lock;
}
