// The exports of the detection library Scoutline.dll. The caller loads the
// library by full path, asks OvxHalDetect once with no id array for the
// number of devices, then again with that many id buffers (at least 260
// bytes each) and a UTF-16 buffer of 65,535 units for the result XML.
#pragma once

#define SCOUTLINE_EXPORT extern "C" __attribute__((visibility("default")))

SCOUTLINE_EXPORT bool OvxHalDetect(char** ids, int* count, char16_t* xmlText);
SCOUTLINE_EXPORT bool GetAllDevice(char** names, int* count);
SCOUTLINE_EXPORT bool GetDllVersion(char* buffer, int size);

using OvxHalDetectFunction = bool (*)(char**, int*, char16_t*);
using GetAllDeviceFunction = bool (*)(char**, int*);
using GetDllVersionFunction = bool (*)(char*, int);
