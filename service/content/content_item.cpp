// The current content item and its per-item reset: the item is id and category
// 0, version and modify_date "0", every other field empty at program start.
#include "service/content/content_item.h"

#include "service/host/constants.h"
#include "service/host/files.h"

RunShared<ContentItem> CurrentItem{ContentItem{}};

void ResetDownloadState() {
  CurrentLocalVersion = L"0";
  CurrentServerVersion = L"0";
  CurrentItem.With([](ContentItem& item) {
    item.id = 0;
    item.version = L"0";
    item.prerequisites.clear();
  });
  DeleteFolder(TempFolderPath);
}
