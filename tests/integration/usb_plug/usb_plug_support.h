// Shared by the two USB plug test programs: the real-time wait and the
// control centre's answer that ends a device rescan.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "control_centre_pipe.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/answers/pipe_entries.h"

namespace usbplugtest {

using vyxtest::WaitFor;

// The pipe frame of the control centre's rescan-end message with `answer`.
inline std::string RescanEnd(const std::wstring& answer) {
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Lumo");
  SetWideStringValue(set, "Action", L"Msg");
  AddMsgInfoEntry(*set.AddSubset("Attributes")->AddSubset("MsgInfo"), "0", kMsgRescanEnd, answer);
  auto bytes = set.ToBytes();
  const std::string payload = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  return peers::ControlCentrePipe::Header(2, 1, 1, static_cast<uint32_t>(payload.size())) + payload;
}

}  // namespace usbplugtest
