// The RGB and ARGB header answers of the USB LED controllers, against
// responder processes plugged into a simulated machine.
#include <gtest/gtest.h>

#include "scoutline/mainboard/mbdetect.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

struct ArgbAnswer {
  bool found = false;
  int32_t count = -1;
  std::vector<std::string> headers;  // "source type leds"
};

ArgbAnswer Argb() {
  ArgbAnswer a;
  ArgbHeaderList headers;
  a.found = checkARGBHeaderFromUsbSolution(&a.count, &headers);
  for (const auto& h : headers)
    a.headers.push_back(std::to_string(h->source) + " " + std::to_string(h->type) + " " + std::to_string(h->ledCount));
  return a;
}

TEST(UsbHeaders, ArgbAnswers) {
  struct Controller {
    const char* product;
    const char* extra;
  };
  struct Case {
    const char* name;
    std::vector<Controller> controllers;
    bool found;
    int32_t count;
    std::vector<std::string> headers;
  };
  const char* sixKNoGen2 = "\"config\": {\"gen2\": false, \"headers\": [[1, 2], [1, 3], [1, 1], [0, 0]]}";
  const char* sixKGen2 =
      "\"config\": {\"gen2\": true, \"headers\": [[1, 2], [0, 0], [1, 3], [0, 0]]},"
      "\"units\": [{\"code\": 16, \"kind\": 17}, {\"code\": 34, \"leds\": 40, \"gen2_leds\": 200}]";
  const std::vector<Case> cases = {
      {"no controller", {}, false, 0, {}},
      {"ST class with two present headers, no 6k7750", {{"18A5", "\"presence\": [1, 1, 0, 0, 0]"}}, true, 2, {}},
      {"6k7750 without Gen2, two shown headers", {{"18F3", sixKNoGen2}}, true, 2, {}},
      // Header 0 has no unit of its own: Gen1 with the count of the last unit
      // answered. Header 2 has its unit but a Gen1 kind: its Gen2 count is not used.
      {"6k7750 with Gen2 and an ST controller", {{"18F3", sixKGen2}, {"1867", "\"presence\": [0, 1, 0, 0, 0]"}}, true, 3,
       {"1 1 40", "1 1 40", "0 1 120"}},
      {"controller without headers", {{"1939", "\"config\": {\"gen2\": true}"}}, false, 0, {}},
      // A second controller of the 6k7750 kind is taken as the ST controller:
      // its presence bytes count, with the first one's Gen2 support.
      {"two 6k7750 controllers", {{"1939", sixKGen2}, {"1939", "\"presence\": [1, 0, 1, 0, 0]"}}, true, 4,
       {"1 1 40", "1 1 40", "0 1 120", "0 1 120"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    std::vector<std::unique_ptr<Responder>> plugged;
    int n = 0;
    for (const auto& ctl : c.controllers)
      plugged.push_back(std::make_unique<Responder>(root, "c" + std::to_string(n++), Scenario(ctl.product, ctl.extra)));
    const auto a = Argb();
    EXPECT_EQ(a.found, c.found);
    EXPECT_EQ(a.count, c.count);
    EXPECT_EQ(a.headers, c.headers);
  }
}

TEST(UsbHeaders, RgbAnswerFromTheFirstListedController) {
  struct Case {
    const char* name;
    std::string product, extra;
    bool rgb;
  };
  const std::vector<Case> cases = {
      {"RGB header unit", "18F3", "\"units\": [{\"code\": 32}, {\"code\": 16, \"kind\": 19}]", true},
      {"RGB unit of an unknown kind", "18F3", "\"units\": [{\"code\": 16, \"kind\": 5}]", false},
      {"kind on an addressable unit", "1939", "\"units\": [{\"code\": 32, \"kind\": 17}]", false},
      {"controller not in the RGB list", "18A5", "\"units\": [{\"code\": 16, \"kind\": 17}]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    Responder r(root, "rgb", Scenario(c.product, c.extra));
    EXPECT_EQ(checkRGBHeaderFromUsbSolution(), c.rgb);
  }
}

}  // namespace
