// The pending-update count (UpdateItemCount) from the device records, and the
// test whether the maker's update client keeps a product.
#pragma once
#include <string>

void CountPendingUpdates();
bool IsExistedOnOmaha(std::wstring applicationId);
