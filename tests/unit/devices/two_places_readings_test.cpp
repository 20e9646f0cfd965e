// The readings of a kind an installer may register in one of two places: a
// program's uninstall entry (the 32-bit view and the native one) and a HAL
// (its two instance keys). Each shows the newer of its two places by the
// version rule, so an offer counts as installed when either place installs it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"
#include "service/records/installed_readings.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

using TwoPlacesReadings = vyxtest::TempRoot;

const std::wstring kGuid = L"5A7C3E21-9B4D-4F60-A812-3C5D7E9F0B14";

// Where one reading's two places are, first the one read first until now.
struct Reading {
  const char* name;
  reg::Hive hive;
  std::wstring firstKey;
  std::wstring secondKey;
  std::wstring value;
  std::function<std::wstring()> read;
};

void Place(const Reading& reading, const std::wstring& key, const std::optional<std::wstring>& version) {
  reg::DeleteTree(reading.hive, key);
  if (version) reg::Key::Create(reading.hive, key).Set(reading.value, reg::Value::String(*version));
}

TEST_F(TwoPlacesReadings, TheNewerPlaceIsWhatIsInstalled) {
  const Reading readings[] = {
      {"program", reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{" + kGuid + L"}",
       RegKeyUninstall + L"{" + kGuid + L"}", L"DisplayVersion", [] { return InstalledProgramVersion(kGuid); }},
      {"HAL", reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kGuid + L"}", HalInstanceKey2 + L"{" + kGuid + L"}",
       L"Version", [] { return InstalledHalVersion(kGuid); }},
  };
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::optional<std::wstring> first;
    std::optional<std::wstring> second;
    std::wstring shown;
  };
  const Case cases[] = {
      {L"2.0", none, L"2.0"},
      {none, L"2.0", L"2.0"},
      // An older registration left behind in the place read first.
      {L"1.0", L"2.0", L"2.0"},
      {L"2.0", L"1.0", L"2.0"},
      // Parts compare as numbers, whatever the text's form.
      {L"1, 10, 0, 0", L"1.9.5", L"1, 10, 0, 0"},
      {L"1.9.5", L"1, 10, 0, 0", L"1, 10, 0, 0"},
      // The same version in both: the first place's text.
      {L"2.0", L"2.0.0.0", L"2.0"},
      // A text that names no version loses to one that does.
      {L"unknown", L"1.5", L"1.5"},
      {L"1.5", L"unknown", L"1.5"},
      {L"0.0.0.0", L"1.5", L"1.5"},
      // Neither names a version: what is registered, "0" when nothing is.
      {L"unknown", none, L"unknown"},
      {none, L"unknown", L"unknown"},
      {none, none, L"0"},
  };
  for (const Reading& reading : readings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reading.name) + ": " + WideToUtf8(c.first.value_or(L"<none>")) + " | " +
                   WideToUtf8(c.second.value_or(L"<none>")));
      Place(reading, reading.firstKey, c.first);
      Place(reading, reading.secondKey, c.second);
      const std::wstring shown = reading.read();
      EXPECT_EQ(shown, c.shown);
      // Either place's version counts as installed.
      for (const std::optional<std::wstring>& place : {c.first, c.second}) {
        if (place && NamesVersion(*place)) {
          EXPECT_TRUE(IsVersionInstalled(*place, shown));
        }
      }
    }
  }
}

}  // namespace
