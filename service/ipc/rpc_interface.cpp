// The server routines of AgentRpcInterface and the session life cycle.
#include "service/ipc/rpc_interface.h"

#include <string>

#include "platform/clock.h"
#include "service/host/log.h"

namespace rpc {

namespace {
using I = InParam;
using O = OutParam;
}  // namespace

// In procedure-number order. Procedures 4 to 7 and 14 share one form: a
// context, a name, and a sized UTF-16 array back.
const Procedure kProcedures[kProcedureCount] = {
    {"OpenSession", {}, 0, {O::Context}, 1, nullptr},
    {"CloseSession", {I::ContextInOut}, 1, {O::Context}, 1, nullptr},
    {"ReservedProc", {I::Context, I::String}, 2, {O::Int32}, 1, &ReservedProc},
    {"ReservedProc", {I::Context, I::String, I::String}, 3, {O::Int32}, 1, &ReservedProc},
    {"ReservedProc", {I::Context, I::String}, 2, {O::Int32, O::WideArray}, 2, &ReservedProc},
    {"RHGetNeedUpdateNameR", {I::Context, I::String}, 2, {O::Int32, O::WideArray}, 2, &RHGetNeedUpdateNameR},
    {"RHGetNeedUpdateNameExR", {I::Context, I::String}, 2, {O::Int32, O::WideArray}, 2, &RHGetNeedUpdateNameExR},
    {"RHUpdateAllReturnNameR", {I::Context, I::String}, 2, {O::Int32, O::WideArray}, 2, &RHUpdateAllReturnNameR},
    {"VidodezTriggerR", {I::Context, I::String}, 2, {}, 0, &VidodezTriggerR},
    {"ReservedProc", {I::Context, I::String, I::Int32}, 3, {}, 0, &ReservedProc},
    {"ReservedProc", {I::Context, I::String}, 2, {}, 0, &ReservedProc},
    {"ReservedProc", {I::Context, I::String, I::UniqueWideInOut}, 3, {O::UniqueWide}, 1, &ReservedProc},
    {"ReservedProc", {I::Context, I::String, I::String}, 3, {}, 0, &ReservedProc},
    {"ReservedProc", {I::Context}, 1, {}, 0, &ReservedProc},
    {"VidodezGetDeviceR", {I::Context, I::String}, 2, {O::Int32, O::WideArray}, 2, &VidodezGetDeviceR},
};

}  // namespace rpc

namespace {
constexpr const char* kNeedUpdateNameTag = "[RHGetNeedUpdateNameR]";
}

void SessionTimer::Close() {
  // Never armed: no callback is pending or running, so stopping it is closing it.
  open_ = false;
}

// The caller gets sole ownership of the cell. If an allocation throws on the way, the unique_ptrs
// free what was already built, and Endpoint::Call takes back its count of open sessions.
std::unique_ptr<RpcContextCell> OpenSession() {
  auto cell = std::make_unique<RpcContextCell>();
  cell->session = std::make_unique<RpcSession>();
  RpcSession& session = *cell->session;
  // The timer keeps a raw pointer to the session. The session has its own heap block, so that
  // address stays valid when the cell changes owner.
  session.timer = std::make_unique<SessionTimer>(&SessionTimerCallback, &session);
  session.event = std::make_unique<SessionEvent>();
  return cell;
}

namespace {
// Works on the caller's own pointer, so the handle is null on return and a second call does
// nothing.
void DestroySession(std::unique_ptr<RpcContextCell>& cell) {
  if (!cell || !cell->session) {
    cell.reset();
    return;
  }
  RpcSession& session = *cell->session;
  // The timer goes first because its callback uses the session and signals the event. Left to the
  // destructor, members would go in reverse order of declaration, the event before the timer.
  if (session.timer) {
    session.timer->Close();
    session.timer.reset();
  }
  session.event.reset();
  cell->session.reset();
  cell.reset();
}
}  // namespace

void CloseSession(std::unique_ptr<RpcContextCell>& context) { DestroySession(context); }

// Taking the cell by value leaves the caller's pointer null after the move, so Endpoint::Serve can
// clear its map afterwards without destroying a session twice.
void SessionRundown(std::unique_ptr<RpcContextCell> context) { DestroySession(context); }

void SessionTimerCallback(void*, void* context, SessionTimer*) {
  if (context == nullptr) return;
  auto* session = static_cast<RpcSession*>(context);
  // The cast keeps the low 32 bits, so the stored tick wraps after about 49.7 days: 4294967297 ms
  // is stored as 1.
  session->lastTick = static_cast<uint32_t>(platform::TickMs());
  if (session->event) session->event->Signal();
}

// Fills the table rows that have no work of their own; Endpoint::Call builds the outputs from the
// row's out list.
void ReservedProc() {}

void RHGetNeedUpdateNameR() { WriteLog(kLogDebug, kNeedUpdateNameTag); }

// No tag of its own: the one of the procedure before it, and a blank.
void RHGetNeedUpdateNameExR() { WriteLogString(kLogDebug, std::string(kNeedUpdateNameTag) + " "); }

void RHUpdateAllReturnNameR() { WriteLog(kLogDebug, "[RHUpdateAllReturnNameR]"); }

void VidodezTriggerR() { WriteLog(kLogDebug, "VidodezTriggerR"); }

void VidodezGetDeviceR() { WriteLog(kLogDebug, "[VidodezGetDeviceR]"); }
