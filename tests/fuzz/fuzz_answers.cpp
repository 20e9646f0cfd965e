// The three record files as the answers to the apps read them: whatever the
// files hold, the update list and the device-content list are well-formed XML
// of one "root" holding only characters XML 1.0 allows, and building them
// leaves every record file as it was (the answers write nothing).
// Input: one byte for UpdateItemCount (0..2), then versioninfo.ini,
// optioninfo.ini and deviceinfo.ini separated by NUL bytes (a missing part: no
// such file).
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/state.h"
#include "service/answers/device_content_xml.h"
#include "service/answers/update_list_xml.h"
#include "unit/workers/xml_outline.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CheckAnswer(const std::string& xml, const char* what) {
  tinyxml2::XMLDocument document;
  fuzz::Require(document.Parse(xml.c_str(), xml.size()) == tinyxml2::XML_SUCCESS, what);
  const tinyxml2::XMLElement* root = document.RootElement();
  fuzz::Require(root != nullptr && std::string(root->Name()) == "root" && root->NextSiblingElement() == nullptr,
                "the answer has one element root");
  fuzz::Require(answertest::OnlyXmlChars(xml), "the answer holds only characters XML 1.0 allows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  UpdateItemCount = input.Byte() % 3;
  const std::string_view rest = input.Rest();
  const std::wstring files[] = {VersionInfoIniPath, OptionInfoIniPath, DeviceInfoIniPath};
  size_t from = 0;
  for (const std::wstring& windowsPath : files) {
    const fs::path file = platform::MapWindowsPath(windowsPath);
    std::error_code ignored;
    fs::remove(file, ignored);
    if (from > rest.size()) continue;
    const size_t end = std::min(rest.find('\0', from), rest.size());
    fs::create_directories(file.parent_path(), ignored);
    std::ofstream(file, std::ios::binary).write(rest.data() + from, static_cast<std::streamsize>(end - from));
    from = end + 1;
  }
  platform::ini::ClearCache();
  std::vector<std::optional<std::string>> before;
  for (const std::wstring& file : files) before.push_back(Bytes(platform::MapWindowsPath(file)));

  CheckAnswer(GetUpdateListXml(), "the update list is well-formed XML");
  CheckAnswer(GetDeviceContentXml(), "the device-content list is well-formed XML");

  for (size_t i = 0; i < std::size(files); ++i) {
    fuzz::Require(Bytes(platform::MapWindowsPath(files[i])) == before[i], "the record files are unchanged");
  }
  return 0;
}
