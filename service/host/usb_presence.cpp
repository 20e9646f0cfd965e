/*
 * Turns the platform's instance ids into eight-character VIDPID texts and answers questions about
 * them. PresentVidPids asks the platform on each call and cuts the ids with VidPidOfInstanceId;
 * IsUsbDevicePresent searches that result, so nothing is cached here. A failed listing is passed
 * up as an empty optional, distinct from a list without the device.
 */
#include "service/host/usb_presence.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "platform/text.h"
#include "platform/usb.h"
#include "service/host/log.h"

namespace {

// "USB\VID_", four digits, "&PID_" and four digits.
constexpr size_t kMinInstanceId = 21;

}  // namespace

std::optional<std::vector<std::wstring>> PresentVidPids() {
  const auto ids = platform::usb::PresentInstanceIds();
  if (!ids) {
    WriteLogString(kLogWarning, "[USB] the present USB devices cannot be listed");
    return std::nullopt;
  }
  std::vector<std::wstring> vidPids;
  for (const std::wstring& id : *ids) {
    std::wstring vidPid = VidPidOfInstanceId(id);
    if (vidPid.empty()) {
      WriteLogString(kLogWarning, "[USB] instance id too short, skipped: " + WideToUtf8(id));
      continue;
    }
    vidPids.push_back(std::move(vidPid));
  }
  return vidPids;
}

std::wstring VidPidOfInstanceId(const std::wstring& instanceId) {
  if (instanceId.size() < kMinInstanceId) return {};
  // Fixed offsets: "USB\VID_" fills 0-7 and "&PID_" 12-16, so "USB\VID_2D19&PID_1866" gives
  // "2D191866". Only the length has been tested.
  return instanceId.substr(8, 4) + instanceId.substr(17, 4);
}

std::optional<bool> IsUsbDevicePresent(const std::wstring& vidPid) {
  const auto present = PresentVidPids();
  if (!present) return std::nullopt;
  return std::find(present->begin(), present->end(), vidPid) != present->end();
}

std::wstring AsVidPid(const std::wstring& text) {
  if (text.size() != 8) return {};
  std::wstring id;
  for (const wchar_t c : text) {
    if (!std::iswxdigit(c)) return {};
    id += static_cast<wchar_t>(std::towupper(c));
  }
  return id;
}

std::wstring FirmwareDeviceId(const std::wstring& shownUnder, const std::wstring& recordPid) {
  const std::wstring device = AsVidPid(shownUnder);
  return !device.empty() ? device : AsVidPid(recordPid);
}

int PidValueFromVidPid(const std::wstring& vidPid) {
  int value = 0;
  for (size_t i = 4; i < vidPid.size() && i < 8; ++i) {
    const wchar_t c = vidPid[i];
    int digit;
    if (c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else if (c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else {
      // Decimal digits take this branch too: '7' is 55 - 48 = 7. Other characters can give values
      // above 15 or below 0: 'G' gives 71 - 48 = 23.
      digit = static_cast<int>(static_cast<signed char>(static_cast<uint8_t>(c & 0xFF))) - 48;
    }
    value = value * 16 + digit;
  }
  return value;
}
