// A fresh root per test for the answers, with the record sets of
// tests/fixtures/answers/<set>/ (versioninfo.ini, optioninfo.ini,
// deviceinfo.ini) at hand, and UpdateItemCount at 0 unless a test sets it.
#pragma once
#include <string>

#include "records_fixture.h"
#include "service/host/state.h"

class AnswersTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    UpdateItemCount = 0;
    ControlCenterProtocolV2 = true;
  }
  void TearDown() override {
    UpdateItemCount = 0;
    RecordsTest::TearDown();
  }

  // Writes the three record files of a fixture set.
  void FixtureSet(const std::string& set) {
    const std::string folder = std::string(VYX_FIXTURES_DIR) + "/answers/" + set + "/";
    VersionInfo(ReadFile(folder + "versioninfo.ini").c_str());
    OptionInfo(ReadFile(folder + "optioninfo.ini").c_str());
    DeviceInfo(ReadFile(folder + "deviceinfo.ini").c_str());
  }
  static std::string Fixture(const std::string& relative) {
    return ReadFile(std::string(VYX_FIXTURES_DIR) + "/answers/" + relative);
  }
};
