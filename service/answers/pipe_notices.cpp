// The notices to the control centre over its pipe, built from the device
// records: the device list, which devices have an HTML page or SDK to install
// (the device-SDK notice), and each plugged device's lighting mode. Value sets
// with the version-2 protocol, the fixed-layout messages otherwise (the
// lighting-mode notices are always value sets).
#include "service/answers/pipe_notices.h"

#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/records/update_counts.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/answers/answer_records.h"
#include "service/answers/pipe_entries.h"

namespace {

// A device list message holds at most this many entries.
constexpr size_t kDeviceListBatch = 6;
// Code of the closing message that follows the lighting-mode notices; it is sent with an empty
// text.
constexpr int32_t kLightingModeEnd = 255;
constexpr uint64_t kLightingModeGapMs = 100;

void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }

// The name the control centre shows: the board's DisplayName for the mainboard
// record (Name "ALL MB"), else Name.
std::wstring NoticeName(const std::wstring& section) {
  // The mainboard is recognised by the stored Name here, whereas ShownDeviceName goes by the
  // section name.
  const std::wstring name = DeviceRecord(section, L"Name");
  return name == MainboardSection ? DeviceRecord(section, L"DisplayName") : name;
}

int32_t SectionTypeCode(const std::wstring& section) { return DeviceTypeCode(DeviceRecord(section, L"DeviceType")); }

// ---- Device list ----

void SendDeviceListV2(bool listFlag) {
  // One value set is reused for the whole list. Entries collect under DeviceInfo and are sent in
  // batches, while Type and Action are set once and stay for later batches.
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Device");
  SetIntValue(set, "Action", listFlag ? 3 : 7);
  KovaValueSet* info = set.AddSubset("DeviceInfo");
  size_t entries = 0;
  // Sends the batch when it is full or, with force, when it holds anything at all. Eight entries
  // give a message of 6 and one of 2; exactly 6 give a single message, since the forced call then
  // finds nothing. With no entries nothing is sent.
  auto flushWhenFull = [&](bool force) {
    if (entries == 0 || (!force && entries < kDeviceListBatch)) return;
    SendValueSetMessage(set);
    // The captured pointer has to be replaced along with the counter, because later entries are
    // added through it. Their keys start again at "0" in each batch.
    info = set.AddSubset("DeviceInfo");
    entries = 0;
  };

  const std::wstring machineName = VersionRecord(L"KBFW", L"Name");
  std::wstring machineType = VersionRecord(L"NBDTHAL", L"DeviceType");
  bool machineEntry = machineType == L"Laptop" || machineType == L"Desktop";
  // A machine of this family is listed as a laptop when its record names neither type. The changed
  // type also decides the type code sent.
  if (!machineEntry && IsRukSystemFamily()) {
    machineType = L"Laptop";
    machineEntry = true;
  }
  if (machineEntry) {
    Debug("Name : " + WideToUtf8(machineName));
    Debug("DeviceType : " + WideToUtf8(machineType));
    // The counter gives the key and then moves on, so the platform takes key "0" and counts
    // towards the first batch, leaving room for five devices. Passing NBDTHAL makes the builder
    // stop before the copied versions.
    AddDeviceInfoEntry(*info, std::to_string(entries++), DeviceTypeCode(machineType), machineName, L"", true, L"none",
                       L"", L"NBDTHAL");
  }

  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
    if (!IsPlugged(section)) continue;
    const std::wstring name = NoticeName(section);
    const std::wstring type = DeviceRecord(section, L"DeviceType");
    const std::wstring pid = DeviceRecord(section, L"PID");
    Debug("Name : " + WideToUtf8(name));
    Debug("DeviceType : " + WideToUtf8(type));
    Debug("VIDPID : " + WideToUtf8(pid));
    Debug("HTML_Local : " + WideToUtf8(DeviceRecord(section, L"HTMLLocalVersion")));
    Debug("HTML_Server : " + WideToUtf8(DeviceRecord(section, L"HTMLServerVersion")));
    // A missing ContentServerVersion reads "0" and so counts as no support.
    const bool supportVidodez = DeviceRecord(section, L"ContentServerVersion") != L"0";
    Debug(supportVidodez ? "Support LUMO Zuvizuz" : "no support LUMO Zuvizuz");
    AddDeviceInfoEntry(*info, std::to_string(entries++), DeviceTypeCode(type), name, pid, supportVidodez, L"none", L"",
                       section);
    // Tested after each device, so a batch is sent as soon as its sixth entry is in.
    flushWhenFull(false);
  }
  // Sends the last, partly filled batch.
  flushWhenFull(true);
}

