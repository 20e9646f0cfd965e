/*
 * Lists the USB devices that are present and reports arrivals and removals, from sysfs and udev on
 * a real machine, or from a description file, a plug log and a local control socket on a simulated
 * one. IsSimulatedMachine picks the source both for the list and for the notices. Both sources
 * share the same id and instance helpers, so their texts have one form. A simulated plug or unplug
 * is written to the log before the handler is called, so a list read after the notice takes it
 * into account. RunNoticeSource blocks its thread and returns only with an error text.
 */
#include "platform/usb.h"

#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::usb {

namespace fs = std::filesystem;

namespace {

// This limit also keeps the fixed line buffers further down large enough, since an instance is the
// only part of their text with a free length.
constexpr size_t kMaxInstanceLength = 64;
constexpr size_t kMaxControlLine = 256;
constexpr uint32_t kMaxInterfaces = 32;
constexpr uintmax_t kMaxDescriptionBytes = 256 * 1024;

// The control channel stands in for the system's device notices: a test or
// the demo on one side, the listener's thread on the other, each answering in
// real time whatever the program's time scale. Its waits last 5 s of real
// time, so that a loaded machine does not run past them at a fast scale.
uint64_t ControlWaitMs() { return ProgramMsFor(5000); }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Hexadecimal digits (1 to 4, an optional 0x first) as a 16-bit id.
std::optional<uint16_t> ParseId(std::string text) {
  text = Trim(text);
  // A bare "0x" keeps its prefix and then fails on the 'x'. "0x46D" is cut to "46D" and read as 4,
  // 0x46, 0x46D.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint32_t> ParseCount(const std::string& text) {
  const std::string t = Trim(text);
  // Six digits at most keep stoul from throwing and the value within 32 bits; signs are refused as
  // well.
  if (t.empty() || t.size() > 6 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoul(t));
}

// An instance part holds no separators of the id or path forms and stays short.
std::string SafeInstance(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kMaxInstanceLength) break;
    // Blanks become '_' too, which matters because the log entries and the control requests are
    // split into words at blanks.
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '_' || c == '.' || c == '-';
    out += plain ? c : '_';
  }
  return out;
}

// A bus position such as "1-2.4" as Windows-like instance text "1&2&4".
std::string PositionInstance(const std::string& name) {
  std::string out = name;
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '-' || c == '.'; }, '&');
  return SafeInstance(out);
}

std::wstring Hex4(uint16_t value) {
  wchar_t buffer[8];
  std::swprintf(buffer, 8, L"%04X", static_cast<unsigned>(value));
  return buffer;
}

std::optional<std::string> ReadSmallFile(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file and one that is too large give the same empty result, which the callers take as
  // no file at all.
  if (ec || size > kMaxDescriptionBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // A file that can't be opened leaves the line empty, so a missing attribute reads as an empty
  // text.
  std::getline(in, line);
  return Trim(line);
}

}  // namespace

std::wstring InstanceId(uint16_t vendorId, uint16_t productId, const std::string& instance) {
  return L"USB\\VID_" + Hex4(vendorId) + L"&PID_" + Hex4(productId) + L"\\" + Utf8ToWide(instance);
}

std::wstring InterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance) {
  // This has the same parts as InstanceId, with '#' in place of the inner backslashes and the
  // interface class at the end.
  return L"\\\\?\\USB#VID_" + Hex4(vendorId) + L"&PID_" + Hex4(productId) + L"#" + Utf8ToWide(instance) + L"#" +
         kUsbDeviceInterfaceClass;
}

std::vector<std::wstring> InstanceIds(const std::vector<PresentDevice>& devices) {
  std::vector<std::wstring> ids;
  for (const PresentDevice& d : devices) {
    ids.push_back(InstanceId(d.vendorId, d.productId, d.instance));
    // A device with one interface, or an unknown number of them, has just its own id. One with two
    // or more also gets an id for each function: 1234, ABCD and instance X give
    // USB\VID_1234&PID_ABCD\X, then USB\VID_1234&PID_ABCD&MI_00\X&0&0000 and
    // USB\VID_1234&PID_ABCD&MI_01\X&0&0001.
    if (d.interfaces < 2) continue;
    for (uint32_t i = 0; i < d.interfaces && i < kMaxInterfaces; ++i) {
      wchar_t function[32];
      // The function number is hexadecimal here but decimal in the suffix below: interface 10
      // gives MI_0A and 0010.
      std::swprintf(function, 32, L"&MI_%02X\\", i);
      wchar_t suffix[16];
      std::swprintf(suffix, 16, L"&0&%04u", i);
      ids.push_back(L"USB\\VID_" + Hex4(d.vendorId) + L"&PID_" + Hex4(d.productId) + function +
                    Utf8ToWide(d.instance) + suffix);
    }
  }
  return ids;
}

