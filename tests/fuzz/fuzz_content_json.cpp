// The content service's JSON answers through the handlers the queries run on
// them: the newest-version page walk, the profile, the dependency list. Wrong
// value types and missing members raise (the waiting caller logs them); any
// other way out is a fault. The walk's request for a "next" page goes over the
// network, which a fuzz run must not do, so that member is taken out first;
// the integration tests cover the following of pages.
// Input: one byte to choose the handler, then the JSON text.
#include <cpprest/json.h>

#include <exception>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/host/state.h"

namespace {

// Each input starts from the state the service starts from.
void ResetResults() {
  NewestVersion = L"0";
  NewestIndex = -1;
  NextPageUrl = L"";
  CurrentItem.Set(ContentItem{});
  DependanceTable.Set(DependanceRows{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t handler = input.Byte() % 3;
  const std::string_view text = input.Rest();
  std::error_code error;
  web::json::value page = web::json::value::parse(std::string(text), error);
  if (error) return 0;  // the answer is not JSON: its query fails before any handler runs
  ResetResults();
  try {
    switch (handler) {
      case 0:
        if (page.is_object()) page.erase("next");
        ParseNewestPage(page);
        break;
      case 1:
        ParseProfileItem(page);
        break;
      case 2:
        ParseDependanceList(page);
        break;
    }
  } catch (const std::exception&) {
    // Raised to the waiting caller, whose catch-all logs its "no response" line.
  }
  return 0;
}
