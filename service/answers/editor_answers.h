// The lighting editor's answers built from the record files: its device list
// and its version answer. Neither writes a record.
#pragma once
#include <string>

// The lighting editor's device list (UTF-8 XML): lighting service, platform
// family, effect add-on and lit devices with their content kits and HAL packages.
std::string GetVidodezDeviceListXml();
// The lighting editor's version answer (UTF-8 XML): lighting service, effect
// add-on and this service, local and server versions.
std::string GetAppVersionXml();
