/* GlowBridge: the graphics-card lighting adapter (GlowBridge_x64.dll).
 *
 * Lists the lighting-capable graphics cards for the agent's inventory and
 * carries lighting, colour and effect calls to the card maker's helper
 * library GpuPeer_x64.dll; names the cards through Tabulon_x64.dll. Both
 * helpers are loaded only from the folder that holds this library, on the
 * first call that needs them.
 *
 * Plain C interface; every text is narrow (char). The exported names below
 * are the only visible symbols of the library.
 *
 * What the adapter calls in the helpers (all required; the results of
 * GetDeviceBus and GetModelNameForTweakTableByBus are ignored, the last two
 * Tabulon functions are bound but never called):
 *   GpuPeer_x64.dll
 *     int  LoadVenderDLL(void);              number of cards, -1 on failure
 *     int  DetectControlIC(int card);        > 0: a lighting controller
 *     bool Set_LED_ExternalFan_Info_byCardIndex(int card, LedInfo info);
 *     bool Get_LED_ExternalFan_Info_byCardIndex(int card, LedInfo* info);
 *     int  MonitorCurrentData(int card, int what);   what 5: temperature
 *     int  GetDeviceBus(int card, int* bus);
 *     int  GetLEDDeviceSpeedLevel(int card, intptr_t a, intptr_t b, intptr_t c);
 *   Tabulon_x64.dll
 *     int  InitGetBIOSTweakTableData(void);  0: no tweak table
 *     int  GetModelNameForTweakTableByBus(char name[64], int bus);
 *     int  ReInit_TBL_DLL(void);
 *     int  GetModelNameForTweakTable(char* name);
 * LedInfo is a 128-byte record passed by value (layout in card_maker.h). */
#ifndef GLOWBRIDGE_GLOWBRIDGE_H
#define GLOWBRIDGE_GLOWBRIDGE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(GLOWBRIDGE_BUILD)
#define GLOWBRIDGE_API __attribute__((visibility("default")))
#else
#define GLOWBRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Values of fnGetLastError_VGA_LUMO. */
enum {
  ERRORCODE_Success = 0,
  ERRORCODE_LoadGpuPeerFail = 1,       /* GpuPeer_x64.dll could not be loaded */
  ERRORCODE_LoadVenderDLLFail = 2,     /* GpuPeer's LoadVenderDLL reported -1 */
  ERRORCODE_GetProcAddressFail = 3,    /* a required GpuPeer or Tabulon function is missing */
  ERRORCODE_NotSupportLUMO = 4,        /* no lighting-capable card */
  ERRORCODE_LoadDefaultSettingFail = 5,
  ERRORCODE_ModuleNotFound = 6,        /* this library's own file, GlowBridge_x64.dll, was not found */
  ERRORCODE_LoadTabulonFail = 7        /* Tabulon_x64.dll could not be loaded */
};

/* Capacity of the lighting card table; further lighting cards are not kept. */
#define GLOWBRIDGE_MAX_CARDS 20
/* Size of each caller buffer in OvxHalDetect's id array. */
#define GLOWBRIDGE_ID_SIZE 1024

/* One lighting device, passed by value (40 bytes). A descriptor is accepted
 * when value[1] and value[2] are both 0; value[3] is the GpuPeer card index;
 * value[6..9] is the LED configuration. */
typedef struct LedDeviceDesc {
  int32_t value[10];
} LedDeviceDesc;

/* Detection. Sets *count to the number of lighting cards; when ids is given
 * and there are such cards, writes one terminated id text per card into
 * ids[0..*count-1], each a buffer of GLOWBRIDGE_ID_SIZE bytes:
 * "0x200000_<model name>_43B63097-9F58-41CC-9375-BB546CE27F4E".
 * The ids are left as given when the card names cannot be read. Returns 0. */
GLOWBRIDGE_API int OvxHalDetect(char** ids, unsigned* count);
typedef int (*GlowBridgeHalDetectFunc)(char** ids, unsigned* count);

/* Writes the library version "a.b.c.d" with its terminator into buf. False,
 * with nothing written, when size is 8 or less, when the text would not fit,
 * or when the library's own file cannot be found under its name. */
GLOWBRIDGE_API bool GetDllVersion(char* buf, int size);

/* Lighting-device plug-in interface. */
GLOWBRIDGE_API int fnGetInterfaceVersion(void);
/* buf[0] := 1, buf[1] := card count, then one LedDeviceDesc per card from
 * byte 8 on; the caller gives 8 + 40 * count bytes. fnDeviceRescan is the
 * same entry and re-reports the cards found at first use. */
GLOWBRIDGE_API bool fnEnumSupportDevice(int* buf);
GLOWBRIDGE_API bool fnDeviceRescan(int* buf);
/* out[0..3] := desc.value[6..9]. */
GLOWBRIDGE_API bool fnGetLEDConfig(LedDeviceDesc desc, int* out);
/* One entry under two names: reads no argument and returns true, so a caller
 * may pass fewer arguments than declared here. */
GLOWBRIDGE_API bool fnSetLEDON(LedDeviceDesc desc, int on);
GLOWBRIDGE_API bool fnApplySetting(LedDeviceDesc desc, int on);
/* Effects 1 to 4; any other value is sent as 1. */
GLOWBRIDGE_API bool fnSetLEDEFFECT(LedDeviceDesc desc, int effect);
GLOWBRIDGE_API bool fnGetLEDEFFECT(LedDeviceDesc desc, int* effect);
GLOWBRIDGE_API bool fnSetLEDColor(LedDeviceDesc desc, int r, int g, int b);
GLOWBRIDGE_API bool fnGetLEDColor(LedDeviceDesc desc, int* r, int* g, int* b);
GLOWBRIDGE_API bool fnEffectReset(LedDeviceDesc desc);
GLOWBRIDGE_API bool fnSetLEDFrame(LedDeviceDesc desc, int frame);
GLOWBRIDGE_API bool fnGetLEDFrame(LedDeviceDesc desc, int* frame);
GLOWBRIDGE_API bool fnSetLEDBurn(LedDeviceDesc desc, int burn);
GLOWBRIDGE_API bool fnGetLEDBurn(LedDeviceDesc desc, int* burn);
/* Card temperature in degrees Celsius; 0 above 150. */
GLOWBRIDGE_API bool fnGetGPUTemperature(LedDeviceDesc desc, int* t);
/* Green below 40 degrees through yellow at 70 to red from 80 on. */
GLOWBRIDGE_API bool fnGetGPUTemperatureColor(LedDeviceDesc desc, int* r, int* g, int* b);
GLOWBRIDGE_API int fnGetLastError_VGA_LUMO(void);
/* Effect 2, then colour 255, 0, 0; returns ERRORCODE_Success or
 * ERRORCODE_LoadDefaultSettingFail, which also becomes the last error. */
GLOWBRIDGE_API int fnLoadDefaultSetting(LedDeviceDesc desc);
/* GpuPeer card index of lighting card i, 0 when i is out of range. */
GLOWBRIDGE_API int fnGetLUMODeviceCurrentIndex(int i);
/* Passed to GpuPeer's GetLEDDeviceSpeedLevel with the card index of desc and
 * the three pointer-sized arguments unchanged; returns its result, 0 when
 * GpuPeer has no such function. */
GLOWBRIDGE_API int fnGetLEDDeviceSpeedLevel(LedDeviceDesc desc, intptr_t a, intptr_t b, intptr_t c);

#ifdef __cplusplus
}
#endif

#endif /* GLOWBRIDGE_GLOWBRIDGE_H */
