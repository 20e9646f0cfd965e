// The device list sent to the lighting editor unasked: every device it can
// work with is logged and its content copied by the file courier, then the
// list goes as type 5 on channel 2.
#include "service/answers/editor_device_notice.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "service/answers/device_content_xml.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/process_launch.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/ipc/lumo_message.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/records/editor_device_list.h"

// Gathers the plain list while starting a courier for each entry, waits, then picks the format by
// the editor's version. The message goes out even when there are no devices.
bool SendDevListToVidodez(const std::wstring& vidodezVersion) {
  const int32_t count = CountVidodezDevices();
  WriteLogString(kLogDebug, "[Socket][SendDevListToVidodez] Count : " + std::to_string(count));
  std::vector<std::wstring> entries;
  if (count >= 1) entries = ReturnVidodezDevice();
  std::wstring accumulated;
  // Bounded by the count as well as the list, because the two come from separate calls and may
  // disagree.
  for (size_t i = 0; i < entries.size() && static_cast<int64_t>(i) < count; ++i) {
    const std::string entry = WideToUtf8(entries[i]);
    WriteLogString(kLogDebug, "[Socket][SendDevListToVidodez] " + entry);
    // Each entry is followed by a colon, the last one included: entries "a,b" and "c,d" give
    // "a,b:c,d:".
    accumulated += entries[i] + L":";
    const std::vector<std::string> fields = SplitString(entry, ",");
    size_t taken = 0;
    if (i == 0) {
      const std::wstring type = ReadIniString(L"NBDTHAL", L"DeviceType", VersionInfoIniPath);
      // On a laptop or desktop the first entry hands its second field to the courier, and other
      // entries hand over their first. With "a,b,c" at index 0 that is "b" instead of "a".
      if (type == L"Laptop" || type == L"Desktop") taken = 1;
    }
    const std::string first = fields.empty() ? std::string() : fields[0];
    // An entry with too few fields yields an empty text, and the courier is still started with it.
    const std::string field = taken < fields.size() ? fields[taken] : std::string();
    WriteLogString(kLogDebug, "[Socket][SendDevListToVidodez] " + first);
    StartFileCourier({field, field, "1"});
  }
  platform::SleepMs(500);
  // The comparison is strict: 1.2.4 itself gets the plain list and 1.2.5 the XML. The XML is built
  // from the records after the wait and uses nothing of the text gathered above.
  const std::string text =
      IsVersionAbove(vidodezVersion, L"1.2.4") ? GetDeviceContentXml() : WideToUtf8(accumulated);
  SocketServer::GetInstance()->SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, editor_message::kDeviceList,
                                                             text.data(), static_cast<int32_t>(text.size())));
  // Returned on every path, so it does not tell the caller whether the send succeeded.
  return true;
}
