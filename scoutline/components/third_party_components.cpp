// Other vendors' lighting components, asked through their in-process servers.
#include "scoutline/components/third_party_components.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "scoutline/components/caller_token.h"
#include "scoutline/components/inproc_component.h"
#include "scoutline/hallog.h"
#include "scoutline/memory/vendortables.h"

namespace {

// Asks each known vendor component, by class id, how many devices it sees and collects the ones
// that see some. Both checks walk a table of key and class id pairs and run one fixed sequence per
// entry: create the object, AddRef, make a caller token, Enumerate with that token, then release
// twice. The memory check goes through dramHalCalling, which logs its steps, while the M.2 check
// does the same work inline and prints its failures to stdout. A component that cannot be created
// or given a token is skipped and the rest are still asked.
constexpr const char* kDramFunction = "checkDramHalDetectFor3rdSolution";

// Copies field by field, as the program's Guid and the C interface's VyxGuid are separate types.
VyxGuid ToVyxGuid(const Guid& guid) {
  VyxGuid out;
  out.data1 = guid.data1;
  out.data2 = guid.data2;
  out.data3 = guid.data3;
  std::memcpy(out.data4, guid.data4, sizeof out.data4);
  return out;
}

// Gives back the reference of the creation and the one of AddRef.
void ReleaseBoth(VyxLightingComponent* object) {
  object->lpVtbl->Release(object);
  // This call may destroy the object, so nothing may touch it afterwards.
  object->lpVtbl->Release(object);
}

}  // namespace

bool dramHalCalling(const Guid& clsid, uint32_t& count) {
  HalLog& log = HalLog::instance();
  log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "CoCreateInstance()...");
  const auto component = scoutline::InprocComponent::Create(ToVyxGuid(clsid));
  if (!component) {
    count = 0;
    log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "CoCreateInstance: create fail..");
    return false;
  }
  VyxLightingComponent* object = component->object();
  log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "AddRef()...");
  object->lpVtbl->AddRef(object);

  // Starts at 0, so a component that writes nothing reads as having no devices.
  uint32_t found = 0;
  const auto token = scoutline::MakeCallerToken();
  if (!token) {
    log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "checkDramHalDetectFor3rdSolution: timeEn fail. ");
    // Both references are already held here, so this early exit has to return them as well.
    ReleaseBoth(object);
    count = 0;
    return false;
  }
  log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "Enumerate()...");
  object->lpVtbl->Enumerate(object, 0, &found, *token);
  count = 0;
  log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "Release()...");
  ReleaseBoth(object);

  const bool present = found != 0;
  if (present) {
    count = found;
  } else {
    log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "count <= 0");
  }
  log.writeWithGuid(clsid, HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "return()...");
  return present;
}

ThirdPartyList checkDramHalDetectFor3rdSolution() {
  ThirdPartyList results;
  HalLog& log = HalLog::instance();
  for (const auto& [key, clsid] : ThirdPartyDramSolutions) {
    // Timed apart from the log's own step tick, so the pipeline step that
    // runs this function still logs its own duration.
    log.write(HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "::::::::before execute %s...", "dramHalCalling()");
    const uint64_t start = platform::TickMs();
    uint32_t count = 0;
    // An entry with count 0 adds nothing: counts of 0, 2 and 1 give two results, in table order.
    if (dramHalCalling(clsid, count)) results.push_back(std::make_unique<ThirdPartyResult>(ThirdPartyResult{key, clsid, count}));
    log.write(HalLog::kDebug, __FILE__, __LINE__, kDramFunction, "::::::::%s spend time : %lu....", "dramHalCalling()",
              static_cast<unsigned long>(platform::TickMs() - start));
  }
  return results;
}

ThirdPartyList checkM2HalDetectFor3rdSolution() {
  ThirdPartyList results;
  for (const auto& [key, clsid] : M2Solutions) {
    const auto component = scoutline::InprocComponent::Create(ToVyxGuid(clsid));
    if (!component) {
      std::fputs("CoCreateInstance: create fail. \n", stdout);
      std::fflush(stdout);
      continue;
    }
    VyxLightingComponent* object = component->object();
    object->lpVtbl->AddRef(object);
    const auto token = scoutline::MakeCallerToken();
    if (!token) {
      std::fputs("checkM2HalDetectFor3rdSolution: timeEn fail. \n", stdout);
      std::fflush(stdout);
      ReleaseBoth(object);
      continue;
    }
    // Declared inside the loop so that each component starts from 0 and cannot inherit the
    // previous one's count.
    uint32_t count = 0;
    object->lpVtbl->Enumerate(object, 0, &count, *token);
    ReleaseBoth(object);
    if (count != 0) results.push_back(std::make_unique<ThirdPartyResult>(ThirdPartyResult{key, clsid, count}));
  }
  return results;
}
