// The notebook keyboard's type, layout and LED list (read over HID and kept in
// [NBDTHAL]), and the keyboard-layout content files: the content service names
// them after the machine's series, the lighting apps look for them under the
// names that the keyboard check recorded.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/named_lock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/devices/family/component_records.h"
#include "service/records/device_settings.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/devices/family/layout_led_list.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"

namespace {

constexpr uint8_t kLayoutQuery = 0xB9;
// The query writes byte 1 and reads the layout from byte 4 of the answer.
constexpr uint32_t kLayoutQueryMinLength = 5;
// Pause after the csv is renamed, and again after its series copy is put back, before the next
// step touches the same names.
constexpr uint64_t kFileSettleMs = 100;

std::wstring Nbdt(const wchar_t* key) { return ReadIniString(NBDTHalSection, key, VersionInfoIniPath); }
void WriteNbdt(const wchar_t* key, const std::wstring& value) {
  WriteIniString(NBDTHalSection, key, value, VersionInfoIniPath);
}

// Chooses the last part of the record's Name. Status types 2, 3 and 4 decide it alone; for any
// other value the base name decides.
std::wstring TypeSuffix(uint32_t statusType, const std::wstring& baseName) {
  switch (statusType) {
    case 2: return L"_ZONE";
    case 3: return L"_PERKEY";
    case 4: return L"_SINGLE";
    default: break;
  }
  const std::wstring special = PerKeyKeyboardModelName();
  // Without the empty test, an empty base name would match an empty special name and count as
  // per-key.
  return !special.empty() && baseName == special ? L"_PERKEY" : L"_Normal";
}

// Asks the keyboard for its layout code; KbLayoutType keeps its value on any failure.
void ExecCmd2RGBKB() {
  const uint32_t length = KbFeatureReportLength.load();
  // The length is also the size of the buffer below, so this check keeps the read of buffer[4]
  // inside it.
  if (length < kLayoutQueryMinLength) {
    WriteLogString(kLogDebug, "[CheckNBKBType] Feature report length " + std::to_string(length) +
                                  " too short for the layout query, skipped");
    return;
  }
  const std::string path = WideToUtf8(KbHidDevicePath.Get());
  if (path.empty()) return;
  std::unique_ptr<platform::hid::Device> device = platform::hid::Device::Open(path);
  if (!device) return;
  std::vector<uint8_t> buffer(length, 0);
  // Byte 0 carries the report id in both directions, so the command itself starts at byte 1.
  buffer[0] = KbReportId.load();
  buffer[1] = kLayoutQuery;
  if (device->SetFeature(buffer.data(), buffer.size()) < 0) return;
  // The same buffer takes the answer. Clearing it keeps bytes of the query from passing for an
  // answer, and the id has to be put back because the read picks its report by byte 0.
  std::fill(buffer.begin(), buffer.end(), 0);
  buffer[0] = KbReportId.load();
  if (device->GetFeature(buffer.data(), buffer.size()) < 0) return;
  KbLayoutType = static_cast<int8_t>(buffer[4]);
}

// A missing file is no error here and any other failure is dropped, so callers carry on either
// way.
void Delete(const std::wstring& path) {
  std::error_code ignored;
  std::filesystem::remove(platform::MapWindowsPath(path), ignored);
}
// Copies without replacing an existing target.
void CopyKeep(const std::wstring& from, const std::wstring& to) {
  std::error_code ignored;
  std::filesystem::copy_file(platform::MapWindowsPath(from), platform::MapWindowsPath(to),
                             std::filesystem::copy_options::none, ignored);
}
// An existing target file is replaced. A failure is dropped and leaves the file under its old
// name.
void Move(const std::wstring& from, const std::wstring& to) {
  std::error_code ignored;
  std::filesystem::rename(platform::MapWindowsPath(from), platform::MapWindowsPath(to), ignored);
}

// Switches off the csv rows of the LED groups that the keyboard lacks, as the
// LED-list field of ContentName says.
void PatchLedRows(const std::wstring& seriesName, const std::wstring& csvPath) {
  if (!IsSupportedModel(seriesName)) return;
  // CheckNBKBType builds ContentName from base name, layout and LED bits: "X_US_1100" splits into
  // X, US and 1100, and the third field is the list.
  const std::vector<std::string> fields = SplitString(WideToUtf8(Nbdt(L"ContentName")), "_");
  if (fields.size() < 3) {
    WriteLogString(kLogDebug, "ContentName has no LED list, csv left as it is");
    return;
  }
  WriteLogString(kLogDebug, "LED List : " + fields[2]);
  // A failed patch is only logged here, so the png renaming that follows in
  // RenameLayoutContentFiles still takes place.
  try {
    ApplyLedListToLayoutCsv(WideToUtf8(csvPath), fields[2]);
  } catch (const std::exception& e) {
    WriteLogString(kLogDebug, std::string("LED list not applied: ") + e.what());
  }
}

}  // namespace

