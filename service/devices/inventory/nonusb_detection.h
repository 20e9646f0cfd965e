// Non-USB device detection: the mainboard's LED controller and headers, the
// lighting memory modules and M.2 drives that the detection library
// (Scoutline.dll, loaded by full path for each run) reports, turned into
// device records of deviceinfo.ini. Runs on desktops (ChassisType 3) only,
// when the maker's port and memory driver service runs.
#pragma once
#include <string>

namespace tinyxml2 {
class XMLElement;
}

inline const std::wstring ScoutlineLibraryPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\Scoutline.dll";

// Start-up entry: up to three detection runs on a thread of their own, each
// waited for at most 10,000 ms, until one ends with exit code 0.
void RunNonUsbDetection();
// The thread body: driver checks, detection, the mainboard name. Returns 0.
// One run at a time in the process.
unsigned GetNonUSBDevices();
// The thread body's way into the library.
void RunHalDetection();
// One detection run: load, the two calls, marking, parse, record writes, release.
void DetectHalDevices();

// What the walk over the result XML saw last of a device (a fresh state per run).
struct DetectionWalkState {
  std::string type;
  std::string name;
  std::string guid;
};
// Walks the result XML from `element` down, writing a record at every "count"
// element from the type, name and GUID seen last.
void WriteDetectedDevices(const tinyxml2::XMLElement* element, DetectionWalkState& state);

// The installed library's version text, "0" when the library or its export is missing.
std::wstring GetHalDetectVersion();

// Service manager look-ups of the port and memory driver's services.
bool IsServiceInstalled(const std::wstring& serviceName);
bool IsServiceStarted(const std::wstring& serviceName);
