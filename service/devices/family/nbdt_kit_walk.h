// The one walk over the family's lighting kits, shared by the family update's
// content-kit step, the recovery and the editor's content request. The family
// profile's version picks the flow (KitFlowFor): above 20200229 on the
// family's notebooks only the row of the keyboard's layout, above 20191231
// every kit row, otherwise the family package itself. The walk owns the rows
// it takes, the record keys each install writes and the lines common to all;
// the caller says how an entry's installed version is read, how a row's
// package goes in, what progress is sent and which tags its lines carry.
// Callers hold the content-state lock.
#pragma once
#include <functional>
#include <string>

#include "service/content/content_item.h"
#include "service/host/kit_flow.h"

namespace nbdt {

struct KitWalk {
  std::string tag;           // the caller's log tag
  std::string flowTag;       // the tag of the "[LumoKit] New flow" and "New Layout flow" lines
  std::string kitRowsCount;  // after `tag`, before the kit-row flow's row count
  // Whether a failed profile look-up of a row sets UpdateError to 1 in the
  // kit-row flow (the layout flow's always does).
  bool kitRowFailSetsCode = true;
  // The installed version of the kits' entry `i` for a row of `rowModel`
  // (empty in the single-kit flow). In the layout flow `i` counts the rows
  // of the keyboard's layout.
  std::function<std::wstring(KitFlow flow, int i, const std::wstring& rowModel)> installed;
  // Installs a row's profile (its package may be "null"), recording the
  // version under `versionKey`, and cleans up after it.
  std::function<void(KitFlow flow, const ContentItem& profile, const std::wstring& rowModel,
                     const std::wstring& versionKey)>
      installRow;
  // Sent before each row's profile look-up and before the family package's
  // install; may be empty.
  std::function<void()> progress;
  // Whether the single-kit flow passes over a family profile without package.
  bool singleKitNeedsPackage = false;
  // Whether the layout flow judges a row by the row's own version (else by
  // the offer the record keeps for the row's entry).
  bool layoutJudgesRowVersion = false;
  // A warning logged when no package of the single kit matched its digest
  // (empty: none); one that did not unpack has its own line.
  std::string singleKitFailed;
};

// The installed version of the kits' entry `i` as the family's record keeps
// it (its ContentLocalVersion of that index), for a KitWalk's `installed`.
std::wstring RecordedKitVersion(KitFlow flow, int i, const std::wstring& rowModel);

// Walks the "Lumo Kit" rows of DependanceTable for the family of `family`.
void WalkFamilyKits(const ContentItem& family, const KitWalk& walk);

}  // namespace nbdt
