// The family update's progress and series profile belong to the run that set
// them: another run (here one begun on the same thread inside the first)
// starts from the initial values and leaves the first run's alone.
#include <gtest/gtest.h>

#include <string>

#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/run_context.h"

namespace {

TEST(FamilyRunValues, EachRunKeepsItsOwn) {
  const RunScope first;
  nbdt::Progress() = nbdt::FamilyProgress{5, 3};
  ContentItem profile;
  profile.version = L"2.0.1";
  nbdt::SeriesProfile() = profile;

  nbdt::FamilyProgress seenProgress;
  std::wstring seenVersion;
  {
    const RunScope second;
    nbdt::Progress() = nbdt::FamilyProgress{2, 1};
    seenProgress = nbdt::Progress();
    seenVersion = static_cast<ContentItem>(nbdt::SeriesProfile()).version;
  }
  EXPECT_EQ(seenProgress.total, 2);
  EXPECT_EQ(seenVersion, ContentItem{}.version);

  const nbdt::FamilyProgress mine = nbdt::Progress();
  EXPECT_EQ(mine.total, 5);
  EXPECT_EQ(mine.k, 3);
  EXPECT_EQ(static_cast<ContentItem>(nbdt::SeriesProfile()).version, L"2.0.1");
}

}  // namespace
