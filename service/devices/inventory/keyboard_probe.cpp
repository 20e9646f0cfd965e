// Keyboard and LED-matrix HID probe.
#include "service/devices/inventory/keyboard_probe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/named_lock.h"
#include "platform/text.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

// Matches HID interfaces by ids, usage page and usage, exchanges feature reports with each match
// and decides from the answer whether it is the wanted device. GetHidDeviceHandle drives this: it
// stores the report id and the interface's feature report length in process-wide values, and the
// report helpers read them there, so both must be set before a report is built. Keyboards go
// through GetRGBKBStatus, whose stored status type is then compared with the requested kind; the
// LED matrix goes through ProbeLedMatrix. As these values are shared, two probes must not overlap.
const std::vector<KbProbeRow> KbProbeTable = {
    {kMakerVendorId, 0x1866, 0x80, 0xFF31, kKindDesktopKeyboard, 0x5E},
    {kMakerVendorId, 0x1866, 0x79, 0xFF31, kKindZoneNotebookKeyboard, 0x5D},
    {kMakerVendorId, 0x1869, 0x79, 0xFF31, kKindZoneNotebookKeyboard, 0x5D},
    {kMakerVendorId, 0x1866, 0x79, 0xFF31, kKindNotebookKeyboard, 0x5D},
    {kMakerVendorId, 0x18BC, 0x79, 0xFF31, kKindDesktopKeyboard, 0x5E},
};

std::atomic<uint8_t> KbProbeReportId{0};
std::atomic<int32_t> MosaiMatrixFound{0};

namespace {

constexpr uint16_t kProduct18BC = 0x18BC;
constexpr uint16_t kProduct193B = 0x193B;
constexpr size_t kMinReportLength = 16;
constexpr size_t kIdentificationLength = 14;
constexpr size_t kDevicePathUnits = 259;  // 260 UTF-16 units with the terminator
// Copied to bytes 1 to 5 of the status request, behind the report id. A valid answer repeats these
// bytes, so they also serve as the check on it.
constexpr uint8_t kStatusRequest[] = {0x05, 0x20, 0x31, 0x00, 0x08};
constexpr uint8_t kMatrixCheck = 0xC2;

// The accepted pairs of status type and kind (any other product id than the
// two special ones).
struct Acceptance {
  uint32_t statusType;
  uint32_t kind;
  const char* found;
};
// Both columns must match. Status type 1 with kind 0x81001 is accepted, while the same status with
// kind 0x81000 ends as "Wrong type", which is why one product id can need several probes with
// different kinds.
constexpr Acceptance kAccepted[] = {
    {1, kKindZoneNotebookKeyboard, "Found KOVA Zone_Notebook "},
    {2, kKindZoneNotebookKeyboard, "Found KOVA Zone_Notebook "},
    {3, kKindNotebookKeyboard, "Found KOVA Notebook "},
    {0, kKindDesktopKeyboard, "Found KOVA Desktop "},
};

// The diagnostic lines go to the log at trace level, without their line end.
void Diagnose(const std::string& text, uint32_t code = 0, bool plain = true) {
  // FormatHidMessage ends its plain form with a line end, and a system message may carry one too,
  // so trailing CR and LF are stripped before logging.
  std::string line = FormatHidMessage(text, "GetHidDeviceHandle", plain, code);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  WriteLogString(kLogTrace, line);
}

// The report buffer of an interface: its feature report length, never below 16 bytes.
std::vector<uint8_t> ReportBuffer(uint8_t reportId) {
  // The 16-byte floor keeps the fixed offsets used in this file inside the buffer, whatever length
  // the interface reports: the identification text reaches byte 14 and the status answer is read
  // up to byte 13.
  std::vector<uint8_t> buffer(std::max<size_t>(KbFeatureReportLength.load(), kMinReportLength), 0);
  buffer[0] = reportId;
  return buffer;
}

// The length every report is sent and read with: the interface's own.
size_t ReportLength() { return KbFeatureReportLength.load(); }

// The identification report: the maker's 14-character text (a setting).
std::vector<uint8_t> IdentificationReport(uint8_t reportId) {
  std::vector<uint8_t> report = ReportBuffer(reportId);
  const std::string text = WideToUtf8(GetPackageRegValue(L"KeyboardIdentification"));
  // Copies at most 14 bytes of the UTF-8 text to bytes 1 to 14. A shorter text leaves the rest
  // zero, and a longer one is cut.
  std::memcpy(report.data() + 1, text.data(), std::min(text.size(), kIdentificationLength));
  return report;
}

// Sends the interface's own length, not the padded buffer size: with a feature length of 8 the
// buffer holds 16 bytes but 8 go out. A length of zero counts as failure without touching the
// device.
bool SendFeature(platform::hid::Device& device, const std::vector<uint8_t>& report) {
  const size_t length = ReportLength();
  return length > 0 && device.SetFeature(report.data(), std::min(length, report.size())) > 0;
}

// Returns the device's result, or -1 when the interface has no feature report. Callers treat zero
// and negative results alike as failure.
long ReadFeature(platform::hid::Device& device, std::vector<uint8_t>& report) {
  const size_t length = ReportLength();
  if (length == 0) return -1;
  return device.GetFeature(report.data(), std::min(length, report.size()));
}

// The LED matrix: identification on one handle, the 0xC2 check and its
// read-back on a second.
bool ProbeLedMatrix(const std::string& path) {
  const uint8_t reportId = KbProbeReportId.load();
  {
    // The inner scope ends this handle's life before the second one is opened for the check.
    auto device = platform::hid::Device::Open(path);
    if (!device) {
      Diagnose("CreateFile return INVALID_HANDLE_VALUE !!");
      return false;
    }
    if (!SendFeature(*device, IdentificationReport(reportId))) {
      Diagnose("SetFeature (0x5D 0x41) failed !!!", static_cast<uint32_t>(device->lastError()), false);
      return false;
    }
  }
  auto device = platform::hid::Device::Open(path);
  if (!device) {
    Diagnose("CreateFile return INVALID_HANDLE_VALUE !!");
    return false;
  }
  std::vector<uint8_t> check = ReportBuffer(reportId);
  check[1] = kMatrixCheck;
  if (!SendFeature(*device, check)) {
    Diagnose("SetFeature (0x5D 0xC2) failed !!!", static_cast<uint32_t>(device->lastError()), false);
    Diagnose("Found 193B but not LED Matrix");
    return false;
  }
  std::vector<uint8_t> answer = ReportBuffer(reportId);
  if (ReadFeature(*device, answer) <= 0) {
    Diagnose("GetFeature (0x5D 0xC2) failed !!!", static_cast<uint32_t>(device->lastError()), false);
    Diagnose("Found 193B but not LED Matrix");
    return false;
  }
  // Set only after the read-back, so a failure at an earlier step leaves the flag as it was.
  MosaiMatrixFound = 1;
  WriteLogString(kLogDebug, "Found " + WideToUtf8(GetPackageRegValue(L"LedMatrixModelName")) + " Matrix");
  return true;
}

}  // namespace

