// The device list sent to the lighting editor unasked (type 5 on channel 2),
// after a sync-status change, a plug-in or a settings copy.
#pragma once
#include <string>

// Composes the editor's device list and sends it as type 5 to channel 2: the
// plain list up to editor version 1.2.4, the content XML after it.
bool SendDevListToVidodez(const std::wstring& vidodezVersion);
