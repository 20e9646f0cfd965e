// Two record repairs: matchingLumoKit forgets the LumoKit values of lighting
// kits whose content folder has gone, whatever their records show (such a kit
// already reads as not installed, so the next check offers it again), and
// UpdateKeyboardLayout stores a keyboard's layout ("US", "EU" or "JP") as the
// lighting service reports it.
#pragma once
#include <string>

// Brings the HAL family (NBDTHAL of versioninfo.ini) and every device record of
// deviceinfo.ini in line with the content folders and the LumoKit values.
void matchingLumoKit();
// For a deviceinfo.ini section whose DeviceType is "Keyboard": asks the
// lighting service for the keyboard's capability pairs and writes Layout.
void UpdateKeyboardLayout(std::wstring deviceSection);