std::string FormatHidMessage(const std::string& text, const std::string& context, bool plain, uint32_t errorCode) {
  std::string line = plain ? "[Lumo3.0][LumoPlugIn]" + context + " -> " + text + "\r\n"
                           : "[Lumo]" + context + " -> " + text + " error: " + std::to_string(errorCode) + " - " +
                                 std::system_category().message(static_cast<int>(errorCode));
  if (line.size() > 8191) line.resize(8191);  // the 8192-byte buffer
  return line;
}

bool EnumerateHidInterfaces(std::vector<platform::hid::DeviceInfo>& interfaces) {
  interfaces = platform::hid::Enumerate();
  return true;
}

// The return value tells only whether the interface opened. Later failures still return true and
// leave the stored status, layout and LED values unchanged, because these are written together
// after the last check.
bool GetRGBKBStatus(const std::string& devicePath) {
  auto device = platform::hid::Device::Open(devicePath);
  if (!device) {
    Diagnose("CreateFile return INVALID_HANDLE_VALUE !!");
    return false;
  }
  // A failed identification is logged but does not stop the status request that follows.
  const uint8_t reportId = KbProbeReportId.load();
  // Identification and a read of its answer, for the device's sake only.
  if (SendFeature(*device, IdentificationReport(reportId))) {
    Diagnose("SetFeature (0x5D 0x41) succeed.");
  } else {
    Diagnose("SetFeature (0x5D 0x41) failed !!!", static_cast<uint32_t>(device->lastError()), false);
  }
  std::vector<uint8_t> scratch = ReportBuffer(reportId);
  if (ReadFeature(*device, scratch) <= 0) {
    Diagnose("GetFeature (0x5D 0x41) failed !!!", static_cast<uint32_t>(device->lastError()), false);
  }

  std::vector<uint8_t> request = ReportBuffer(reportId);
  std::copy(std::begin(kStatusRequest), std::end(kStatusRequest), request.begin() + 1);
  if (!SendFeature(*device, request)) {
    Diagnose("SetFeature (0x5D 0x5) failed !!!", static_cast<uint32_t>(device->lastError()), false);
    return true;
  }
  Diagnose("SetFeature (0x5D 0x5) succeed.");
  std::vector<uint8_t> answer = ReportBuffer(reportId);
  const long got = ReadFeature(*device, answer);
  if (got <= 0) {
    Diagnose("GetFeature (0x5D) failed !!!", static_cast<uint32_t>(device->lastError()), false);
    return true;
  }
  // Bytes 9, 12 and 13 must have come from the device.
  if (ReportLength() < 14 || got < 14) {
    Diagnose("FeatureReportByteLength is too small adter GetFeature (0x5D) !!!");
    return true;
  }
  // The first six bytes must echo the request. With report id 0x5D that is 5D 05 20 31 00 08;
  // anything else is taken as an answer to something different.
  if (!std::equal(request.begin(), request.begin() + 6, answer.begin())) {
    Diagnose("GetFeature Byte 0~5 is not equal  !!!");
    return true;
  }
  KbStatusType = answer[9];
  KbLayoutType = answer[12];
  KbLedList = answer[13];
  // The status type is no error code: it goes in the plain form, where the
  // error form would add the system's text for that number.
  Diagnose("KBStatus, dwType is " + std::to_string(answer[9]));
  return true;
}

