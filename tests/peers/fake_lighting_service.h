// A test lighting service: the local COM server of the mediator object. It
// registers its ProgID in HKEY_CLASSES_ROOT as an installer would, listens at
// run/com/<CLSID> under the system root, and serves one call per connection in
// the bytes of docs/com-framing.md (parsed here on its own, not with the
// agent's codec). Queries are answered from a scenario; each call can instead
// be delayed, hung, answered S_FALSE or an error code, answered with a null
// text, or dropped. Every call is recorded with its arguments.
//
//   peers::FakeLightingService fake;
//   fake.SetCapabilities("<root><led key=\"Mouse\"/></root>");
//   fake.React(peers::FakeLightingService::kQueryStatus, {peers::Behaviour::Hang});
//   ASSERT_TRUE(fake.Start());
//   ... fake.Calls() ...
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "real_time.h"

namespace peers {

enum class Behaviour {
  Answer,    // S_OK with the scenario's answer (queries) or a null text
  NullText,  // S_OK with a null text
  False,     // S_FALSE (queries still carry the answer)
  Error,     // the reaction's error code, null text
  Delay,     // the answer after `delayMs` of program time
  Hang,      // no answer until the agent closes the connection or ReleaseHung
  Drop,      // the connection closed without an answer
};

struct Reaction {
  Behaviour behaviour = Behaviour::Answer;
  uint64_t delayMs = 0;                              // Delay only
  int32_t error = static_cast<int32_t>(0x80004005);  // Error only (E_FAIL)
};

struct LightingArgument {
  uint8_t kind = 0;  // 1 text, 2 int32
  std::optional<std::u16string> text;
  int32_t number = 0;
};

struct LightingCall {
  std::string interfaceId;  // "{...}" as sent
  uint16_t slot = 0;
  std::vector<LightingArgument> arguments;
  bool answered = false;        // a reply was written
  bool closedByAgent = false;   // the agent closed the connection before any reply

  // Argument i as the bytes the agent widened (the low byte of each unit).
  std::string Bytes(size_t i) const {
    std::string bytes;
    if (i < arguments.size() && arguments[i].text) {
      for (char16_t unit : *arguments[i].text) bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
  }
  // Argument i decoded as UTF-16 text, in UTF-8.
  std::string Text(size_t i) const {
    return i < arguments.size() && arguments[i].text ? WideToUtf8(platform::Utf16ToWide(*arguments[i].text)) : "";
  }
  int32_t Number(size_t i) const { return i < arguments.size() ? arguments[i].number : 0; }
};

class FakeLightingService {
 public:
  static constexpr uint16_t kSetProfile = 7, kQueryStatus = 9, kQueryCap = 10, kSetScript = 23, kSetEngine = 24,
                            kStartEngine = 27;
  static constexpr const wchar_t* kProgId = L"KvVyxLumoService.ServiceMediator";
  static constexpr const wchar_t* kClsid = L"{5E0A9C3B-7D21-4F6A-9B8E-3C4D2A1F0B97}";

  // 20 s of real time at any time scale: the limit of waits that must succeed.
  static uint64_t Patience() { return RealMs(20000); }
  static uint64_t RealMs(uint64_t ms) { return platform::ProgramMsFor(ms) + 1; }
  static std::filesystem::path SocketPath() { return platform::RunFolder("com") / WideToUtf8(kClsid); }

  FakeLightingService() = default;
  ~FakeLightingService() { Stop(); }
  FakeLightingService(const FakeLightingService&) = delete;
  FakeLightingService& operator=(const FakeLightingService&) = delete;

  // What a lighting service installer writes: the ProgID's class and the class's server.
  static void Register() {
    using namespace platform::registry;
    Key::Create(Hive::ClassesRoot, kProgId).Set(L"", Value::String(L"ServiceMediator Class"));
    Key::Create(Hive::ClassesRoot, std::wstring(kProgId) + L"\\CLSID").Set(L"", Value::String(kClsid));
    Key::Create(Hive::ClassesRoot, std::wstring(L"CLSID\\") + kClsid + L"\\LocalServer32")
        .Set(L"", Value::String(L"C:\\Program Files\\Kova\\VyxLumoService\\VyxLumoService.exe"));
  }
  static void Unregister() {
    platform::registry::DeleteTree(platform::registry::Hive::ClassesRoot, kProgId);
    platform::registry::DeleteTree(platform::registry::Hive::ClassesRoot, std::wstring(L"CLSID\\") + kClsid);
  }