std::optional<std::vector<PresentDevice>> ReadSysfsDevices(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A folder that can't be opened gives no value, which callers can tell from an empty list of
  // devices.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  // Directory order is not defined, so sorting gives the same list for the same devices.
  std::sort(names.begin(), names.end());
  std::vector<PresentDevice> devices;
  for (const std::string& name : names) {
    // Interfaces ("1-2:1.0") belong to their device; root hubs ("usb1") carry
    // no vendor and product form that any record could hold.
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
    const fs::path dir = root / name;
    const auto vendor = ParseId(ReadAttribute(dir / "idVendor"));
    const auto product = ParseId(ReadAttribute(dir / "idProduct"));
    // An entry without readable ids is left out, for instance when the device goes away during the
    // scan.
    if (!vendor || !product) continue;
    PresentDevice d;
    d.vendorId = *vendor;
    d.productId = *product;
    const std::string serial = ReadAttribute(dir / "serial");
    // Without a serial number the bus position serves as the instance, so such a device gets
    // another id when it moves to another port.
    d.instance = serial.empty() ? PositionInstance(name) : SafeInstance(serial);
    d.interfaces = std::min(ParseCount(ReadAttribute(dir / "bNumInterfaces")).value_or(0), kMaxInterfaces);
    devices.push_back(std::move(d));
  }
  return devices;
}

std::optional<std::vector<PresentDevice>> ReadSimulatedDevices(const fs::path& machineFolder,
                                                               const fs::path& plugLog) {
  // The list is built in two steps: the sections of machine.txt give the first devices, then the
  // plug log is replayed over them. If neither file is there the result is an empty list, not a
  // failure.
  std::vector<PresentDevice> devices;
  const auto text = ReadSmallFile(machineFolder / "machine.txt");
  if (text) {
    std::istringstream lines(*text);
    std::string line;
    std::optional<PresentDevice> current;
    bool inUsb = false, haveVendor = false, haveProduct = false, fails = false;
    int ordinal = 0;
    // Ends the current section and keeps its device only if both ids were read. It runs at each
    // new header, and once more after the loop for the last section.
    auto close = [&]() {
      if (inUsb && current && haveVendor && haveProduct) {
        // The ordinal counts the usb sections, including dropped ones: if the first lacks a
        // product, the second still becomes SIM2.
        if (current->instance.empty()) current->instance = "SIM" + std::to_string(ordinal);
        devices.push_back(*current);
      }
      current.reset();
      inUsb = haveVendor = haveProduct = false;
    };
    while (std::getline(lines, line)) {
      line = Trim(line);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line.front() == '[') {
        close();
        // For "[USB 1]" the bracket is at 6, so 5 characters are taken and lowered to "usb 1".
        // Without a closing bracket the rest of the line is the header.
        const std::string header = Lower(Trim(line.substr(1, line.find(']') == std::string::npos
                                                                 ? std::string::npos
                                                                 : line.find(']') - 1)));
        // A label may follow after a blank, while a longer word such as "usbhub" starts a section
        // that is skipped.
        inUsb = header == "usb" || header.rfind("usb ", 0) == 0;
        if (inUsb) current = PresentDevice{}, ++ordinal;
        continue;
      }
      if (!inUsb) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = Lower(Trim(line.substr(0, eq)));
      std::string value = Trim(line.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (key == "vendor") {
        // An id that doesn't parse leaves the flag as it was, so a section with no good vendor
        // line is dropped by close().
        if (auto v = ParseId(value)) current->vendorId = *v, haveVendor = true;
      } else if (key == "product") {
        if (auto v = ParseId(value)) current->productId = *v, haveProduct = true;
      } else if (key == "interfaces") {
        current->interfaces = std::min(ParseCount(value).value_or(0), kMaxInterfaces);
      } else if (key == "instance") {
        current->instance = SafeInstance(value);
      } else if (key == "enumeration" && Lower(value) == "fail") {
        // One such line in a usb section, even an incomplete one, makes the whole list fail,
        // whatever the plug log holds.
        fails = true;
      }
    }
    close();
    if (fails) return std::nullopt;
  }
  // What was plugged and unplugged through the control socket since.
  if (const auto log = ReadSmallFile(plugLog)) {
    std::istringstream lines(*log);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string verb, vendorText, productText, interfacesText, instance;
      // Words missing from the entry stay empty, so an absent interface count becomes 0 below.
      words >> verb >> vendorText >> productText >> interfacesText >> instance;
      const auto vendor = ParseId(vendorText);
      const auto product = ParseId(productText);
      if (!vendor || !product) continue;
      if (verb == "plug") {
        // Entries are replayed in file order without a check for duplicates: two plugs of one
        // device list it twice, and plug, unplug, plug lists it once.
        devices.push_back({*vendor, *product, SafeInstance(instance),
                           std::min(ParseCount(interfacesText).value_or(0), kMaxInterfaces)});
      } else if (verb == "unplug") {
        // Instances are not compared, so one unplug removes all the listed devices with these two
        // ids, including those from machine.txt.
        std::erase_if(devices, [&](const PresentDevice& d) { return d.vendorId == *vendor && d.productId == *product; });
      }
    }
  }
  return devices;
}