// Writes the low four bits of KbLedList as text, lowest bit first: 3 gives "1100" and 8 gives
// "0001". Higher bits are dropped, and the result is always four characters long.
std::string GetLedListBits() {
  const uint32_t list = KbLedList.load();
  std::string bits;
  for (int bit = 0; bit < 4; ++bit) bits += (list >> bit) & 1U ? '1' : '0';
  return bits;
}

// Turns the probed layout, type and LED list into suffixes on the base name. With base "X", layout
// code 2, status type 3 and LED list 15 it writes ContentName "X_UK_1111", Name "X_UK_PERKEY" and
// NBKBLayout "UK".
void CheckNBKBType() {
  const std::wstring base = ReadIniString(L"KBFW", L"Name", VersionInfoIniPath);
  const std::wstring name = Nbdt(L"Name");
  const std::wstring deviceType = Nbdt(L"DeviceType");
  // Name equals the base only while it carries no suffix. The write of Name below always adds one,
  // so later calls return here until Name is set back to the base.
  if (deviceType != L"Laptop" || name != base) {
    WriteLogString(kLogDebug, "[InitializeService] No need to check KB");
    return;
  }
  WriteLogString(kLogDebug, "[InitializeService] CheckNBKBType start");
  CreateNBHalMutex();
  // After the wait the detection goes on whether or not the lock was taken.
  platform::ScopedNamedLock hold(*NBHalMutexHandle, NBHalMutexWaitMs);
  // Every row is probed, with no stop at a first hit; the status type and the LED list are read
  // only afterwards.
  for (const KbProbeRow& row : KbProbeTable) GetHidDeviceHandle(row);

  const uint32_t statusType = KbStatusType.load();
  WriteLogString(kLogDebug, "[CheckNBKBType] dwType : " + std::to_string(statusType));
  const std::wstring typeSuffix = TypeSuffix(statusType, base);
  WriteLogString(kLogDebug, "[CheckNBKBType] KBLayoutType : " + std::to_string(KbLayoutType.load()));
  WriteLogString(kLogDebug, "[CheckNBKBType] LEDList : " + std::to_string(KbLedList.load()));

  // US is the default for every layout code other than 2 and 3.
  std::wstring layoutSuffix = L"_US";
  std::wstring layoutText = L"US";
  if (KbLayoutType == 2) {
    layoutSuffix = L"_UK";
    layoutText = L"UK";
  } else if (KbLayoutType == 3) {
    layoutSuffix = L"_JP";
    layoutText = L"JP";
  } else {
    ExecCmd2RGBKB();  // its answer is recorded in KbLayoutType only
  }
  WriteNbdt(L"ContentName", base + layoutSuffix + L"_" + Utf8ToWide(GetLedListBits()));
  WriteNbdt(L"Name", base + layoutSuffix + typeSuffix);
  WriteNbdt(L"NBKBLayout", layoutText);
  WriteLogString(kLogDebug, "[InitializeService] CheckNBKBType End");
}

