// What an update item is told after its flow: done only when the machine shows
// it done. Before the flow the item's pending package entries are noted with
// the versions they offer (the callers know which entries an item stands for:
// the apps' update lists, the unattended pass's list, the device recovery);
// after it the records are read again. A flow that ended without an error
// while an offered version is still not installed fails its item, whatever
// path the flow took.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One package entry of a record file that was behind: where it is and the
// version it offered when it was noted.
struct OfferedEntry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
  std::wstring serverKey;
  std::wstring offered;
};
using OfferedVersions = std::vector<OfferedEntry>;

// The code `item` is told: `flowCode` when it is not 0 or when every entry of
// `offered` now has the version it offered installed by IsVersionInstalled
// (no entry: nothing was offered, the item is done). Otherwise 1,
// with one log line under `tag` (the item, the version offered, the version
// installed) and that code as ErrorCode in each record still behind.
int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         int32_t flowCode);

// An item end: runs the item's flow from a cleared UpdateError, holding its
// content-service requests to the item's bound (content_http::ItemBound,
// 3 min of program time), and leaves in UpdateError the code the item is told
// (JudgeItemOutcome over `offered`, noted before the flow). A request that
// the bound stopped makes the flow's code 1, the failed query's.
void RunJudgedItem(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                   const std::function<void()>& flow);