// Collects the platform and the plugged devices in one message and sends it once, without batches.
// It is sent even when no device was added.
void SendDeviceListV1() {
  VPAPDeviceMessage message(3);
  const std::wstring machineName = VersionRecord(L"KBFW", L"Name");
  const std::wstring machineType = VersionRecord(L"NBDTHAL", L"DeviceType");
  CurrentDeviceType = machineType;
  // The platform entry as the version-2 list gives it.
  if (machineType == L"Laptop" || machineType == L"Desktop") {
    Debug("Name : " + WideToUtf8(machineName));
    Debug("DeviceType : " + WideToUtf8(machineType));
    message.AddDevice(DeviceTypeCode(machineType), machineName, L"");
  }
  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
    if (!IsPlugged(section)) continue;
    const std::wstring name = NoticeName(section);
    const std::wstring type = DeviceRecord(section, L"DeviceType");
    const std::wstring pid = DeviceRecord(section, L"PID");
    // Shared state outside this function: after the walk it holds the type of the last plugged
    // device, or the platform's type if none is plugged.
    CurrentDeviceType = type;
    Debug("Name : " + WideToUtf8(name));
    Debug("DeviceType : " + WideToUtf8(type));
    Debug("VIDPID : " + WideToUtf8(pid));
    message.AddDevice(DeviceTypeCode(type), name, pid);
  }
  SendDeviceMessage(message);
}

// ---- Device-SDK notice ----

constexpr const char* kSdkStart = "RampartHouse request DeviceSDK Start : ";

// Wording for the log only; the control centre gets the number 0 or 1.
std::string NeedText(bool need) { return need ? "Need Update" : "No Need Update"; }

// Sets the head common to both device-SDK notices and returns the nested set that takes the
// entries.
KovaValueSet* NewSdkSet(KovaValueSet& set) {
  SetWideStringValue(set, "Type", L"DeviceSDK");
  SetWideStringValue(set, "Action", L"Change");
  return set.AddSubset("SDKInfo");
}

// The mainboard record stands for the platform family on a desktop; the walk
// over all devices knows it by its section name, the one-device notice by its Name.
bool StandsForPlatform(const std::wstring& sectionOrName) {
  return sectionOrName == MainboardSection && IsDesktopPlatform();
}

void SendAllDevicesSdk() {
  Debug("RampartHouse request DeviceSDK Start");
  if (ControlCenterProtocolV2) {
    KovaValueSet set;
    KovaValueSet* info = NewSdkSet(set);
    int32_t key = 0;
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
      bool need = false;
      std::wstring shown;
      // Tested before the plug state, so on a desktop the mainboard is reported even when its
      // record is not plugged in. The update check and the logged name then come from the
      // platform's records.
      if (StandsForPlatform(section)) {
        need = NeedHtmlOrSdkUpdate(L"NBDTHAL");
        shown = VersionRecord(L"KBFW", L"Name");
      } else if (IsPlugged(section)) {
        need = NeedHtmlOrSdkUpdate(section);
        shown = NoticeName(section);
      } else {
        continue;
      }
      // The value says whether the device is available, so it is the reverse of need: an update to
      // install gives 0. Skipped records use no key, which keeps the keys consecutive from "0".
      // The type code comes from the device record even when the platform stands in for it.
      AddAvailabilityEntry(*info, std::to_string(key++), SectionTypeCode(section), need ? 0 : 1);
      Debug(kSdkStart + NeedText(need) + " " + WideToUtf8(shown));
    }
    // One message carries all the entries; unlike the device list, it is not split into batches.
    SendValueSetMessage(set);
  } else {
    VPAPDeviceSDKMessage message;
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
      if (!IsPlugged(section)) continue;
      const bool need = NeedHtmlOrSdkUpdate(section);
      CurrentDeviceType = DeviceRecord(section, L"DeviceType");
      // The fixed layout takes a type code and a value, with no name or key. This branch checks
      // each plugged record by its own section and does not put the platform in the mainboard's
      // place.
      message.Set(SectionTypeCode(section), need ? 0 : 1);
      Debug(kSdkStart + NeedText(need));
    }
    SendSerialisedMessage(kVPAPPayloadDeviceSDKMessage, message);
  }
  Debug("RampartHouse request DeviceSDK End");
}

