// The package keys of a new device record, from the dependency list the
// content service returned for the device (HAL, lighting mode, content kit,
// HTML page, SDK, firmware), with the installed versions from the registry.
#pragma once
#include <string>

#include "service/content/content_state.h"
#include "service/host/state.h"

// Empties every row of a dependency table.
void ClearRows(RunShared<DependanceRows>& table);

void WriteNewDevicePackageVersions(const std::wstring& sectionName, const std::wstring& model,
                                   const std::wstring& contentVersion, const std::wstring& contentDate);
