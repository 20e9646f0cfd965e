// Companion software: the version checks and updates of the companion
// applications and runtimes (framework service, main SDK, lighting service,
// control-centre service, detection libraries, option HAL, lighting effect
// add-on) and the service's own self-update.
//
// Every check and update here runs on its caller's thread; the caller holds
// its place at the check/update gate and has taken the content-service
// token. Each call holds the content-state lock (ContentStateLock) from its
// first reset or query through its last record write, so a plug-in flow
// cannot swap CurrentItem or the download folder under it.
#pragma once
#include <string>

// ---- Version checks (versioninfo.ini / optioninfo.ini) ----
// Records installed and offered versions of one component of the application
// category. `key` is the look-up kind ("model"), `value` the component.
void AppCheckVerion(std::wstring key, std::wstring value);
// The same for the components the maker's update client may own as well
// ("VyxPulseAgent", "LightingService", "LUMO lighting effect add-on"); records
// which channel owns the component in UpdateMode ("VPA" or "OMAHA").
void AppCheckVersionWtihAppCAndOmahaC(std::wstring name);

// ---- Updates ----
// Brings one component up to the newest offered package and records the
// outcome (UpdateError, ErrorCode, RestartNeeded, NeedStartFramework,
// UpdatePercentage).
void AppUpdate(std::wstring key, std::wstring value);
// optioninfo.ini [OptionHal] from the registered "OptionHalVersion" and the
// offered package.
void CheckOptionHalVersion();
// Installs a newer option HAL package; up to four passes of up to three
// attempts, until the registration shows a version.
void InstallOptionHal();
// Installs the newest lighting effect add-on package (uninstall.bat then
// install.bat of the package), up to four passes of up to three attempts.
void InstallLumoLEADDON();

// ---- The service itself ----
// Start-up: logs the recorded version (putting the registry's in place of an
// interrupted run's "0000") and deletes the two working folders.
void SelfServicestartcheck();
// Downloads and hands a newer service package to the updater it carries.
void SelfUpdate();

// ---- Recovery steps (the recovery worker, one at a time) ----
// Reinstall the lighting service, the framework service or the main SDK when
// it is missing or older than the recorded server version; the VC runtime
// step installs the runtime on every call.
void RecoveryLightingService();
void RecoveryKovaFramework();
void RecoveryMainSDK();
void RecoveryVcredist();
// Installs the maker's updater runtime from the setup beside the service when
// the registry shows none.
void KovaUpdateVersion();
// Hands every recorded device's Name, in file order, to the device recovery.
void RecoveryDevice();
// Reinstalls the machine's own HAL family and its layout content kit.
void RecoveryNBDTHal();
// The control-centre service's step: "MB" (exactly) takes the light edition,
// any other product line the full one; a registered edition is only started.
void RecoveryRampartHouseService(std::string productLine);