// Swaps the first of three fields for the series name: "X_US_ZONE" with series "S" becomes
// "S_US_ZONE". A name with any other number of fields comes back unchanged, which makes the series
// and model file names equal for the callers.
std::wstring ComposeLayoutFileName(std::wstring oldName, std::wstring seriesName) {
  WriteLogString(kLogDebug, " " + WideToUtf8(oldName) + " " + WideToUtf8(seriesName));
  const std::vector<std::string> fields = SplitString(WideToUtf8(oldName), "_");
  if (fields.size() != 3) return oldName;
  return seriesName + L"_" + Utf8ToWide(fields[1]) + L"_" + Utf8ToWide(fields[2]);
}

void RenameLayoutContentFiles(std::string productLine) {
  if (productLine == "MB") return;
  WriteLogString(kLogDebug, "Rename and modify csv content start");
  const std::wstring seriesName = Nbdt(L"SeriesName");
  const std::wstring name = Nbdt(L"Name");
  const std::wstring contentName = Nbdt(L"ContentName");
  const std::wstring folder = DeviceContentPath + seriesName + L"\\";
  WriteLogString(kLogDebug, "origin csv file name");

  const std::wstring seriesCsvName = ComposeLayoutFileName(name, seriesName) + L".csv";
  const std::wstring modelCsvName = name + L".csv";
  const std::wstring seriesCsv = folder + seriesCsvName;
  const std::wstring modelCsv = folder + modelCsvName;
  // The backup lies one level above the series folder, under the same series file name.
  const std::wstring backupCsv = DeviceContentPath + seriesCsvName;
  // A missing csv does not end the work, since the png below is handled independently.
  if (!FileExists(seriesCsv)) {
    WriteLogString(kLogDebug, "csv does not exist");
  } else {
    WriteLogString(kLogDebug, "csv exist");
    if (seriesCsv == modelCsv) {
      // The record was never decorated: the one file already has the machine's name.
      WriteLogString(kLogDebug, "csv already has the model name");
    } else {
      if (FileExists(modelCsv)) Delete(modelCsv);
      WriteLogString(kLogDebug, "SeriesAllName_csv : " + WideToUtf8(seriesCsvName));
      WriteLogString(kLogDebug, "AllName_csv : " + WideToUtf8(modelCsvName));
      // The move takes the series file away, so a copy is set aside first. Once it is copied back,
      // the folder holds both names, for example S_US_ZONE.csv and X_US_ZONE.csv, and a later run
      // finds its source again.
      if (!FileExists(backupCsv)) CopyKeep(seriesCsv, backupCsv);
      Move(seriesCsv, modelCsv);
      platform::SleepMs(kFileSettleMs);
      if (FileExists(backupCsv)) {
        CopyKeep(backupCsv, seriesCsv);
        platform::SleepMs(kFileSettleMs);
        Delete(backupCsv);
      }
    }
    // Only the file with the model name is patched; when the two names differ, the series copy
    // keeps the delivered rows.
    PatchLedRows(seriesName, modelCsv);
    WriteLogString(kLogDebug, "Rename and modify csv content end");
  }

  const std::wstring seriesPngName = ComposeLayoutFileName(contentName, seriesName) + L".png";
  const std::wstring modelPngName = contentName + L".png";
  const std::wstring seriesPng = folder + seriesPngName;
  const std::wstring modelPng = folder + modelPngName;
  if (!FileExists(seriesPng)) {
    WriteLogString(kLogDebug, "png does not exist");
    return;
  }
  WriteLogString(kLogDebug, "png exist");
  // This test must come before the delete below, which would otherwise remove the only copy.
  if (seriesPng == modelPng) {
    WriteLogString(kLogDebug, "png already has the model name");
    return;
  }
  if (FileExists(modelPng)) Delete(modelPng);
  WriteLogString(kLogDebug, "SeriesAllName_png : " + WideToUtf8(seriesPngName));
  WriteLogString(kLogDebug, "AllName_png : " + WideToUtf8(modelPngName));
  // Unlike the csv, the png is not copied back. A later run without a new delivery finds no series
  // png and leaves the model png alone.
  Move(seriesPng, modelPng);
}
