// Companion software: what the device inventory calls of it.
#pragma once
#include <string>

// The DWORD "Version" of HKLM\SOFTWARE\WOW6432Node\Kova\ZUVIR2 (the older
// port and memory driver); 0 when the key or the value is missing.
int ReadZUVIR2Version();

// ---- Updates and recovery steps of the companion software ----
// Each runs on its caller's thread, blocks it for the whole run and lets no
// exception out unless noted; the caller takes the content-service token first.

// Brings one companion component (found by `key` = `value` on the content
// service, e.g. "model" and "detectdll") to the newest package.
void AppUpdate(std::wstring key, std::wstring value);
// Installs or updates the lighting effect add-on.
void InstallLumoLEADDON();
// Updates this service through the updater its package carries.
void SelfUpdate();
// Installs the option HAL when the registered one is missing or older.
void InstallOptionHal();
// Installs the maker's updater runtime when its version is missing.
void KovaUpdateVersion();
// Recovery steps: the VC runtime, the machine's own HAL family, the framework
// service, the main SDK, the device HALs, the lighting service and the
// control-centre service (of the edition `productLine` selects).
void RecoveryVcredist();
void RecoveryNBDTHal();
void RecoveryKovaFramework();
void RecoveryMainSDK();
void RecoveryDevice();
void RecoveryLightingService();
void RecoveryRampartHouseService(std::string productLine);
