// The request handlers of the UI socket, one per channel, and the end of a
// session. Each runs on the session thread of the connection the message came
// on, after the message was received whole and decoded; the program registers
// them with the socket server (request_table.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "service/ipc/lumo_message.h"
#include "service/ipc/socket_server.h"

// Set by a save-apply, cleared by a preview start and at the end of every session.
extern std::atomic<bool> SaveApplyDone;

// Channel 1, the lighting service.
void HandleLumoServiceMessage(const LumoMessagePtr& message);
// Channel 2, the lighting editor.
void HandleVidodezMessage(const LumoMessagePtr& message);
// Channel 3, the control-centre app.
void HandleRampartHouseMessage(const LumoMessagePtr& message);
// The first step when a session ends, whichever channel it registered.
void EndUiSession(uint8_t channel);

class FlowTicket;
// Starts an app's update run `body` on a detached thread that takes over
// `slot`. False when the thread cannot start, logged as `failText` and the
// reason: `slot` is then still the caller's, so the run's flags can be cleared
// before the slot is given back.
bool StartUpdateThread(void (*body)(FlowTicket), FlowTicket& slot, const std::string& failText);
// Tests only: while set, every StartUpdateThread fails as a thread start that
// the system refuses.
void SetUpdateThreadStartFailsForTests(bool fails);

// CHECKVERSION, which both apps ask: the whole version sweep on the session
// thread, then "[CHECKEND]\n" as `endType` through `send` (the app's own
// channel), between the lines "<tag> CHECKVERSION" and "<tag> CHECKVERSION END".
void AnswerCheckVersion(const std::string& tag, bool (SocketServer::*send)(uint8_t, const std::string&),
                        uint8_t endType);
