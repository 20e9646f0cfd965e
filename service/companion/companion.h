// Companion software: what the device inventory calls of it.
#pragma once
#include <string>

// The DWORD "Version" of HKLM\SOFTWARE\WOW6432Node\Kova\ZUVIR2 (the older
// port and memory driver); 0 when the key or the value is missing.
int ReadZUVIR2Version();

// Brings one companion component (looked up by `key` = `value`, e.g. "model" /
// "MainSDK") to the newest package the content service offers. The outcome is
// UpdateError, the component's record and RestartNeeded / NeedStartFramework.
void AppUpdate(std::wstring key, std::wstring value);
// Installs the newest option HAL package when it is newer than the registered one.
void InstallOptionHal();
// Installs the newest lighting effect add-on package.
void InstallLumoLEADDON();
