// AgentRpcInterface: its identity, its fifteen procedures and the sessions
// that stand behind its context handles. Local callers open a session, call
// the procedures and close it; apart from the session pair the procedures
// only log (five of them, at debug level) and give every output back empty.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rpc {

// b72ad5f0-e6ce-403a-a6d5-a61ec66a74e8, the bytes in the order of the text.
inline constexpr std::array<uint8_t, 16> kInterfaceId = {0xb7, 0x2a, 0xd5, 0xf0, 0xe6, 0xce, 0x40, 0x3a,
                                                         0xa6, 0xd5, 0xa6, 0x1e, 0xc6, 0x6a, 0x74, 0xe8};
inline constexpr const char* kInterfaceIdText = "b72ad5f0-e6ce-403a-a6d5-a61ec66a74e8";
inline constexpr uint16_t kVersionMajor = 1;
inline constexpr uint16_t kVersionMinor = 0;
inline constexpr const char* kProtocolSequence = "ncalrpc";
inline constexpr const char* kEndpoint = "9600";

// What each parameter of a procedure carries on the wire.
enum class InParam : uint8_t {
  Context,         // [in] context handle, never null
  ContextInOut,    // [in, out] context handle, may be null
  String,          // [in] narrow string
  Int32,           // [in] int32
  UniqueWideInOut  // [in, out, unique] UTF-16 string, may be null
};
enum class OutParam : uint8_t {
  Context,    // the context handle (OpenSession's new one, CloseSession's null)
  Int32,      // [out] int32 (a size where an array follows)
  WideArray,  // [out] UTF-16 array of the size before it
  UniqueWide  // the [in, out, unique] string as it stands after the call
};

using ServerRoutine = void (*)();

// One row of the server routine table.
struct Procedure {
  const char* name;
  std::array<InParam, 3> in;
  size_t inCount;
  std::array<OutParam, 2> out;
  size_t outCount;
  ServerRoutine routine;  // null for the session pair, which the stub runs itself
};

inline constexpr size_t kProcedureCount = 15;
extern const Procedure kProcedures[kProcedureCount];

}  // namespace rpc

// The session's heartbeat timer. It is made stopped and nothing in the system
// gives it a due time, so its callback never runs; ending a session still stops
// it and waits for callbacks, as a timer that had run would need.
class SessionTimer {
 public:
  using Callback = void (*)(void* instance, void* context, SessionTimer* timer);
  SessionTimer(Callback callback, void* context) : callback_(callback), context_(context) {}
  bool IsOpen() const { return open_; }
  // Sets no due time, waits for pending callbacks and closes the timer.
  void Close();

 private:
  // Kept for the day a due time is set; nothing calls them yet.
  [[maybe_unused]] Callback callback_;
  [[maybe_unused]] void* context_;
  bool open_ = true;
};

// An auto-reset event, made not signalled; the heartbeat signals it.
class SessionEvent {
 public:
  void Signal();

 private:
  std::mutex lock_;
  bool signalled_ = false;
};

// The context behind one context handle.
struct RpcSession {
  std::atomic<uint64_t> lastTick{0};  // 32-bit tick of the last heartbeat; 0 at open
  uint64_t interval = 100;            // milliseconds
  std::unique_ptr<SessionTimer> timer;
  std::unique_ptr<SessionEvent> event;
  uint8_t flag = 0;
};

// The cell a context handle stands for: it holds the session.
struct RpcContextCell {
  std::unique_ptr<RpcSession> session;
};

// Procedure 0: a new session in a new cell.
std::unique_ptr<RpcContextCell> OpenSession();
// Procedure 1: destroys the session and leaves the handle null.
void CloseSession(std::unique_ptr<RpcContextCell>& context);
// The end of a session whose client went away without closing it.
void SessionRundown(std::unique_ptr<RpcContextCell> context);
// The heartbeat: stores the tick and signals the session's event.
void SessionTimerCallback(void* instance, void* context, SessionTimer* timer);

// The procedures after the session pair.
void ReservedProc();
void RHGetNeedUpdateNameR();
void RHGetNeedUpdateNameExR();
void RHUpdateAllReturnNameR();
void VidodezTriggerR();
void VidodezGetDeviceR();
