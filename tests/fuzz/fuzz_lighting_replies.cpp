// The lighting service's capability and status answers as the helper reads
// them: whatever they hold, the effect profile sent back is well-formed XML
// and names, read back by an XML parser, exactly the devices the answers
// named: one "led" per capability record and one "order" per device of the
// status answer, with the same names in the same order.
// Input: the capability answer, a NUL byte, the status answer (each read up
// to its first NUL byte, as the helper reads the service's text).
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "service/lighting/lumo_service_helper.h"

namespace {

// The answer as the helper parses it.
void Feed(LumoServiceHelper& helper, const std::string& answer, bool caps) {
  tinyxml2::XMLDocument document;
  document.Parse(answer.c_str());
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (root == nullptr) return;
  if (caps) {
    helper.ParseDeviceCap(root);
  } else {
    helper.ParseDeviceStatus(root);
  }
}

// The "key" attributes of the children `name` of `parent` ("" where there is none).
std::vector<std::string> Keys(const tinyxml2::XMLElement* parent, const char* name) {
  std::vector<std::string> keys;
  if (parent == nullptr) return keys;
  for (const tinyxml2::XMLElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
    const char* key = e->Attribute("key");
    keys.push_back(key ? key : "");
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\0');
  const std::string caps = bytes.substr(0, split);
  const std::string status = split == std::string::npos ? std::string() : bytes.substr(split + 1);

  LumoServiceHelper helper;
  Feed(helper, caps, true);
  Feed(helper, status, false);
  const std::string profile = helper.ProfileDocument();

  tinyxml2::XMLDocument sent;
  fuzz::Require(sent.Parse(profile.c_str(), profile.size()) == tinyxml2::XML_SUCCESS,
                "the profile sent back is well-formed XML");
  const tinyxml2::XMLElement* root = sent.RootElement();
  const tinyxml2::XMLElement* device = root ? root->FirstChildElement("device") : nullptr;
  const tinyxml2::XMLElement* scene = device ? device->FirstChildElement("scene") : nullptr;
  const tinyxml2::XMLElement* mode = scene ? scene->FirstChildElement("mode") : nullptr;
  fuzz::Require(mode != nullptr, "the profile has its mode element");

  std::vector<std::string> named;
  for (const auto& [name, record] : helper.deviceCaps) named.push_back(name);
  fuzz::Require(Keys(mode, "led") == named, "the profile's led records name the devices of the capability answer");
  std::vector<std::string> grouped;
  for (const auto& [name, inGroup] : helper.deviceGroupStatus) grouped.push_back(name);
  fuzz::Require(Keys(mode->FirstChildElement("effect_path_order"), "order") == grouped,
                "the profile's order names the devices of the status answer");
  return 0;
}
