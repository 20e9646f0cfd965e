/* The binary interface of an in-process component (another vendor's lighting
 * component). On Linux such a component is a shared object whose full path is
 * the default value of HKCR\CLSID\{clsid}\InprocServer32; it exports one plain
 * C factory that stands in for the class factory of a COM server. Objects have
 * the COM layout: a pointer to a table of functions whose first three entries
 * are QueryInterface, AddRef and Release. docs/inproc-components.md has the
 * whole contract. Plain C, so components can be written in any language. */
#ifndef SCOUTLINE_INPROC_COMPONENT_ABI_H
#define SCOUTLINE_INPROC_COMPONENT_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VyxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} VyxGuid;

/* Result codes (HRESULT values). */
#define VYX_S_OK ((int32_t)0)
#define VYX_E_NOINTERFACE ((int32_t)0x80004002u)
#define VYX_E_POINTER ((int32_t)0x80004003u)
#define VYX_E_ACCESSDENIED ((int32_t)0x80070005u)
#define VYX_CLASS_E_CLASSNOTAVAILABLE ((int32_t)0x80040111u)

/* {00000000-0000-0000-C000-000000000046} */
#define VYX_IID_IUNKNOWN_INIT {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}

typedef struct VyxLightingComponent VyxLightingComponent;

/* The lighting component's interface: IUnknown, then Enumerate. */
typedef struct VyxLightingComponentVtbl {
  int32_t (*QueryInterface)(VyxLightingComponent* self, const VyxGuid* iid, void** object);
  uint32_t (*AddRef)(VyxLightingComponent* self);
  uint32_t (*Release)(VyxLightingComponent* self);
  /* Writes the number of the vendor's devices present into *count. `token`
   * proves the caller (docs/inproc-components.md); `reserved` is 0. */
  int32_t (*Enumerate)(VyxLightingComponent* self, int32_t reserved, uint32_t* count, uint64_t token);
} VyxLightingComponentVtbl;

struct VyxLightingComponent {
  const VyxLightingComponentVtbl* lpVtbl;
};

/* The factory every component exports under this name: makes a new object of
 * class `clsid` and hands out its `iid` interface with one reference. */
#define VYX_COMPONENT_FACTORY_NAME "VyxCreateInstance"
typedef int32_t (*VyxCreateInstanceFn)(const VyxGuid* clsid, const VyxGuid* iid, void** object);

#ifdef __cplusplus
}
#endif

#endif
