// In-process component creation through the registry and dlopen.
#include "scoutline/components/inproc_component.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/registry.h"

namespace scoutline {

// Turns a class id into a live object from another vendor's shared library. Create finds the
// library's path in the registry under the key FormatClsidKey spells, loads it, asks its factory
// for the object and hands both to an InprocComponent, whose destructor unloads the library.
std::wstring FormatClsidKey(const VyxGuid& clsid) {
  // The text takes 38 characters and a terminator. swprintf counts wide characters, not bytes,
  // hence the division.
  wchar_t text[40];
  std::swprintf(text, sizeof text / sizeof text[0], L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(clsid.data1), static_cast<unsigned>(clsid.data2),
                static_cast<unsigned>(clsid.data3), clsid.data4[0], clsid.data4[1], clsid.data4[2],
                clsid.data4[3], clsid.data4[4], clsid.data4[5], clsid.data4[6], clsid.data4[7]);
  return text;
}

std::unique_ptr<InprocComponent> InprocComponent::Create(const VyxGuid& clsid) {
  using platform::registry::Hive;
  using platform::registry::Key;
  using platform::registry::Value;
  using platform::registry::ValueType;

  const Key server = Key::Open(Hive::ClassesRoot, L"CLSID\\" + FormatClsidKey(clsid) + L"\\InprocServer32");
  if (!server.IsOpen()) return nullptr;
  Value path;
  if (server.Query(L"", path) != platform::registry::kSuccess) return nullptr;
  if ((path.type != ValueType::String && path.type != ValueType::ExpandString) || path.text.empty()) return nullptr;

  const std::string file = platform::MapWindowsPath(std::wstring_view(path.text)).string();
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto factory = reinterpret_cast<VyxCreateInstanceFn>(::dlsym(library, VYX_COMPONENT_FACTORY_NAME));
  const VyxGuid iidUnknown = VYX_IID_IUNKNOWN_INIT;
  void* object = nullptr;
  // A factory that reports success but leaves object null also counts as failed. The library has
  // no owner yet, so it is closed here.
  if (factory == nullptr || factory(&clsid, &iidUnknown, &object) != VYX_S_OK || object == nullptr) {
    ::dlclose(library);
    return nullptr;
  }
  // From here the wrapper owns the library handle.
  return std::make_unique<InprocComponent>(library, static_cast<VyxLightingComponent*>(object));
}

// Does not release the object: its code lies in the library, so a Release after this point would
// call unloaded code.
InprocComponent::~InprocComponent() { ::dlclose(library_); }

}  // namespace scoutline