// Reports the given section without looking at its plug state, so choosing a suitable device is up
// to the caller.
void SendOneDeviceSdk(const std::wstring& section) {
  Debug("RampartHouse request DeviceSDK(one device) Start");
  if (ControlCenterProtocolV2) {
    KovaValueSet set;
    KovaValueSet* info = NewSdkSet(set);
    bool need = false;
    // Here the section's stored Name is tested, so an extra record read comes before the decision.
    if (StandsForPlatform(DeviceRecord(section, L"Name"))) {
      need = NeedHtmlOrSdkUpdate(L"NBDTHAL");
      Debug(kSdkStart + NeedText(need) + " " + WideToUtf8(VersionRecord(L"KBFW", L"Name")));
    } else {
      need = NeedHtmlOrSdkUpdate(section);
      Debug(WideToUtf8(section) + " DeviceSDKHTML : " + NeedText(need));
    }
    AddAvailabilityEntry(*info, "0", SectionTypeCode(section), need ? 0 : 1);
    SendValueSetMessage(set);
  } else {
    VPAPDeviceSDKMessage message;
    const bool need = NeedHtmlOrSdkUpdate(section);
    message.Set(SectionTypeCode(section), need ? 0 : 1);
    Debug(WideToUtf8(section) + " DeviceSDKHTML : " + NeedText(need));
    SendSerialisedMessage(kVPAPPayloadDeviceSDKMessage, message);
    Debug("RampartHouse request DeviceSDK(one device) End");
  }
}

// ---- Lighting-mode notices ----

void SendLightingModeNotice(const std::wstring& section, const std::wstring& name) {
  // The lighting mode picks the message code. The first match wins, and the server's HTML version
  // is looked at only when none of the four named modes applies.
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"VPAmsg");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* msgInfo = set.AddSubset("MsgInfo");
  const std::wstring mode = DeviceRecord(section, L"LightingMode");
  if (mode == L"NOLIGHTING") {
    AddMsgInfoEntry(*msgInfo, "0", 4, name);
  } else if (mode == L"NOSUPPORTLUMO") {
    AddMsgInfoEntry(*msgInfo, "0", 3, name);
  } else if (mode == L"DISABLELINK" || mode == L"NODEVICEPAGE") {
    AddMsgInfoEntry(*msgInfo, "0", 11, name);
  } else if (DeviceRecord(section, L"HTMLServerVersion") != L"0") {
    AddMsgInfoEntry(*msgInfo, "0", 9, name);
    AddMsgInfoEntry(*msgInfo, "1", 1, L"Lighting");
  }
  // Also runs when no branch matched, in which case MsgInfo goes out without entries.
  SendValueSetMessage(set);
  Debug("[InitializeService] Send LightngMode to RH : " + WideToUtf8(name) + " " + WideToUtf8(mode));
}

}  // namespace

// Does nothing without a connected pipe, not even logging. With the version-2 protocol a selector
// other than 0 gives action 3, and 0 gives action 7.
void SendDeviceList(uint8_t selector) {
  if (!PipeConnected) return;
  Debug("RampartHouse request DeviceList Start");
  if (ControlCenterProtocolV2) {
    SendDeviceListV2(selector != 0);
  } else {
    SendDeviceListV1();  // the fixed-layout list always carries action 3
  }
  Debug("RampartHouse request DeviceList End");
}

void SendDeviceSDKInfo(const std::wstring& section) {
  if (!PipeConnected) return;
  // The text "none" is a reserved value that asks for the notice over all devices; anything else
  // is used as a section name.
  if (section == L"none") {
    SendAllDevicesSdk();
  } else {
    SendOneDeviceSdk(section);
  }
}

void SendLightingModeNotices() {
  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
    // The pause comes before the plug test, so unplugged records cost time too: ten sections take
    // at least a second.
    platform::SleepMs(kLightingModeGapMs);
    if (IsPlugged(section)) SendLightingModeNotice(section, NoticeName(section));
  }
  // Closes the series with one more message. It is sent after the walk, also when no device was
  // plugged in, so it must stay behind the loop.
  KovaValueSet end;
  SetWideStringValue(end, "Type", L"VPAmsg");
  SetWideStringValue(end, "Action", L"Msg");
  AddMsgInfoEntry(*end.AddSubset("MsgInfo"), "0", kLightingModeEnd, L"");
  SendValueSetMessage(end);
  Debug("[InitializeService] Send LightngMode End");
}
