// The USB devices present right now, by VIDPID, from one listing of the
// platform's present devices.
#pragma once
#include <optional>
#include <string>
#include <vector>

// The VIDPID of every present device, in listing order (ids too short to hold
// one are left out); empty optional when the devices cannot be listed.
std::optional<std::vector<std::wstring>> PresentVidPids();
// Whether a device with `vidPid` (upper-case hexadecimal, as the listing
// writes it) is present; empty when the devices cannot be listed.
std::optional<bool> IsUsbDevicePresent(const std::wstring& vidPid);
// The VIDPID of a present-device instance id; empty for an id shorter than 21
// characters.
std::wstring VidPidOfInstanceId(const std::wstring& instanceId);
// `text` upper-cased when it is a VIDPID (eight hexadecimal digits), else empty.
std::wstring AsVidPid(const std::wstring& text);
// The device a firmware row is shown by: the VIDPID the row reads its version
// under (`shownUnder`), else the record's PID; empty when neither is one.
std::wstring FirmwareDeviceId(const std::wstring& shownUnder, const std::wstring& recordPid);
// The product id of a VIDPID text: up to 4 characters from position 4 read as
// hexadecimal ("2D191866" -> 0x1866 = 6246; "none" and "" -> 0). A character
// that is no hexadecimal digit counts as the low 8 bits of its code, taken as
// a signed number, minus 48.
int PidValueFromVidPid(const std::wstring& vidPid);
