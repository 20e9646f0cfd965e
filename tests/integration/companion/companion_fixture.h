// The companion tests' world: one system root for the program, the fake
// content service restarted per test with the test's catalogue and package
// files, the real download library, the fake control centre on the pipe, and
// installer scripts that register what a real installer would.
#pragma once
#define _TURN_OFF_PLATFORM_STRING
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content_peer.h"
#include "control_centre_pipe.h"
#include "zip_builder.h"

namespace companiontest {

namespace fs = std::filesystem;

// One profile of the fake catalogue; "package" names a file under /files/.
struct Profile {
  Profile(int i, int c, std::string m, std::string v, std::string p = "", std::string file = "",
          std::string date = "2022-03-04T00:00:00Z")
      : id(i), category(c), model(std::move(m)), version(std::move(v)), parameters(std::move(p)),
        packageFile(std::move(file)), modifyDate(std::move(date)) {}
  int id = 0;
  int category = 13;
  std::string model;
  std::string version;
  std::string parameters;
  std::string packageFile;  // empty: no package
  std::string modifyDate = "2022-03-04T00:00:00Z";
};

// A profile as the service answers it (the catalogue's "{base}" made the content host).
std::string ProfileText(const Profile& p);

fs::path Root();
fs::path FilesDir();
// The built tools, for the installer scripts.
std::string Vyxreg();
std::string Vyxsc();

// A shell script that registers `version` as REG_SZ "value" of HKLM\`key`.
std::string RegisterLine(const std::string& key, const std::string& value, const std::string& version);
// A shell script line that deletes HKLM\`key` with its values.
std::string UnregisterLine(const std::string& key);
// A script line that appends "<name> <arguments>" to the calls file.
std::string RecordLine(const std::string& name);
std::string Script(const std::vector<std::string>& lines);
// "<name> <arguments>" of each installer run, in order.
std::vector<std::string> Calls();

// A package zip under FilesDir(); its SHA-256 goes into the catalogue.
void WritePackage(const std::string& file, const std::vector<ziptest::Entry>& entries);
// Cuts a package that WritePackage wrote to `keep` (0..1) of its bytes; the
// catalogue then gives the cut file's digest, as a service that lists what it
// holds does.
void CutPackage(const std::string& file, double keep);
// The SHA-256 of a package that WritePackage wrote, as the catalogue gives it.
std::string PackageDigest(const std::string& file);

// The shared content service launcher with the tests' catalogue and files.
class ContentPeer {
 public:
  void Start(const std::vector<Profile>& profiles);
  void Stop() { peer_.Stop(); }
  // The settings the service acts on from its next request on (its control file).
  void Control(const std::string& json) const { peer_.Control(json, std::chrono::milliseconds(0)); }
  // Request lines "METHOD path" in order.
  std::vector<std::string> Requests() const;
  int Count(const std::string& line) const;
  // The requests whose Host header names `host`, as "METHOD path authorization".
  std::vector<std::string> RequestsAt(const std::string& host) const;

 private:
  vyxtest::ContentPeer peer_;
};

class Companion : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Serves the catalogue and fetches a fresh token.
  void Serve(const std::vector<Profile>& profiles);
  std::string NewLog() const;
  static std::wstring Version(const std::wstring& section, const std::wstring& key);
  static std::wstring Option(const std::wstring& section, const std::wstring& key);
  static void SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& text);

  static ContentPeer peer_;
  static std::unique_ptr<peers::ControlCentrePipe> centre_;
  std::vector<uint64_t> sleeps_;
  size_t from_ = 0;
};

}  // namespace companiontest
