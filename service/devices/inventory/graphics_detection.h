// Graphics-card detection: the lighting-capable cards that the graphics-card
// lighting library (GlowBridge_x64.dll, loaded by full path for each use)
// reports become deviceinfo.ini records named by their model. Desktops only.
#pragma once
#include <string>

inline const std::wstring GlowBridgeLibraryPath =
    L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\vga\\GlowBridge_x64.dll";

// Start-up entry (ChassisType 3 only): logs the library version and runs the
// detection; the graphics-card records are marked absent once the library answered.
void CheckGraphicsCardDetection();
// One run of the library and the record writes.
void DetectGraphicsCards();
// The library's version text, "0" when the library or "GetDllVersion" is missing.
std::wstring GetGraphicsAdapterVersion();

// A card id "0x200000_<model>_<GUID>" split at its first and last "_" (the
// type prefix and the GUID have none), so a model with "_" stays whole.
// False for an id without two "_".
bool SplitGraphicsCardId(const std::string& id, std::string& model, std::string& guid);
