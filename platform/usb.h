// USB devices as the service sees them: the present devices as Windows-style
// device instance ids ("USB\VID_2D19&PID_1A2B\<instance>", one more per
// interface function of a composite device with "&MI_xx" after the product
// id), and arrival and removal notices carrying a Windows-style device
// interface path ("\\?\USB#VID_2D19&PID_1A2B#<instance>#{class}"). Vendor and
// product ids are upper-case hexadecimal, as Windows writes them.
//
// On Linux the devices come from sysfs (/sys/bus/usb/devices) and the notices
// from a udev monitor. On a simulated machine (docs/simulated-machine.md) the
// devices are the [usb] sections of machine/machine.txt, changed by what was
// plugged and unplugged through the control socket run/usb/control, which also
// delivers the notices.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::usb {

// The device interface class of USB devices.
inline constexpr const wchar_t* kUsbDeviceInterfaceClass = L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
// Notice kinds, as Windows numbers them.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;

// One device as a source reports it.
struct PresentDevice {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string instance;    // the instance part (serial number or bus position)
  uint32_t interfaces = 0;  // interface functions; more than 1 makes it composite
};

// "USB\VID_2D19&PID_1A2B\<instance>".
std::wstring InstanceId(uint16_t vendorId, uint16_t productId, const std::string& instance);
// "\\?\USB#VID_2D19&PID_1A2B#<instance>#{A5DCBF10-...}".
std::wstring InterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance);
// The instance ids of the devices in order: each device, then its interface
// functions when it has more than one.
std::vector<std::wstring> InstanceIds(const std::vector<PresentDevice>& devices);

// The present USB devices: the simulated machine's, else sysfs. Empty optional
// when they cannot be listed (as opposed to an empty list: none present).
std::optional<std::vector<std::wstring>> PresentInstanceIds();
// The two sources on their own (folders are parameters for tests).
std::optional<std::vector<PresentDevice>> ReadSysfsDevices(const std::filesystem::path& root = "/sys/bus/usb/devices");
std::optional<std::vector<PresentDevice>> ReadSimulatedDevices(const std::filesystem::path& machineFolder,
                                                               const std::filesystem::path& plugLog);

// A udev event of a "usb_device" (its action and properties) as a notice:
// the kind and the interface path. Empty for actions other than add and
// remove, and for events without readable ids.
struct Notice {
  uint32_t kind = 0;
  std::wstring interfacePath;
};
std::optional<Notice> NoticeFromUdev(const std::string& action, const std::map<std::string, std::string>& properties);

// Delivers notices to `handler` on the calling thread until the source ends
// (in practice never). Returns an error text when the source cannot be set up.
using NoticeHandler = std::function<void(uint32_t kind, const std::wstring& interfacePath)>;
std::string RunNoticeSource(const NoticeHandler& handler);

// Simulated machine: the control socket and the plug log it keeps.
std::filesystem::path ControlSocketPath();
std::filesystem::path PlugLogPath();
// Plugs (interfaces: functions of the device) or unplugs a device through the
// control socket; true when the listener answered "ok". For tests and the demo.
bool SimulatedPlug(uint16_t vendorId, uint16_t productId, uint32_t interfaces = 0, const std::string& instance = {});
bool SimulatedUnplug(uint16_t vendorId, uint16_t productId);

}  // namespace platform::usb
