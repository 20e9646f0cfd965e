// The request handlers of the UI socket, one per channel. Each runs on the
// session thread of the connection the message came on, after the message was
// received whole and decoded.
#pragma once
#include <atomic>

#include "service/ipc/lumo_message.h"

// Set by a save-apply, cleared by a preview start and at the end of every session.
extern std::atomic<bool> SaveApplyDone;

// Channel 1, the lighting service.
void HandleLumoServiceMessage(const LumoMessagePtr& message);
// Channel 2, the lighting editor.
void HandleVidodezMessage(const LumoMessagePtr& message);
// Channel 3, the control-centre app.
void HandleRampartHouseMessage(const LumoMessagePtr& message);
