// Companion software: what the device inventory calls of it.
#pragma once

// The DWORD "Version" of HKLM\SOFTWARE\WOW6432Node\Kova\ZUVIR2 (the older
// port and memory driver); 0 when the key or the value is missing.
int ReadZUVIR2Version();
