// The lighting editor's device list with its content, built from the records.
#pragma once
#include <string>

// The editor's device list with content folders, files and sync status (UTF-8 XML).
std::string GetDeviceContentXml();
