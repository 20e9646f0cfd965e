// Creating another vendor's in-process component, as CoCreateInstance does for
// an in-process server: the class is looked up under
// HKCR\CLSID\{clsid}\InprocServer32 in the registry, its shared object is
// loaded by that full path, and its factory makes the object
// (docs/inproc-components.md).
#pragma once
#include <memory>
#include <string>

#include "scoutline/components/inproc_component_abi.h"

namespace scoutline {

// "{099B9EEB-5BBA-435C-A89E-212FEEEFA394}": the key name of a class.
std::wstring FormatClsidKey(const VyxGuid& clsid);

// One created object and the loaded library behind it. The caller gives back
// its references (Release) before the wrapper goes; the library is then unloaded.
class InprocComponent {
 public:
  // The object's IUnknown with one reference; null when the class is not
  // registered, its library cannot be loaded or has no factory, or the factory fails.
  static std::unique_ptr<InprocComponent> Create(const VyxGuid& clsid);
  // Adopts a loaded library and an object made by it.
  InprocComponent(void* library, VyxLightingComponent* object) : library_(library), object_(object) {}
  ~InprocComponent();
  InprocComponent(const InprocComponent&) = delete;
  InprocComponent& operator=(const InprocComponent&) = delete;

  VyxLightingComponent* object() const { return object_; }

 private:
  void* library_;
  VyxLightingComponent* object_;
};

}  // namespace scoutline