// Tries the matching interfaces in enumeration order and stops at the first accepted one. An
// interface that cannot be opened or has the wrong type is passed over, and false comes back once
// the list is exhausted.
bool GetHidDeviceHandle(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage, uint32_t kind,
                        uint8_t reportId) {
  std::vector<platform::hid::DeviceInfo> interfaces;
  if (!EnumerateHidInterfaces(interfaces)) return false;
  KbProbeReportId = reportId;
  for (const auto& entry : interfaces) {
    uint16_t attributesVendor = 0, attributesProduct = 0;
    {
      // The attributes are what the opened device says of itself.
      auto device = platform::hid::Device::Open(entry.path);
      if (!device) continue;
      attributesVendor = device->vendorId();
      attributesProduct = device->productId();
    }
    // With four-digit values the line takes 69 characters, so it fits; snprintf would cut a longer
    // one.
    char capabilities[96];
    std::snprintf(capabilities, sizeof capabilities, "UsagePage: 0x%04X, Usage: 0x%04X, VendorID: 0x%04X, ProductID: 0x%04X",
                  entry.usagePage, entry.usage, attributesVendor, attributesProduct);
    Diagnose(capabilities);
    // Usage page and usage come from the enumeration, vendor and product from the opened device.
    // All four must match before any report is sent.
    if (entry.usagePage != usagePage || entry.usage != usage || attributesVendor != vendorId ||
        attributesProduct != productId) {
      continue;
    }
    // This product has a rule of its own: status type 0 together with kKindKeyboard18BC. It never
    // reaches the kAccepted pairs below.
    if (productId == kProduct18BC) {
      KbFeatureReportLength = entry.featureReportLength;
      GetRGBKBStatus(entry.path);
      if (KbStatusType.load() == 0 && kind == kKindKeyboard18BC) {
        Diagnose("It IS KOVA PC");
        KbReportId = KbProbeReportId.load();
        return true;
      }
      Diagnose("Wrong type ");
      continue;
    }
    // Here the probe's own result decides, and neither `kind` nor the keyboard status is
    // consulted.
    if (productId == kProduct193B) {
      KbFeatureReportLength = entry.featureReportLength;
      if (ProbeLedMatrix(entry.path)) return true;
      continue;
    }
    std::wstring path = Utf8ToWide(entry.path);
    // Cuts the path to 259 units, leaving room for a terminator in a 260-unit buffer. The probe
    // below uses the stored path, so it opens exactly what other code will read from
    // KbHidDevicePath.
    if (path.size() > kDevicePathUnits) path.resize(kDevicePathUnits);
    KbHidDevicePath = path;
    KbFeatureReportLength = entry.featureReportLength;
    GetRGBKBStatus(WideToUtf8(KbHidDevicePath.Get()));
    const uint32_t status = KbStatusType.load();
    const auto accepted = std::find_if(std::begin(kAccepted), std::end(kAccepted),
                                       [&](const Acceptance& a) { return a.statusType == status && a.kind == kind; });
    if (accepted != std::end(kAccepted)) {
      Diagnose(accepted->found);
      Diagnose("It IS KOVA PC");
      // The report id becomes the keyboard's lasting one only on acceptance; until then it lives
      // in KbProbeReportId.
      KbReportId = KbProbeReportId.load();
      return true;
    }
    Diagnose("Wrong type ");
  }
  Diagnose("There is NO KOVA PC");
  return false;
}

void CreateNBHalMutex() {
  static std::mutex creation;
  // The lock makes the test and the creation one step, so concurrent first callers cannot both
  // create the named lock. Later calls find the handle set and do nothing.
  std::lock_guard<std::mutex> hold(creation);
  if (!NBHalMutexHandle) NBHalMutexHandle = std::make_unique<platform::NamedLock>(L"Global\\OvxNBHalMutex");
}
