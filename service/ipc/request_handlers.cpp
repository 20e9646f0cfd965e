// The handler tables. They are written once, before the transports' threads
// start (which orders the write before every read), and only read afterwards.
#include "service/ipc/request_handlers.h"

namespace {
UiSocketHandlers uiSocketHandlers;
PipeHandlers pipeHandlers;
}  // namespace

void SetUiSocketHandlers(const UiSocketHandlers& handlers) { uiSocketHandlers = handlers; }
void SetPipeHandlers(const PipeHandlers& handlers) { pipeHandlers = handlers; }
const UiSocketHandlers& RegisteredUiSocketHandlers() { return uiSocketHandlers; }
const PipeHandlers& RegisteredPipeHandlers() { return pipeHandlers; }
