// One profile of the content service as the service keeps it, and the
// current item that each query leaves behind for its run.
#pragma once
#include <cstdint>
#include <string>

#include "service/host/state.h"

struct ContentItem {
  int32_t id = 0;  // 0: no profile found
  int32_t category = 0;
  std::wstring model;
  std::wstring parameters;
  std::wstring advanced_param1;
  std::wstring advanced_param2;
  std::wstring advanced_param3;
  std::wstring version = L"0";
  std::wstring package;
  std::wstring md5;
  std::wstring file_hash_sha256;
  std::wstring prerequisites;
  std::wstring modify_date = L"0";
};

extern RunShared<ContentItem> CurrentItem;  // the current run's

// Per-item reset before every check or download: the current versions and the
// current content item's id, version and prerequisites, then the temp folder.
void ResetDownloadState();
