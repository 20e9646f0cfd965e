// The UI socket's message types, named once. Unscoped enumerations with a fixed
// type, so the senders' uint8_t parameters take them as they are. A number may
// be a request in one direction and a notice in the other: both names are kept,
// each marked with its direction (in: from the app, out: to the app).
#pragma once
#include <cstdint>

// Channel 1, the lighting service: its types 1 and 2 are relayed to the editor.
namespace lighting_service_message {
enum Type : uint8_t {
  kRelayFirst = 1,
  kRelaySecond = 2,
};
}  // namespace lighting_service_message

// Channel 2, the lighting editor.
namespace editor_message {
enum Type : uint8_t {
  kEngineFunc1 = 1,
  kStartPreview = 3,
  kEngineFunc4 = 4,
  kGroupDevices = 5,  // in
  kDeviceList = 5,    // out
  kContentUpdate = 6,
  kEngineFunc7 = 7,
  kEngineFunc8 = 8,
  kSyncStatusRefresh = 9,
  kContentXmlChange = 10,
  kCreateVisualDevice = 11,
  kNeedUpdate = 12,  // out
  kEndPreview = 14,
  kSaveApply = 15,
  kSetScript = 16,
  kRenameScript = 17,
  kDeleteScript = 18,
  kPreviewVersion = 19,
  kSaveScript = 20,
  kServiceVersion = 21,
  kRescanStart = 22,
  kRescanState = 23,
  kAppVersion = 24,  // in and out
  kConnectionClose = 25,
  kSaveApplyEnd = 26,
  kSupportSocket = 47,  // in and out
  kReturnDeviceList = 49,
  kDeviceListAnswer = 50,
  kCheckVersion = 51,
  kCheckVersionEnd = 52,
  kUpdateAll = 53,
  kUpdateOne = 54,      // in
  kUpdateStarted = 54,  // out
  kUpdateSucceeded = 55,
  kUpdateFailed = 56,
  kUpdateEnd = 57,
  kUpdateProgress = 58,
  kKovaSys = 128,
  kNeedUpdateOrNot = 129,
  kUpdatePercentage = 130,
};
}  // namespace editor_message

// Channel 3, the control-centre app.
namespace centre_message {
enum Type : uint8_t {
  kSupportSocket = 79,  // in and out
  kReturnDeviceList = 81,
  kDeviceListAnswer = 82,
  kCheckVersion = 83,
  kCheckVersionEnd = 84,
  kUpdateAll = 85,
  kUpdateAllNoFirmware = 86,
  kUpdateOne = 87,      // in
  kUpdateStarted = 87,  // out
  kUpdateOneNoFirmware = 88,
  kUpdateSucceeded = 89,
  kUpdateFailed = 90,
  kUpdateEnd = 91,
  kUpdateEndReboot = 92,
  kCheckDeviceInfo = 93,       // in and out
  kCheckFwDeviceStatus = 94,   // in and out
  kUpdateProgress = 95,        // out
  kServiceUpdateStatus = 96,   // in and out
};
}  // namespace centre_message