  // Registers the class (unless told not to) and starts listening.
  bool Start(bool registerClass = true) {
    if (registerClass) Register();
    listener_ = std::make_unique<platform::LocalSocketListener>();
    if (listener_->Listen(SocketPath(), 16, 0600) != 0) return false;
    stopping_ = false;
    acceptor_ = std::thread([this]() { AcceptLoop(); });
    return true;
  }
  // Stops listening, ends hung calls and waits for every connection's thread.
  void Stop() {
    stopping_ = true;
    if (listener_) listener_->Shutdown();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> servers;
    {
      std::lock_guard<std::mutex> hold(lock_);
      servers.swap(servers_);
    }
    for (std::thread& server : servers) server.join();
    listener_.reset();
  }

  // ---- Scenario ----
  // The answers of the two queries, as UTF-8 text sent as UTF-16.
  void SetCapabilities(const std::string& xml) { SetAnswer(kQueryCap, platform::WideToUtf16(Utf8ToWide(xml))); }
  void SetStatus(const std::string& xml) { SetAnswer(kQueryStatus, platform::WideToUtf16(Utf8ToWide(xml))); }
  void SetAnswer(uint16_t slot, std::optional<std::u16string> units) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[slot] = std::move(units);
  }
  // The next `times` calls of `slot` react so; later ones answer again.
  void React(uint16_t slot, Reaction reaction, int times = 1) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < times; ++i) reactions_[slot].push_back(reaction);
  }
  // Every call of `slot` reacts so until ClearReactions.
  void ReactAlways(uint16_t slot, Reaction reaction) {
    std::lock_guard<std::mutex> hold(lock_);
    always_[slot] = reaction;
  }
  void ClearReactions() {
    std::lock_guard<std::mutex> hold(lock_);
    reactions_.clear();
    always_.clear();
  }
  // Lets every hung call go on to its answer.
  void ReleaseHung() { ++hangGeneration_; }

  // ---- Log of calls ----
  std::vector<LightingCall> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<LightingCall> Calls(uint16_t slot) const {
    std::vector<LightingCall> picked;
    for (LightingCall& call : Calls()) {
      if (call.slot == slot) picked.push_back(std::move(call));
    }
    return picked;
  }
  std::vector<uint16_t> Slots() const {
    std::vector<uint16_t> slots;
    for (const LightingCall& call : Calls()) slots.push_back(call.slot);
    return slots;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  // Waits (real time, polled) until `done(calls)` holds.
  template <class Done>
  bool WaitUntil(Done done, uint64_t realMs = 20000) const {
    return vyxtest::WaitFor([&] { return done(Calls()); }, realMs);
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      auto connection = std::make_shared<platform::SocketConnection>(listener_->Accept());
      if (!connection->IsOpen()) return;
      std::lock_guard<std::mutex> hold(lock_);
      servers_.emplace_back([this, connection]() { Serve(*connection); });
    }
  }

  static uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }

  // Reads one request; false for a broken one.
  static bool ReadRequest(platform::SocketConnection& connection, LightingCall& call) {
    uint8_t length[4];
    if (connection.Receive(length, 4, RealMs(20000)) != platform::SocketIo::Ok) return false;
    const uint32_t size = U32(length);
    if (size < 20 || size > 64u * 1024 * 1024) return false;
    std::vector<uint8_t> body(size);
    if (connection.Receive(body.data(), size, RealMs(20000)) != platform::SocketIo::Ok) return false;
    static const char* kHex = "0123456789ABCDEF";
    call.interfaceId = "{";
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) call.interfaceId += '-';
      call.interfaceId += kHex[body[i] >> 4];
      call.interfaceId += kHex[body[i] & 0xF];
    }
    call.interfaceId += "}";
    call.slot = static_cast<uint16_t>(body[16] | body[17] << 8);
    const uint16_t count = static_cast<uint16_t>(body[18] | body[19] << 8);
    size_t at = 20;
    for (uint16_t i = 0; i < count; ++i) {
      LightingArgument argument;
      if (at >= size) return false;
      argument.kind = body[at++];
      if (argument.kind == 2) {
        if (at + 4 > size) return false;
        argument.number = static_cast<int32_t>(U32(&body[at]));
        at += 4;
      } else if (argument.kind == 1) {
        if (at >= size) return false;
        const uint8_t isNull = body[at++];
        if (isNull == 0) {
          if (at + 4 > size) return false;
          const uint64_t units = U32(&body[at]);
          at += 4;
          if (at + 2 * units > size) return false;
          argument.text.emplace();
          for (uint64_t u = 0; u < units; ++u, at += 2) argument.text->push_back(static_cast<char16_t>(body[at] | body[at + 1] << 8));
        } else if (isNull != 1) {
          return false;
        }
      } else {
        return false;
      }
      call.arguments.push_back(std::move(argument));
    }
    return at == size;
  }

  static void WriteReply(platform::SocketConnection& connection, int32_t result,
                         const std::optional<std::u16string>& text) {
    std::string bytes(4, '\0');
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put32(static_cast<uint32_t>(result));
    bytes.push_back(text ? 0 : 1);
    if (text) {
      put32(static_cast<uint32_t>(text->size()));
      for (char16_t unit : *text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
    }
    const uint32_t body = static_cast<uint32_t>(bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    connection.Send(bytes.data(), bytes.size(), RealMs(20000));
  }

  // Waits up to `programMs` (kWaitForever: until released) for the agent to
  // close the connection. True when it did.
  bool AgentClosesWithin(platform::SocketConnection& connection, uint64_t programMs, bool releasable) {
    const uint64_t generation = hangGeneration_.load();
    const uint64_t end = programMs == platform::kWaitForever ? UINT64_MAX : platform::TickMs() + programMs;
    while (!stopping_ && !(releasable && hangGeneration_.load() != generation)) {
      const uint64_t now = platform::TickMs();
      if (now >= end) return false;
      const uint64_t step = std::min<uint64_t>(end - now, RealMs(10));
      const platform::SocketIo io = connection.Peek(step);
      if (io == platform::SocketIo::Closed || io == platform::SocketIo::Failed) return true;
    }
    return false;
  }

  void Serve(platform::SocketConnection& connection) {
    LightingCall call;
    if (!ReadRequest(connection, call)) return;
    Reaction reaction;
    std::optional<std::u16string> answer;
    size_t index;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto queued = reactions_.find(call.slot);
      if (queued != reactions_.end() && !queued->second.empty()) {
        reaction = queued->second.front();
        queued->second.pop_front();
      } else if (auto always = always_.find(call.slot); always != always_.end()) {
        reaction = always->second;
      }
      auto found = answers_.find(call.slot);
      if (found != answers_.end()) answer = found->second;
      index = calls_.size();
      calls_.push_back(call);
    }
    auto mark = [&](bool answered, bool closed) {
      std::lock_guard<std::mutex> hold(lock_);
      calls_[index].answered = answered;
      calls_[index].closedByAgent = closed;
    };
    int32_t result = 0;
    switch (reaction.behaviour) {
      case Behaviour::Answer: break;
      case Behaviour::NullText: answer.reset(); break;
      case Behaviour::False: result = 1; break;
      case Behaviour::Error: result = reaction.error; answer.reset(); break;
      case Behaviour::Drop: mark(false, false); return;
      case Behaviour::Delay:
        if (AgentClosesWithin(connection, reaction.delayMs, false)) return mark(false, true);
        break;
      case Behaviour::Hang:
        if (AgentClosesWithin(connection, platform::kWaitForever, true)) return mark(false, true);
        if (stopping_) return mark(false, false);
        break;
    }
    WriteReply(connection, result, answer);
    mark(true, false);
  }

  std::unique_ptr<platform::LocalSocketListener> listener_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> hangGeneration_{0};
  mutable std::mutex lock_;
  std::vector<std::thread> servers_;
  std::map<uint16_t, std::optional<std::u16string>> answers_;
  std::map<uint16_t, std::deque<Reaction>> reactions_;
  std::map<uint16_t, Reaction> always_;
  std::vector<LightingCall> calls_;
};

}  // namespace peers