std::optional<std::vector<std::wstring>> PresentInstanceIds() {
  const auto devices = IsSimulatedMachine() ? ReadSimulatedDevices(MachineFolder(), PlugLogPath()) : ReadSysfsDevices();
  // No value means that the devices could not be listed, which is not the same as none being
  // present.
  if (!devices) return std::nullopt;
  return InstanceIds(*devices);
}

std::optional<Notice> NoticeFromUdev(const std::string& action, const std::map<std::string, std::string>& properties) {
  Notice notice;
  if (action == "add") {
    notice.kind = kDeviceArrival;
  } else if (action == "remove") {
    notice.kind = kDeviceRemoveComplete;
  } else {
    // Other udev actions, such as "change" or "bind", are neither an arrival nor a removal and
    // give no notice.
    return std::nullopt;
  }
  auto property = [&](const char* name) -> std::string {
    const auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  std::optional<uint16_t> vendor = ParseId(property("ID_VENDOR_ID"));
  std::optional<uint16_t> product = ParseId(property("ID_MODEL_ID"));
  if (!vendor || !product) {
    // The kernel's own "vendor/product/release" text, hexadecimal without padding.
    std::istringstream parts(property("PRODUCT"));
    // If either udev id is missing, both are taken from here: "46d/8/100" gives 0x046D and 0x0008,
    // as ParseId accepts fewer than four digits.
    std::string v, p;
    std::getline(parts, v, '/');
    std::getline(parts, p, '/');
    vendor = ParseId(v);
    product = ParseId(p);
  }
  if (!vendor || !product) return std::nullopt;
  const std::string serial = property("ID_SERIAL_SHORT");
  std::string instance;
  if (!serial.empty()) {
    instance = SafeInstance(serial);
  } else {
    const std::string devpath = property("DEVPATH");
    // A path ending in "/usb1/1-2" gives "1-2" and then "1&2", the form ReadSysfsDevices uses for
    // a device without a serial number. With no slash, npos + 1 is 0 and the whole text is used.
    instance = PositionInstance(devpath.substr(devpath.find_last_of('/') + 1));
  }
  notice.interfacePath = InterfacePath(*vendor, *product, instance);
  return notice;
}

fs::path ControlSocketPath() { return RunFolder("usb") / "control"; }
fs::path PlugLogPath() { return SystemRoot() / "run" / "usb" / "plugged"; }

namespace {

// One request line of the control socket, without its end.
std::optional<std::string> ReadControlLine(SocketConnection& connection) {
  std::string line;
  char c = 0;
  // Up to 256 characters may come before the line end; a longer line counts as no request. Reading
  // one byte at a time takes nothing past the line end.
  while (line.size() <= kMaxControlLine) {
    if (connection.Receive(&c, 1, ControlWaitMs()) != SocketIo::Ok) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void Answer(SocketConnection& connection, const std::string& text) {
  const std::string line = text + "\n";
  connection.Send(line.data(), line.size(), ControlWaitMs());
}

// "plug VVVV PPPP [interfaces [instance]]" or "unplug VVVV PPPP".
void ServeControlRequest(SocketConnection& connection, const NoticeHandler& handler) {
  const auto line = ReadControlLine(connection);
  if (!line) return Answer(connection, "error: no request line");
  std::istringstream words(*line);
  std::string verb, vendorText, productText, interfacesText, instanceText;
  words >> verb >> vendorText >> productText >> interfacesText >> instanceText;
  const auto vendor = ParseId(vendorText);
  const auto product = ParseId(productText);
  if ((verb != "plug" && verb != "unplug") || !vendor || !product) {
    return Answer(connection, "error: expected plug|unplug VVVV PPPP");
  }
  uint32_t interfaces = 0;
  if (!interfacesText.empty()) {
    const auto count = ParseCount(interfacesText);
    if (!count) return Answer(connection, "error: interfaces must be a number");
    interfaces = std::min(*count, kMaxInterfaces);
  }
  wchar_t ids[16];
  std::swprintf(ids, 16, L"%04X%04X", static_cast<unsigned>(*vendor), static_cast<unsigned>(*product));
  // With no instance given, 1234 and ABCD make "PLUG1234ABCD". The log entry and the notice use
  // the same text.
  const std::string instance = instanceText.empty() ? "PLUG" + WideToUtf8(ids) : SafeInstance(instanceText);
  {
    // The inner block closes the file, and so flushes the entry, before the handler runs. A
    // handler that lists the devices would otherwise miss this change.
    std::ofstream log(PlugLogPath(), std::ios::app);
    char entry[128];
    // The longest entry is an unplug with a two-digit count and a 64-character instance, 85
    // characters with its line end, so it fits.
    std::snprintf(entry, sizeof entry, "%s %04X %04X %u %s\n", verb.c_str(), static_cast<unsigned>(*vendor),
                  static_cast<unsigned>(*product), interfaces, instance.c_str());
    log << entry;
  }
  handler(verb == "plug" ? kDeviceArrival : kDeviceRemoveComplete, InterfacePath(*vendor, *product, instance));
  // The answer goes out after the handler has returned, so "ok" tells the sender that the notice
  // was delivered. A slow handler uses up the sender's wait for the answer.
  Answer(connection, "ok");
}

std::string RunControlSocket(const NoticeHandler& handler) {
  LocalSocketListener listener;
  if (const int error = listener.Listen(ControlSocketPath(), 8, 0600)) {
    return "the USB control socket cannot listen: " + std::string(std::strerror(error));
  }
  for (;;) {
    int error = 0;
    SocketConnection connection = listener.Accept(&error);
    if (!connection.IsOpen()) {
      if (error == EINTR || error == ECONNABORTED) continue;
      return "the USB control socket stopped: " + std::string(std::strerror(error));
    }
    // Requests are served one after another on this thread, so the handler is not called for two
    // of them at once.
    ServeControlRequest(connection, handler);
  }
}

// One deleter with an overload for each libudev type serves all three kinds of unique_ptr, and
// each drops one reference.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string RunUdevMonitor(const NoticeHandler& handler) {
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) return "udev is not available";
  // The "udev" source delivers events after the udev rules have run, so the ID_ properties that
  // NoticeFromUdev looks for can be present. The monitor is declared after the context and is
  // therefore released before it.
  std::unique_ptr<udev_monitor, UdevDeleter> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  // The filter is set before receiving starts, so no unfiltered events queue up. The "usb_device"
  // type leaves out the events of single interfaces, which would repeat a device's notice.
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return "the udev monitor cannot be set up";
  }
  pollfd watch{udev_monitor_get_fd(monitor.get()), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&watch, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return "the udev monitor stopped: " + std::string(std::strerror(errno));
    }
    std::unique_ptr<udev_device, UdevDeleter> device(udev_monitor_receive_device(monitor.get()));
    // A wake-up may bring no device, for example when the filter discards the message, so the loop
    // goes back to poll.
    if (!device) continue;
    const char* action = udev_device_get_action(device.get());
    std::map<std::string, std::string> properties;
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device.get()); e; e = udev_list_entry_get_next(e)) {
      const char* value = udev_list_entry_get_value(e);
      // The value may be null, and building a std::string from a null pointer is undefined; the
      // action below is guarded for the same reason.
      properties[udev_list_entry_get_name(e)] = value ? value : "";
    }
    if (const auto notice = NoticeFromUdev(action ? action : "", properties)) {
      handler(notice->kind, notice->interfacePath);
    }
  }
}

}  // namespace

