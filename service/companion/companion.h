// Companion software: what the device inventory calls of it.
#pragma once
#include <string>

// The DWORD "Version" of HKLM\SOFTWARE\WOW6432Node\Kova\ZUVIR2 (the older
// port and memory driver); 0 when the key or the value is missing.
int ReadZUVIR2Version();

// Version checks of the companion components (records in versioninfo.ini and
// optioninfo.ini; nothing is installed).
// One component found in the application category by lookup kind `key`
// ("model") and value.
void AppCheckVerion(std::wstring key, std::wstring value);
// The service, the lighting service or the effect add-on, asked in both the
// application and the update-client category; records the owning channel.
void AppCheckVersionWtihAppCAndOmahaC(std::wstring name);
// The option HAL packages of a desktop machine.
void CheckOptionHalVersion();
// Logs the recorded version of the service and clears its working folders.
void SelfServicestartcheck();

// Brings one companion component (looked up by `key` = `value`, e.g. "model" /
// "MainSDK") to the newest package the content service offers. The outcome is
// UpdateError, the component's record and RestartNeeded / NeedStartFramework.
void AppUpdate(std::wstring key, std::wstring value);
// Installs the newest option HAL package when it is newer than the registered one.
void InstallOptionHal();
// Installs the newest lighting effect add-on package.
void InstallLumoLEADDON();
// Updates this service through the updater its package carries.
void SelfUpdate();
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
