// The request for a family's prerequisite rows, shared by the family check,
// the family update and the lighting editor's requests.
#include <exception>
#include <string>

#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"

namespace nbdt {

bool FetchDependanceRows(const std::wstring& url) {
  DependanceTable = DependanceRows{};
  UpdateError = 0;
  try {
    GetDependanceIdbyCategory(url, GetCategoryId(L"")).wait();
    return UpdateError.load() == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace nbdt
