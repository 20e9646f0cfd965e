// The local RPC endpoint. The ncalrpc endpoint "9600" is a Unix stream socket
// at run/rpc/9600 whose file any local user may open (the interface is open to
// every local caller). Each client connection is served on a thread of its
// own, one call after the other; the context handles a connection opened are
// valid on that connection only, and those it leaves open are run down when
// it ends. A malformed or unfinished frame is logged and the connection
// dropped; a well-framed call that cannot be served is logged and answered
// with the status the RPC run time gives.
#include "service/ipc/rpc_server.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/immortal.h"
#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/rpc_interface.h"
#include "service/ipc/rpc_wire.h"

namespace {

namespace wire = rpc::wire;

// Statuses, as the RPC run time reports them.
constexpr uint32_t kContextMismatch = 6;         // RPC_X_SS_CONTEXT_MISMATCH
constexpr uint32_t kInvalidEndpointFormat = 1706;  // RPC_S_INVALID_ENDPOINT_FORMAT
constexpr uint32_t kUnknownInterface = 1717;     // RPC_S_UNKNOWN_IF
constexpr uint32_t kCantCreateEndpoint = 1720;   // RPC_S_CANT_CREATE_ENDPOINT
constexpr uint32_t kOutOfResources = 1721;       // RPC_S_OUT_OF_RESOURCES
constexpr uint32_t kDuplicateEndpoint = 1740;    // RPC_S_DUPLICATE_ENDPOINT
constexpr uint32_t kProcedureOutOfRange = 1745;  // RPC_S_PROCNUM_OUT_OF_RANGE
constexpr uint32_t kNullContext = 1775;          // RPC_X_SS_IN_NULL_CONTEXT
constexpr uint32_t kBadStubData = 1783;          // RPC_X_BAD_STUB_DATA

constexpr int kMaxQueuedCalls = 10;
constexpr size_t kMaxConcurrentCalls = 1234;
// Open sessions: a local client must not grow the server's memory without bound.
constexpr size_t kMaxSessionsPerConnection = 64;
constexpr size_t kMaxSessions = 1024;
// Once a frame has begun, the rest of it must come within this time; a
// response must be taken within it too.
constexpr uint64_t kFrameTimeoutMs = 10000;
constexpr uint64_t kAcceptRetryMs = 100;
// Open to every local user: any local caller may use the interface.
constexpr unsigned kEndpointMode = 0666;

// What RpcBindingVector points at while the endpoint is registered.
struct BindingVector {
  std::vector<std::string> bindings;
};

void Log(LogLevel level, const std::string& text) { WriteLogString(level, "[RpcServer] " + text); }

uint32_t StatusFromErrno(int error) {
  switch (error) {
    case EADDRINUSE: return kDuplicateEndpoint;
    case ENAMETOOLONG: return kInvalidEndpointFormat;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS: return kOutOfResources;
    default: return kCantCreateEndpoint;
  }
}

std::string HandleText(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

struct Client {
  Client(uint64_t n, platform::SocketConnection s) : number(n), socket(std::move(s)) {}
  const uint64_t number;
  platform::SocketConnection socket;
  // The sessions opened on this connection; only its own thread touches them.
  std::map<uint64_t, std::unique_ptr<RpcContextCell>> sessions;
};

// One call, as the stub sees it: the result status and the outputs.
struct CallResult {
  uint32_t status = 0;
  std::vector<wire::Blob> outputs;
};

class Endpoint {
 public:
  uint32_t Run();
  void Unregister();

 private:
  void Admit(platform::SocketConnection socket);
  void Serve(const std::shared_ptr<Client>& client);
  void ServeCalls(Client& client);
  // A response frame, or empty when the request is dropped with its connection.
  std::string Dispatch(Client& client, const std::string& body);
  CallResult Call(Client& client, const rpc::Procedure& procedure, uint16_t number, const wire::Request& request);

  std::mutex lock_;
  std::condition_variable clientsGone_;
  platform::LocalSocketListener* listener_ = nullptr;  // while Run listens
  bool stopping_ = false;
  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  uint64_t nextClient_ = 1;
  std::unique_ptr<BindingVector> bindings_;
  std::atomic<uint64_t> nextHandle_{1};
  std::atomic<size_t> openSessions_{0};  // on every connection
};

// The one endpoint lives as long as the process: serving threads are detached
// and may still be on their way out when the program ends.
Endpoint& TheEndpoint() {
  static platform::detail::Immortal<Endpoint> endpoint;
  return endpoint.get();
}

uint32_t Endpoint::Run() {
  platform::LocalSocketListener listener;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A second listen while the endpoint listens is no failure.
    if (listener_ != nullptr) return 0;
    const std::filesystem::path folder = platform::RunFolder("rpc");
    const std::filesystem::path path = folder / rpc::kEndpoint;
    std::error_code ec;
    int error = std::filesystem::is_directory(folder, ec) ? 0 : ENOENT;
    if (error == 0) error = listener.Listen(path, kMaxQueuedCalls, kEndpointMode);
    if (error != 0) {
      const uint32_t status = StatusFromErrno(error);
      Log(kLogError, "Cannot listen at " + path.string() + ": " + std::strerror(error) + " (status " +
                         std::to_string(status) + ")");
      return status;
    }
    listener_ = &listener;
    stopping_ = false;
    bindings_ = std::make_unique<BindingVector>();
    bindings_->bindings.push_back(std::string(rpc::kProtocolSequence) + ":[" + rpc::kEndpoint + "]");
    RpcBindingVector = bindings_.get();
  }
  // Whatever ends this call, the listener on its stack is forgotten first.
  struct Forget {
    Endpoint& endpoint;
    ~Forget() {
      std::lock_guard<std::mutex> hold(endpoint.lock_);
      endpoint.listener_ = nullptr;
    }
  } forget{*this};
  Log(kLogInfo, "Listening at " + listener.Path().string());

  bool failing = false;
  while (true) {
    int error = 0;
    platform::SocketConnection socket = listener.Accept(&error);
    if (socket.IsOpen()) {
      failing = false;
      Admit(std::move(socket));
      continue;
    }
    if (error == 0) break;  // unregistered
    if (!failing) Log(kLogError, std::string("Accepting a client failed: ") + std::strerror(error));
    failing = true;
    platform::SleepMs(kAcceptRetryMs);
  }

  {
    std::unique_lock<std::mutex> hold(lock_);
    clientsGone_.wait(hold, [this]() { return clients_.empty(); });
  }
  Log(kLogInfo, "Listening ended");
  return 0;
}

void Endpoint::Unregister() {
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  if (listener_ != nullptr) listener_->Shutdown();
  // Calls in progress are not awaited: their connections end now, which runs
  // down their sessions.
  for (auto& [number, client] : clients_) client->socket.Shutdown();
  if (RpcBindingVector.load() == bindings_.get()) RpcBindingVector = nullptr;
  bindings_.reset();
}

void Endpoint::Admit(platform::SocketConnection socket) {
  std::shared_ptr<Client> client;
  try {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    if (clients_.size() >= kMaxConcurrentCalls) {
      Log(kLogWarning, "A client was turned away: " + std::to_string(kMaxConcurrentCalls) + " are connected already");
      return;
    }
    client = std::make_shared<Client>(nextClient_++, std::move(socket));
    clients_.emplace(client->number, client);
  } catch (...) {
    Log(kLogError, "A client could not be taken on; connection dropped");
    return;
  }
  try {
    std::thread([this, client]() {
      try {
        Serve(client);
      } catch (...) {
        Log(kLogError, "Client " + std::to_string(client->number) + ": serving thread ended by an unknown error");
      }
    }).detach();
  } catch (...) {
    Log(kLogError, "Client " + std::to_string(client->number) + ": no thread to serve it; connection dropped");
    std::lock_guard<std::mutex> hold(lock_);
    clients_.erase(client->number);
    clientsGone_.notify_all();
  }
}

void Endpoint::Serve(const std::shared_ptr<Client>& client) {
  RunLoggingEscapes(kLogError, "[RpcServer] Client " + std::to_string(client->number) + ": serving ended by",
                    [this, &client] { ServeCalls(*client); });
  try {
    client->socket.Shutdown();
    for (auto& [id, cell] : client->sessions) {
      Log(kLogDebug, "Client " + std::to_string(client->number) + " left without closing session " + HandleText(id) +
                         "; session run down");
      SessionRundown(std::move(cell));
      --openSessions_;
    }
    client->sessions.clear();
  } catch (...) {
    Log(kLogError, "Client " + std::to_string(client->number) + ": its sessions could not all be run down");
  }
  std::lock_guard<std::mutex> hold(lock_);
  clients_.erase(client->number);
  clientsGone_.notify_all();
}

void Endpoint::ServeCalls(Client& client) {
  const std::string who = "Client " + std::to_string(client.number) + ": ";
  platform::SocketConnection& socket = client.socket;
  while (true) {
    if (socket.WaitReadable(platform::kWaitForever) != platform::SocketIo::Ok) return;
    uint8_t head[wire::kLengthBytes];
    size_t got = 0;
    platform::SocketIo io = socket.Receive(head, sizeof head, kFrameTimeoutMs, &got);
    if (io != platform::SocketIo::Ok) {
      if (io == platform::SocketIo::Closed && got == 0) return;  // the client is done
      Log(kLogWarning, who + "frame cut off after " + std::to_string(got) + " of " + std::to_string(sizeof head) +
                           " length bytes; connection dropped");
      return;
    }
    const uint32_t length = wire::ReadLength(head);
    if (length > wire::kMaxBodyBytes) {
      Log(kLogWarning, who + "frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                           std::to_string(wire::kMaxBodyBytes) + "; connection dropped");
      return;
    }
    std::string body(length, '\0');
    io = socket.Receive(body.data(), body.size(), kFrameTimeoutMs, &got);
    if (io != platform::SocketIo::Ok) {
      const std::string how = io == platform::SocketIo::TimedOut
                                  ? "within " + std::to_string(kFrameTimeoutMs) + " ms"
                                  : "before the stream ended";
      Log(kLogWarning, who + "frame announced " + std::to_string(length) + " bytes but only " + std::to_string(got) +
                           " came " + how + "; connection dropped");
      return;
    }
    const std::string response = Dispatch(client, body);
    if (response.empty()) return;
    io = socket.Send(response.data(), response.size(), kFrameTimeoutMs);
    if (io != platform::SocketIo::Ok) {
      if (io != platform::SocketIo::Closed) Log(kLogWarning, who + "response not taken; connection dropped");
      return;
    }
  }
}

std::string Endpoint::Dispatch(Client& client, const std::string& body) {
  const std::string who = "Client " + std::to_string(client.number) + ": ";
  if (body.size() < wire::kRequestHeaderBytes) {
    Log(kLogWarning,
        who + "a request of " + std::to_string(body.size()) + " bytes is shorter than its header; connection dropped");
    return {};
  }
  wire::Request request;
  std::string problem;
  const bool decoded = wire::DecodeRequest(body, request, problem);
  auto refuse = [&](uint32_t status, const std::string& why) {
    Log(kLogWarning, who + why + "; call refused with " + std::to_string(status));
    return wire::EncodeResponse(status, {});
  };
  if (request.interfaceId != rpc::kInterfaceId) {
    return refuse(kUnknownInterface, "call for unknown interface " + wire::FormatInterfaceId(request.interfaceId));
  }
  if (request.versionMajor != rpc::kVersionMajor || request.versionMinor > rpc::kVersionMinor) {
    return refuse(kUnknownInterface, "interface version " + std::to_string(request.versionMajor) + "." +
                                         std::to_string(request.versionMinor) + " is not served (" +
                                         std::to_string(rpc::kVersionMajor) + "." +
                                         std::to_string(rpc::kVersionMinor) + ")");
  }
  if (request.procedure >= rpc::kProcedureCount) {
    return refuse(kProcedureOutOfRange, "procedure " + std::to_string(request.procedure) + " does not exist");
  }
  const rpc::Procedure& procedure = rpc::kProcedures[request.procedure];
  const std::string what = "procedure " + std::to_string(request.procedure) + " (" + procedure.name + "): ";
  if (!decoded) return refuse(kBadStubData, what + problem);
  const CallResult result = Call(client, procedure, request.procedure, request);
  if (result.status != 0) return wire::EncodeResponse(result.status, {});
  return wire::EncodeResponse(0, result.outputs);
}

CallResult Endpoint::Call(Client& client, const rpc::Procedure& procedure, uint16_t number,
                          const wire::Request& request) {
  const std::string who = "Client " + std::to_string(client.number) + ": procedure " + std::to_string(number) + " (" +
                          procedure.name + "): ";
  CallResult result;
  auto refuse = [&](uint32_t status, const std::string& why) {
    Log(kLogWarning, who + why + "; call refused with " + std::to_string(status));
    result.status = status;
    return result;
  };
  if (request.arguments.size() != procedure.inCount) {
    return refuse(kBadStubData, std::to_string(request.arguments.size()) + " arguments for its " +
                                    std::to_string(procedure.inCount));
  }
  // The stub's checks of each argument, then the context the call names.
  uint64_t contextId = 0;
  const wire::Blob* uniqueText = nullptr;
  for (size_t i = 0; i < procedure.inCount; ++i) {
    const wire::Blob& argument = request.arguments[i];
    const std::string which = "argument " + std::to_string(i);
    switch (procedure.in[i]) {
      case rpc::InParam::Context:
      case rpc::InParam::ContextInOut:
        if (!argument || argument->size() != 8) return refuse(kBadStubData, which + " is no context handle");
        contextId = wire::DecodeUint64(*argument);
        if (contextId == 0 && procedure.in[i] == rpc::InParam::Context) {
          return refuse(kNullContext, "null context handle");
        }
        if (contextId != 0 && client.sessions.count(contextId) == 0) {
          return refuse(kContextMismatch, "unknown context handle " + HandleText(contextId));
        }
        break;
      case rpc::InParam::String:
        if (!argument) return refuse(kBadStubData, which + " is a null string");
        break;
      case rpc::InParam::Int32:
        if (!argument || argument->size() != 4) return refuse(kBadStubData, which + " is no int32");
        break;
      case rpc::InParam::UniqueWideInOut:
        if (argument && argument->size() % 2 != 0) return refuse(kBadStubData, which + " is no UTF-16 text");
        uniqueText = &argument;
        break;
    }
  }

  uint64_t outContext = 0;
  if (number == 0) {
    if (client.sessions.size() >= kMaxSessionsPerConnection) {
      return refuse(kOutOfResources, std::to_string(kMaxSessionsPerConnection) +
                                         " sessions are open on this connection already");
    }
    if (++openSessions_ > kMaxSessions) {
      --openSessions_;
      return refuse(kOutOfResources, std::to_string(kMaxSessions) + " sessions are open already");
    }
    const uint64_t id = nextHandle_++;
    try {
      client.sessions.emplace(id, OpenSession());
    } catch (...) {
      --openSessions_;
      throw;
    }
    outContext = id;
  } else if (number == 1) {
    if (contextId != 0) {
      auto found = client.sessions.find(contextId);
      CloseSession(found->second);
      client.sessions.erase(found);
      --openSessions_;
    }
  } else {
    procedure.routine();
  }

  // Outputs the routines never write come back as the run time leaves them:
  // zero, an empty array, the unique text unchanged.
  for (size_t i = 0; i < procedure.outCount; ++i) {
    switch (procedure.out[i]) {
      case rpc::OutParam::Context: result.outputs.emplace_back(wire::EncodeUint64(outContext)); break;
      case rpc::OutParam::Int32: result.outputs.emplace_back(wire::EncodeUint32(0)); break;
      case rpc::OutParam::WideArray: result.outputs.emplace_back(std::string()); break;
      case rpc::OutParam::UniqueWide: result.outputs.push_back(uniqueText ? *uniqueText : wire::Blob()); break;
    }
  }
  return result;
}

}  // namespace

uint32_t StartLightingRpcServer() { return TheEndpoint().Run(); }

void UnregisterLightingRpcServer() { TheEndpoint().Unregister(); }
