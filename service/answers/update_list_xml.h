// The control-centre app's update list, built from the record files
// (deviceinfo.ini, versioninfo.ini, optioninfo.ini) as the last check left them.
#pragma once
#include <string>

// The control-centre app's update list (UTF-8 XML): every updatable entry with
// its package kinds, versions and last error code.
std::string GetUpdateListXml();
