// What one export call detects: one record per device, for the result XML,
// and the per-call lists the detection steps hand to the pipeline.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scoutline/guid.h"

// One addressable header found on a USB LED controller.
struct ArgbHeaderInfo {
  int32_t source = 0;  // 1: from a controller of the Lumo50 class, 0: another class
  int32_t type = 1;    // 2: Gen2, 1: Gen1
  int32_t ledCount = 0;
};
using ArgbHeaderList = std::vector<std::unique_ptr<ArgbHeaderInfo>>;

// One other vendor's component that reported devices.
struct ThirdPartyResult {
  std::string name;  // the table key
  Guid clsid{};
  uint32_t count = 0;
};
using ThirdPartyList = std::vector<std::unique_ptr<ThirdPartyResult>>;

struct DeviceRecord {
  std::string type;      // "MB", "DRAM", "HDD", "EXT_HEADER", "RGB", "ARGB"
  std::string typeCode;  // "0x10000" ...
  std::string name;
  std::string guid;
  int32_t count = 1;
  const ArgbHeaderList* headers = nullptr;  // the ARGB step's list; belongs to the running call
};
using DeviceRecordList = std::vector<const DeviceRecord*>;
