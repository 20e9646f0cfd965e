// The current content item: id and category 0, version and modify_date "0",
// every other field empty at program start.
#include "service/content/content_item.h"

Shared<ContentItem> CurrentItem{ContentItem{}};