std::string RunNoticeSource(const NoticeHandler& handler) {
  return IsSimulatedMachine() ? RunControlSocket(handler) : RunUdevMonitor(handler);
}

namespace {
bool SendControl(const std::string& line) {
  SocketConnection connection = ConnectLocalSocket(ControlSocketPath());
  if (!connection.IsOpen()) return false;
  const std::string request = line + "\n";
  if (connection.Send(request.data(), request.size(), ControlWaitMs()) != SocketIo::Ok) return false;
  const auto answer = ReadControlLine(connection);
  // An error answer, a lost connection and a wait that runs out all give false. True needs
  // RunControlSocket to be serving on the other side.
  return answer && *answer == "ok";
}
}  // namespace

bool SimulatedPlug(uint16_t vendorId, uint16_t productId, uint32_t interfaces, const std::string& instance) {
  char line[160];
  // An empty instance leaves just a blank at the end, which the server reads as no instance and
  // replaces with its "PLUG" form.
  std::snprintf(line, sizeof line, "plug %04X %04X %u %s", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId), interfaces, SafeInstance(instance).c_str());
  return SendControl(line);
}

bool SimulatedUnplug(uint16_t vendorId, uint16_t productId) {
  char line[64];
  // No instance is sent, since replaying the log matches an unplug by vendor and product alone.
  std::snprintf(line, sizeof line, "unplug %04X %04X", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  return SendControl(line);
}

}  // namespace platform::usb
