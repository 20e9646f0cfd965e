// Helpers of the tests of other vendors' components: the test component
// (tests/sim/components) installed on the simulated C: drive and registered
// for a class, and the caller-token settings the library reads.
#pragma once
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "usb_support.h"

namespace usbtest {

// The token settings under HKLM; a null text leaves that value out.
inline void WriteTokenSettings(const std::string* container, const std::string* passphrase) {
  namespace reg = platform::registry;
  auto key = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  if (container) key.Set(L"ScoutlineKeyContainer", reg::Value::String(Utf8ToWide(*container)));
  if (passphrase) key.Set(L"ScoutlinePassphrase", reg::Value::String(Utf8ToWide(*passphrase)));
}

// Registers `path` (a Windows path) as the in-process server of `clsid`.
inline void RegisterComponent(const wchar_t* clsid, const std::wstring& path) {
  namespace reg = platform::registry;
  reg::Key::Create(reg::Hive::ClassesRoot, std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32")
      .Set(L"", reg::Value::String(path));
}

// Installs the test component as C:\Program Files\<vendor>\<vendor>.dll with
// its configuration (`conf`, plus the log file every instance appends to)
// and registers it for `clsid`.
inline void InstallComponent(const TempRoot& root, const wchar_t* clsid, const std::string& vendor,
                             const std::string& conf, const fs::path& log) {
  const fs::path folder = root.path() / "drive_c" / "Program Files" / vendor;
  fs::create_directories(folder);
  fs::copy_file(VYX_TEST_COMPONENT, folder / (vendor + ".dll"), fs::copy_options::overwrite_existing);
  WriteText(folder / (vendor + ".dll.conf"), conf + "\nlog = " + log.string() + "\n");
  RegisterComponent(clsid, L"C:\\Program Files\\" + Utf8ToWide(vendor) + L"\\" + Utf8ToWide(vendor) + L".dll");
}

}  // namespace usbtest
