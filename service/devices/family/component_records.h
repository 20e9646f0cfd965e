// The component records: versioninfo.ini (one section per companion component
// and the "NBDTHAL" record of the machine's own HAL family) and optioninfo.ini
// (one section per optional package), and their rebuild at start-up from what
// is installed when the marker record is missing.
#pragma once
#include <string>

#include "service/records/entry_readings.h"
#include "service/records/offered_entries.h"
#include "service/records/record_schema.h"

// versioninfo.ini sections.
inline const std::wstring VyxPulseAgentSection = L"VyxPulseAgent";  // the marker, written last
// (The device kit's two sections are its records, kFrameworkServiceRecord and
// kMainSdkRecord.)
inline const std::wstring LightingServiceSection = L"LightingService";
inline const std::wstring RampartHouseServiceSection = L"RampartHouseService";
inline const std::wstring KeyboardFirmwareSection = L"KBFW";
inline const std::wstring NBDTHalSection = L"NBDTHAL";
// optioninfo.ini sections.
inline const std::wstring OptionHalSection = L"OptionHal";
inline const std::wstring DetectDllSection = L"detectdll";
inline const std::wstring VgaDetectDllSection = L"vgadetectdll";
inline const std::wstring EffectAddOnSection = L"LUMO lighting effect add-on";

// The GUID of the notebook/desktop HAL registration.
inline const std::wstring NBDTHalGuid = L"3F49AD29-52D9-46A5-A608-203D54E7D12A";

// The key the desktop family's page is registered under.
inline const std::wstring FamilyPageKey = L"E7C8DA76-C9B9-4297-8681-DD878330AFE7";

// What the machine shows for the "NBDTHAL" record's entry whose installed
// version is kept under `localKey`, read at `where` (installed::place), with
// the place kept in the record.
std::wstring ReadFamilyInstalled(const std::wstring& localKey, const installed::Place& where);
// The same for the family's entry `i` of `kind`.
std::wstring ReadFamilyInstalled(records::Kind kind, int i, const installed::Place& where);
// ReadFamilyInstalled, with the reading written into the entry's local key.
std::wstring RecordFamilyInstalled(const std::wstring& localKey, const installed::Place& where);
std::wstring RecordFamilyInstalled(records::Kind kind, int i, const installed::Place& where);

// Rebuilds versioninfo.ini when its marker record is missing and optioninfo.ini
// when its "OptionHal" record is missing (repairing the add-on record when only
// that is), then uninstalls a registered notebook/desktop HAL from a machine
// whose "NBDTHAL" record names neither "Desktop" nor "Laptop". `productLine` is
// the start-up product line.
void RestoreVersioninfo(const std::string& productLine);
