// Fixed texts of the service: the folders and record files under ProgramData,
// the registry key texts and the content-service paths. They are Windows texts
// on purpose; a path is mapped to the local file system (platform::MapWindowsPath)
// only where a file is touched.
#pragma once
#include <string>

// Content profiles carry dated versions (YYYYMMDD). A device's or the
// family's profile dated after kKitRowsAfter lists its lighting kits as rows
// of their own; one dated up to it has a single kit.
inline const std::wstring kKitRowsAfter = L"20191231";
// A family profile dated after kLayoutKitsAfter lays the notebook's kit out
// per keyboard layout, and a family kit recorded after it is a tagged one.
inline const std::wstring kLayoutKitsAfter = L"20200229";

// The drive every path below starts with, whatever the system drive is.
inline const std::wstring DrivePrefix = L"C:";

// Folders end with a backslash.
inline const std::wstring TempFolderPath = DrivePrefix + L"\\ProgramData\\Kova\\VyxPulseAgentTemp\\";
inline const std::wstring DownloadZipPath = DrivePrefix + L"\\ProgramData\\Kova\\VyxPulseAgentTemp\\file.zip";
inline const std::wstring ServiceDataPath = DrivePrefix + L"\\ProgramData\\Kova\\VyxPulseAgent\\";
inline const std::wstring KovaTempPath = DrivePrefix + L"\\ProgramData\\Kova\\temp\\";
inline const std::wstring DeviceInfoIniPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini";
inline const std::wstring VersionInfoIniPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\versioninfo.ini";
inline const std::wstring OptionInfoIniPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\optioninfo.ini";
inline const std::wstring UsbListIniPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\usblist.ini";
inline const std::wstring CategoryListIniPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\categorylist.ini";
// The record files the agent writes, all in one folder: a kill during the
// replace of one leaves a temporary file beside it, which the start-up removes.
inline const std::wstring* const RecordFilePaths[] = {&VersionInfoIniPath, &OptionInfoIniPath, &DeviceInfoIniPath};
inline const std::wstring DeviceContentPath = DrivePrefix + L"\\ProgramData\\Kova\\Vyx Pulse Agent\\DeviceContent\\";
inline const std::wstring PluginStatusIniPath = DrivePrefix + L"\\ProgramData\\Kova\\VyxLumo30\\Plugin_Status.ini";
inline const std::wstring ModelListIniPath =
    DrivePrefix + L"\\ProgramData\\Kova\\RAMPART HOUSE Config\\BusinessMode\\ModelList.ini";

// The log file has a fixed narrow path of its own (not built from DrivePrefix).
inline const std::string LogFilePath = "C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log";

// Registry key texts. All are under HKEY_LOCAL_MACHINE except the two instance
// prefixes, which are under HKEY_CLASSES_ROOT. Each ends with a backslash; the
// registry helpers append the sub-key or the device {GUID}.
inline const std::wstring RegKeyKovaSoftware = L"SOFTWARE\\Kova\\";
inline const std::wstring RegKeyKovaWow64 = L"SOFTWARE\\WOW6432Node\\Kova\\";
inline const std::wstring RegKeyRampartHttp = L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\";
inline const std::wstring RegKeyRampartSdk = L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\";
inline const std::wstring RegKeyUninstallWow64 =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline const std::wstring RegKeyUninstallWow64Alt = RegKeyUninstallWow64;
inline const std::wstring RegKeyUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline const std::wstring HalInstanceKey =
    L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
    L"{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\";
inline const std::wstring HalInstanceKey2 =
    L"WOW6432Node\\CLSID\\{109DC3E4-B9FF-4AF3-9008-AB13705D4E5F}\\Instance\\"
    L"{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\";

// The lighting service's uninstall entry and update parameter (the registry
// reader adds the braces).
inline const std::wstring LightingServiceGuid = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";

// Content-service paths; the host names are settings (see the server-mode
// selection), so the full URLs are built at run time into TokenUrl/ProfilesUrl.
inline const std::wstring TokenUrlPath = L"/developer/api-token-auth/";
inline const std::wstring ProfilesUrlPath = L"/developer/lumo/v1/profiles/";

// Wait limit of every lighting-service call, in milliseconds.
inline constexpr int comInvokeTimeoutMs = 20000;

// Constant text written as a sync status.
inline const std::wstring TrueText = L"true";
