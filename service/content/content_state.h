// What the content-service queries leave behind for the check, update and
// recovery flows: the dependency tables and the row chosen from them, the
// reset of the current item, and the table of update error codes that the
// package pipeline reports through UpdateError.
//
// These values belong to the run that queried (RunShared, RunAtomic): a run
// never reads another's rows. The temp folder and its download file are one
// for the process: the content-state lock below keeps the runs that use them
// apart, and each copy of a value still sits behind the process-wide lock so
// that a reader never sees a torn row.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/content/content_item.h"
#include "service/host/state.h"

// One entry of a dependency list. A full row holds nine cells in this order:
// id, category, model, version, parameters, advanced_param1..3, modify_date.
// The list parse appends cells, so a row is full only when it was empty before.
using DependanceRow = std::vector<std::wstring>;

inline constexpr size_t kDependanceRowCount = 20;
using DependanceRows = std::array<DependanceRow, kDependanceRowCount>;

// First page of the dependency list last queried (element i in row i).
extern RunShared<DependanceRows> DependanceTable;
// The rows of DependanceTable of one category, packed from row 0.
extern RunShared<DependanceRows> SelectionTable;
// Firmware variants of a keyboard, built by the device flows.
extern RunShared<DependanceRows> KeyboardCandidateTable;

// The row chosen last (its category is not kept).
struct SelectedDependanceValues {
  int32_t id = 0;
  std::wstring model = L"none";
  std::wstring version = L"0";
  std::wstring parameters = L"null";
  std::wstring advanced_param1 = L"null";
  std::wstring advanced_param2 = L"null";
  std::wstring advanced_param3 = L"null";
  std::wstring modify_date = L"0";
};
extern RunShared<SelectedDependanceValues> SelectedDependance;

// Clears CurrentItem before a query: id and category 0, every text empty.
void ResetContentItem();

// Refills SelectionTable with the non-empty rows of DependanceTable whose
// category cell is exactly the decimal text of `category`; SelectionCount
// tells how many. Raises std::out_of_range for a row too short to carry a
// category.
void FilterDependanceByCategory(int32_t category);

// Copies row `index` of SelectionTable (or KeyboardCandidateTable) into
// SelectedDependance, cell by cell. Raises std::out_of_range for an index
// outside 0..19 or a row that lacks a cell (the cells before it are copied;
// nothing is changed for an empty row), std::invalid_argument when the id or
// category cell holds no number.
void SelectDependance(int32_t index);
void SelectFirmwareDependance(int32_t index);

// ---- Update error codes (UpdateError) ----
enum UpdateErrorCode : int32_t {
  kUpdateSucceeded = 0,
  // A content query that failed, and every other way an item ends without
  // its package installed and without a code of its own: among them a flow
  // that ended without an error while an offered version is still not
  // installed (the item end's judgement).
  kContentQueryFailed = 1,
  kDownloadFailed = 2,
  kDigestMismatch = 3,
  kInstallerNotStarted = 4,
  kContentKitFailed = 19,  // set by the device update flow's content-kit step
  // Set by the optional packages' installs when the installer did not exit in
  // time with success or the registration does not read the offered version.
  kAddOnNotInstalled = 22,
  kOptionHalNotInstalled = 23,
  // An app's device item whose device is not plugged in when its turn comes.
  kDeviceNotPresent = 24,
};

// The codes an installer run earns, by the label the flow gives it. Labels are
// matched whole and case-sensitively; any other label earns no code.
struct InstallerLabel {
  std::wstring_view label;
  int32_t timeoutCode;
  int32_t exitFailureCode;
  // Exit code 255 of this installer asks for a restart (RestartNeeded, this
  // log line, no error code); null: 255 is an ordinary failed exit.
  const char* restartLine;
};

inline constexpr InstallerLabel kInstallerLabels[] = {
    {L"Framework", 5, 6, "[Update] Framework need restart"},
    {L"MainSDK", 7, 8, "[Update] MainSDK need restart"},
    {L"LS", 9, 10, nullptr},
    {L"HAL", 11, 12, nullptr},
    {L"HTML", 13, 14, nullptr},
    {L"SDK", 15, 16, "[Update] DeviceSDK need restart"},
    {L"FW", 17, 18, nullptr},
    {L"APP", 20, 21, nullptr},
};

// The entry of `label`, or null for a label that earns no code.
const InstallerLabel* FindInstallerLabel(std::wstring_view label);

// Exit codes 0 and 3010 (a restart is required) count as success.
inline bool IsSuccessfulExitCode(int64_t exitCode) { return exitCode == 0 || exitCode == 3010; }

// ---- Ownership of the content-query state ----
// CurrentItem, the dependency tables, the selected row, the temp folder and its
// download file belong to one flow at a time. A plug-in flow, and each check,
// update and recovery item, holds this lock from its first ResetDownloadState
// or query through its last record write (never across a wait for a peer's
// answer). The check/update gate orders whole flows (a plug flow runs beside
// a check or an update only while that one waits for it, before it chooses
// its items); this lock keeps their steps apart, and the item flows of the
// unattended pass apart from a check that began before it. It is recursive
// because the USB re-probe after a firmware flash runs inside an update item.
std::recursive_mutex& ContentStateLock();
using ContentStateGuard = std::unique_lock<std::recursive_mutex>;
