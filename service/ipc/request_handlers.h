// What the transports call when a request has come: the program registers the
// handlers once at start (workers/request_table.cpp), before any transport
// starts, and never changes them afterwards; no transport names a handler. An
// entry left empty drops the request silently, as an unknown one is dropped.
#pragma once
#include <cstdint>

#include "service/ipc/lumo_message.h"

// The UI socket (ipc/socket_server.cpp). Each runs on the session thread of
// the connection the message came on, after the frame was received whole and
// decoded.
using UiMessageHandler = void (*)(const LumoMessagePtr& message);
struct UiSocketHandlers {
  UiMessageHandler lumoService = nullptr;   // channel 1, the lighting service
  UiMessageHandler vidodez = nullptr;       // channel 2, the lighting editor
  UiMessageHandler rampartHouse = nullptr;  // channel 3, the control-centre app
  // The first step of a session's clean-up, before its channels are freed;
  // `channel` is the one it registered, 0 for none.
  void (*sessionEnding)(uint8_t channel) = nullptr;
};

// The control-centre pipe (ipc/pipe_client.cpp). Each runs on the pipe reader
// thread.
struct PipeHandlers {
  // A version-1 message (onReaderThread false: the profile sync goes to a
  // thread of its own) or a value set whose "Type" is not "Lumo" (true).
  void (*syncStatusChanged)(bool onReaderThread) = nullptr;
  // PIPE_DEVICE_DATA_REQUEST with header version 1 or 2 (the client drops a
  // version-0 request, and the header check one of version 3 or more).
  void (*deviceDataRequested)(uint8_t version) = nullptr;
  // MsgInfo code 17, GET_LIGHTING_MODE.
  void (*lightingModeRequested)() = nullptr;
};

// Before SocketServer::Start.
void SetUiSocketHandlers(const UiSocketHandlers& handlers);
// Before StartPipeClient.
void SetPipeHandlers(const PipeHandlers& handlers);
const UiSocketHandlers& RegisteredUiSocketHandlers();
const PipeHandlers& RegisteredPipeHandlers();
