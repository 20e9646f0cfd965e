// The agent's RPC endpoint seen from a local client: the program runs in
// console mode on a temporary root and the test talks to its socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "console_agent.h"
#include "platform/registry.h"
#include "rpc_client.h"
#include "service_test_support.h"

namespace {

using rpcpeer::Blob;
using rpcpeer::Client;
using rpcpeer::U32;
using rpcpeer::U64;
using rpcpeer::Utf16;

// Windows paths as the agent knows them. SetUp hands this one to Install and starts the program
// from the path that comes back; kLogPath goes through MapWindowsPath before the tests touch it.
constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";
constexpr const char* kLogPath = "C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log";

// The texts the endpoint's procedures write at debug level.
const char* const kProcedureLines[] = {"[RHGetNeedUpdateNameR]", "[RHGetNeedUpdateNameR] ",
                                       "[RHUpdateAllReturnNameR]", "VidodezTriggerR", "[VidodezGetDeviceR]"};

// Matches a whole message: the closing newline keeps "[RHGetNeedUpdateNameR]" from being found
// inside the text that differs from it by one trailing space.
std::string DebugLine(const std::string& text) { return "] [debug]\t" + text + "\n"; }

// Runs the agent as a separate process and watches it from outside, through its socket, its log
// file and its captured output. SetDebugLogging comes before StartAgent in the tests that need
// debug lines. Tests note the log's size before acting and search from there, so earlier lines
// cannot satisfy a check.
class RpcEndpoint : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    agentPath_ = Install("VyxPulseAgent", kAgentPath);
    // The data folder, as the set-up leaves it: the log file goes there.
    std::filesystem::create_directories(platform::MapWindowsPath(std::string_view(kLogPath)).parent_path());
  }
  // Ends whatever agents still run before the base class tears down the root they work in. SIGTERM
  // comes first, and the process group is killed when the wait runs out.
  void TearDown() override {
    for (vyxtest::ConsoleAgent& agent : agents_) {
      if (agent.Started() && !agent.Ended()) {
        agent.Signal(SIGTERM);
        if (!agent.Wait(platform::ProgramMsFor(10000))) agent.KillGroup();
      }
    }
    TempRoot::TearDown();
  }

  // Writes the mode as the string "1", not as a number. A failed assertion here leaves this helper
  // but does not stop the test that called it.
  static void SetDebugLogging() {
    auto key = platform::registry::Key::Create(platform::registry::Hive::LocalMachine,
                                               L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    ASSERT_EQ(key.Set(L"Mode", platform::registry::Value::String(L"1")), 0);
  }

  // The reference points into agents_, so a further Launch may move the vector's storage and leave
  // it dangling. Use it before launching again.
  vyxtest::ConsoleAgent& Launch(vyxtest::AgentEnd end = vyxtest::AgentEnd::kByTheTest) {
    // The file number is the vector's size before the push: the first agent writes agent-0.out,
    // the second agent-1.out. AgentOutput takes the same index.
    agents_.push_back(
        vyxtest::StartConsoleAgent(agentPath_, root_ / ("agent-" + std::to_string(agents_.size()) + ".out"), {}, end));
    return agents_.back();
  }
  std::string AgentOutput(size_t index) { return ReadFile(root_ / ("agent-" + std::to_string(index) + ".out")); }

  // Starts the agent in console mode and waits until its endpoint answers.
  void StartAgent() {
    vyxtest::ConsoleAgent& agent = Launch();
    ASSERT_TRUE(agent.Started());
    // Up to 1000 tries with 10 ms between them, so at least 10 s before giving up. Each try makes
    // a new client, since the socket may not exist yet.
    for (int i = 0; i < 1000; ++i) {
      Client probe(Socket());
      const uint64_t session = probe.Connected() ? probe.OpenSession() : 0;
      // Ready means that a session opens and closes again. Closing it with procedure 1 keeps the
      // probe from counting towards the session limits or leaving a run-down line in the log.
      if (session != 0 && probe.CallStatus(1, {U64(session)}) == 0) return;
      // A wait of 0 just asks whether the process has ended, so an agent that dies at start-up
      // fails the test at once, with its output, rather than after all the tries.
      ASSERT_FALSE(agent.Wait(0)) << "the agent ended:\n" << AgentOutput(agents_.size() - 1);
      usleep(10000);
    }
    FAIL() << "the endpoint never answered";
  }

  std::filesystem::path Socket() const { return root_ / "run" / "rpc" / "9600"; }
  std::string Log() const { return ReadFile(platform::MapWindowsPath(std::string_view(kLogPath))); }

  // Waits until the log, from `from` on, holds `text`.
  bool LogGains(const std::string& text, size_t from = 0, int ms = 10000) {
    // One look at the log per 10 ms: the default of 10000 gives 1000 looks. Below 10 ms there is
    // no look at all and the result is false.
    for (int i = 0; i < ms / 10; ++i) {
      const std::string log = Log();
      if (log.size() > from && log.find(text, from) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }

  // Logging is set up by the agent's start-up, beside the endpoint: call a
  // logging procedure until its line reaches the file. Returns the log's size.
  size_t AwaitDebugLogging() {
    Client client(Socket());
    const uint64_t session = client.OpenSession();
    for (int i = 0; i < 500; ++i) {
      // Procedure 5 is the one that writes kProcedureLines[0], the text looked for next. The loop
      // repeats the call because calls made before logging is ready may leave no line.
      client.Call(5, {U64(session), std::string("warm-up")});
      if (Log().find(DebugLine(kProcedureLines[0])) != std::string::npos) {
        // Closed by hand, so that the warm-up leaves no session to run down in the part of the log
        // the caller goes on to read.
        client.Call(1, {U64(session)});
        return Log().size();
      }
      usleep(20000);
    }
    // ADD_FAILURE records the failure without returning; FAIL() cannot be used in a function that
    // returns a value. The 0 makes the caller search the log from its start.
    ADD_FAILURE() << "no debug line reached the log";
    return 0;
  }

  // The endpoint's own lines (the procedures' texts and the server's
  // "[RpcServer]" lines) in the log from `from` on.
  std::vector<std::string> EndpointLines(size_t from) {
    // Cuts the log into lines and takes what follows the first tab as the message. Kept lines lose
    // what stands before the level: one ending in "] [debug]\tVidodezTriggerR" is returned as
    // "[debug]\tVidodezTriggerR".
    std::vector<std::string> lines;
    const std::string log = Log();
    size_t at = from;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      // A last line without its newline is read to the end of the text; `at` then passes the size
      // and ends the loop.
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        const std::string message = line.substr(tab + 1);
        // The whole message must be equal, so the two texts that differ by a trailing space stay
        // apart and a line is added once at most.
        for (const char* text : kProcedureLines) {
          if (message == text) lines.push_back(line.substr(line.find("] [") + 2));
        }
        // rfind with position 0 tests for a prefix: the tag counts at the start of the message and
        // nowhere later in it.
        if (message.rfind("[RpcServer]", 0) == 0) lines.push_back(line.substr(line.find("] [") + 2));
      }
      at = end + 1;
    }
    return lines;
  }

  std::filesystem::path agentPath_;
  // In order of launch; the index is also the number in the name of the agent's output file.
  std::vector<vyxtest::ConsoleAgent> agents_;
};

// Calls procedures 2 to 14 from a table within one session, checking status, outputs and debug
// lines, then closes the session and shows that its handle is dead.
TEST_F(RpcEndpoint, SessionsAndEveryProcedure) {
  SetDebugLogging();
  StartAgent();
  const size_t from = AwaitDebugLogging();

  Client client(Socket());
  const uint64_t session = client.OpenSession();
  ASSERT_NE(session, 0u);
  const Blob ctx = U64(session);
  const Blob name = std::string("Vyx Lumo");
  const Blob emptySize = U32(0);
  // A text of no bytes, which is not the same as the null argument written std::nullopt; the rows
  // for procedure 11 and 12 use both forms.
  const Blob emptyArray = std::string();
  struct Case {
    uint16_t procedure;
    std::vector<Blob> args;
    std::vector<Blob> outputs;
    const char* line;  // its debug line, if any
  };
  const Case cases[] = {
      {2, {ctx, name}, {emptySize}, nullptr},
      {3, {ctx, name, name}, {emptySize}, nullptr},
      {4, {ctx, name}, {emptySize, emptyArray}, nullptr},
      {5, {ctx, name}, {emptySize, emptyArray}, "[RHGetNeedUpdateNameR]"},
      {6, {ctx, name}, {emptySize, emptyArray}, "[RHGetNeedUpdateNameR] "},
      {7, {ctx, name}, {emptySize, emptyArray}, "[RHUpdateAllReturnNameR]"},
      {8, {ctx, name}, {}, "VidodezTriggerR"},
      {9, {ctx, name, U32(7)}, {}, nullptr},
      {10, {ctx, name}, {}, nullptr},
      // The [in, out] text comes back as it went, a null one as null.
      {11, {ctx, name, Utf16("keep me")}, {Utf16("keep me")}, nullptr},
      {11, {ctx, name, std::nullopt}, {std::nullopt}, nullptr},
      {12, {ctx, name, std::string()}, {}, nullptr},
      {13, {ctx}, {}, nullptr},
      {14, {ctx, std::string()}, {emptySize, emptyArray}, "[VidodezGetDeviceR]"},
  };
  // Filled in call order, so the comparison at the end checks the order of the log lines as well
  // as their texts. Five rows name a line: procedures 5, 6, 7, 8 and 14.
  std::vector<std::string> expectedLines;
  for (const Case& c : cases) {
    const auto reply = client.Call(c.procedure, c.args);
    ASSERT_TRUE(reply) << "procedure " << c.procedure;
    EXPECT_EQ(reply->status, 0u) << "procedure " << c.procedure;
    EXPECT_EQ(reply->outputs, c.outputs) << "procedure " << c.procedure;
    if (c.line) expectedLines.push_back("[debug]\t" + std::string(c.line));
  }

  // Closing gives the null handle back; the handle is gone afterwards, and a
  // null one closes nothing.
  auto closed = client.Call(1, {ctx});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 0u);
  EXPECT_EQ(closed->outputs, std::vector<Blob>{U64(0)});
  // 6 is the answer to a handle the server does not know. The closed handle gets it from another
  // procedure and from a second close alike.
  EXPECT_EQ(client.CallStatus(13, {ctx}), 6u);
  EXPECT_EQ(client.CallStatus(1, {ctx}), 6u);
  closed = client.Call(1, {U64(0)});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 0u);
  EXPECT_EQ(closed->outputs, std::vector<Blob>{U64(0)});
  // Each session has a handle of its own.
  const uint64_t second = client.OpenSession();
  // Opened while the second session is still open, so the two handles have to differ.
  const uint64_t third = client.OpenSession();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, third);
  EXPECT_NE(second, session);

  // The warning comes from the refused calls made after the table, so once it is in the log the
  // debug lines before it can be read.
  ASSERT_TRUE(LogGains("unknown context handle", from));
  std::vector<std::string> lines = EndpointLines(from);
  // Cuts off the warnings that follow the debug lines. The minimum keeps resize from padding a
  // list that is too short with empty strings, which would blur the failure output.
  lines.resize(std::min(lines.size(), expectedLines.size()));
  EXPECT_EQ(lines, expectedLines) << Log().substr(from);
}

// A missing line proves nothing while logging may not have started or may lag. So warnings, which
// are written without debug mode too, mark both the start and the end of the stretch that is
// checked.
TEST_F(RpcEndpoint, ProceduresWriteNoDebugLinesWithoutDebugLogging) {
  StartAgent();
  // A refused call's warning shows when the log file is set up.
  Client client(Socket());
  const uint64_t session = client.OpenSession();
  const std::string otherInterface(16, '\x11');
  // Repeats the refused call until its warning shows in the file, for up to 500 rounds of 20 ms.
  for (int i = 0; i < 500 && Log().find("call for unknown interface") == std::string::npos; ++i) {
    client.Call(5, {U64(session), std::string("x")}, otherInterface);
    usleep(20000);
  }
  const size_t from = Log().size();
  // The five procedures that write a debug line when debug logging is on.
  for (uint16_t procedure : {5, 6, 7, 8, 14}) {
    const auto reply = client.Call(procedure, {U64(session), std::string("x")});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0u);
  }
  // Sent after the five calls on the same connection, so its warning closes the stretch: a debug
  // line from one of them would stand before it.
  client.Call(5, {U64(session), std::string("x")}, otherInterface);
  ASSERT_TRUE(LogGains("call for unknown interface", from));
  const std::vector<std::string> lines = EndpointLines(from);
  // The one line is the closing warning itself; a second one would mean that a procedure had
  // logged.
  ASSERT_EQ(lines.size(), 1u) << Log().substr(from);
  EXPECT_NE(lines[0].find("[warning]\t[RpcServer] Client "), std::string::npos) << lines[0];
}

// Opens two sessions and closes one, then lets the connection go. The log must report the run-down
// of the session left open and say nothing of the closed one.
TEST_F(RpcEndpoint, AClientThatVanishesHasItsSessionsRunDown) {
  SetDebugLogging();
  StartAgent();
  const size_t from = AwaitDebugLogging();
  uint64_t kept = 0;
  uint64_t closed = 0;
  {
    Client client(Socket());
    closed = client.OpenSession();
    kept = client.OpenSession();
    ASSERT_NE(kept, 0u);
    ASSERT_EQ(client.CallStatus(1, {U64(closed)}), 0u);
    // Another connection cannot use this one's handle.
    Client other(Socket());
    EXPECT_EQ(other.CallStatus(13, {U64(kept)}), 6u);
    // The client leaves without closing `kept`.
  }
  // "0x", up to 16 hex digits, the semicolon and the terminator need 20 bytes at most; closedText
  // below needs 28.
  char keptText[32];
  std::snprintf(keptText, sizeof keptText, "0x%llx;", static_cast<unsigned long long>(kept));
  // For a handle 0x2a the text sought is "left without closing session 0x2a; session run down".
  EXPECT_TRUE(LogGains(std::string("left without closing session ") + keptText + " session run down", from))
      << Log().substr(from);
  char closedText[32];
  std::snprintf(closedText, sizeof closedText, "session 0x%llx;", static_cast<unsigned long long>(closed));
  // Looked for after the run-down line has arrived, so its absence means something. The semicolon
  // ends the number, so 0x1 cannot match the start of 0x10.
  EXPECT_EQ(Log().find(closedText, from), std::string::npos);
  // The endpoint goes on serving.
  Client next(Socket());
  EXPECT_NE(next.OpenSession(), 0u);
}

// Sends well-framed requests that are wrong in one respect. Each must be answered with its status
// and no outputs, leave a warning with the reason, and leave connection and session usable.
TEST_F(RpcEndpoint, CallsItCannotServeAreRefusedAndTheConnectionGoesOn) {
  StartAgent();
  Client client(Socket());
  const uint64_t session = client.OpenSession();
  ASSERT_NE(session, 0u);
  const Blob ctx = U64(session);
  const std::string iface = rpcpeer::AgentInterface();
  // The id starts with a zero byte, so the string made from it is given its length of 16; without
  // that it would end at once and be empty. The log prints the bytes in this same order.
  const char otherBytes[] = "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff";
  const std::string otherIface(otherBytes, 16);
  // A request whose one argument claims more bytes than the frame holds.
  const std::string overrun = iface + rpcpeer::U16(1) + rpcpeer::U16(0) + rpcpeer::U16(13) + rpcpeer::U16(1) +
                              U32(100) + "abc";
  struct Case {
    const char* what;
    std::string body;
    uint32_t status;
    std::string logged;
  };
  // The statuses go by kind: 1717 for interface or version, 1745 for a procedure number past 14,
  // 1783 for arguments of the wrong number or shape, 1775 for a null handle and 6 for an unknown
  // one. In the overrun row the argument claims 100 bytes while "abc" leaves 3.
  const Case cases[] = {
      {"another interface", rpcpeer::RequestBody(13, {ctx}, otherIface), 1717,
       "call for unknown interface 00112233-4455-6677-8899-aabbccddeeff; call refused with 1717"},
      {"major version 2", rpcpeer::RequestBody(13, {ctx}, iface, 2, 0), 1717,
       "interface version 2.0 is not served (1.0); call refused with 1717"},
      {"minor version 1", rpcpeer::RequestBody(13, {ctx}, iface, 1, 1), 1717, "interface version 1.1 is not served"},
      {"procedure 15", rpcpeer::RequestBody(15, {ctx}, iface), 1745,
       "procedure 15 does not exist; call refused with 1745"},
      {"procedure 65535", rpcpeer::RequestBody(65535, {}, iface), 1745, "procedure 65535 does not exist"},
      {"an argument short", rpcpeer::RequestBody(5, {ctx}, iface), 1783,
       "procedure 5 (RHGetNeedUpdateNameR): 1 arguments for its 2; call refused with 1783"},
      {"an argument too many", rpcpeer::RequestBody(0, {ctx}, iface), 1783, "procedure 0 (OpenSession): 1 arguments"},
      {"a 4-byte handle", rpcpeer::RequestBody(13, {U32(1)}, iface), 1783, "argument 0 is no context handle"},
      {"a null handle", rpcpeer::RequestBody(13, {U64(0)}, iface), 1775, "null context handle; call refused with 1775"},
      {"a handle never given", rpcpeer::RequestBody(13, {U64(0xdead0000beefull)}, iface), 6,
       "unknown context handle 0xdead0000beef; call refused with 6"},
      {"a null string", rpcpeer::RequestBody(10, {ctx, std::nullopt}, iface), 1783, "argument 1 is a null string"},
      {"a 3-byte int32", rpcpeer::RequestBody(9, {ctx, std::string("a"), std::string(3, '\0')}, iface), 1783,
       "argument 2 is no int32"},
      {"odd UTF-16", rpcpeer::RequestBody(11, {ctx, std::string("a"), std::string("abc")}, iface), 1783,
       "argument 2 is no UTF-16 text"},
      {"an argument overrunning the frame", overrun, 1783, "argument 0 claims 100 bytes, 3 are left"},
      {"bytes after the arguments", rpcpeer::RequestBody(13, {ctx}, iface) + "xy", 1783,
       "2 bytes follow the last argument"},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, since several rows share parts of their texts and an earlier row's
    // warning would otherwise pass for this one's.
    const size_t from = Log().size();
    ASSERT_TRUE(client.SendRaw(rpcpeer::Frame(c.body))) << c.what;
    const auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_TRUE(reply->outputs.empty()) << c.what;
    EXPECT_TRUE(LogGains("[warning]\t[RpcServer] Client ", from)) << c.what;
    EXPECT_TRUE(LogGains(c.logged, from)) << c.what << "\n" << Log().substr(from);
    // The same connection and session go on.
    const auto after = client.Call(13, {ctx});
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->status, 0u) << c.what;
  }
}

// When the framing itself is broken the server sends no status but ends the connection. Each row
// therefore uses a client of its own, while one bystander keeps its session through them all.
TEST_F(RpcEndpoint, BadFramesDropTheirConnectionOnly) {
  StartAgent();
  // A proper body for procedure 0; the cut and the stalled row send its first 10 bytes after
  // announcing 30.
  const std::string request = rpcpeer::RequestBody(0, {}, rpcpeer::AgentInterface());
  struct Case {
    const char* what;
    std::string bytes;
    bool finish;  // end the sending side after the bytes
    std::string logged;
  };
  // 65537 is one byte over the limit, and just 64 bytes follow it, so the length alone must cause
  // the drop. The last two rows are complete frames whose 5 and 0 bytes cannot hold a request
  // header.
  const Case cases[] = {
      {"a length over the limit", U32(65537) + std::string(64, 'x'), false,
       "frame of 65537 bytes exceeds the limit of 65536; connection dropped"},
      {"the largest length", U32(0xFFFFFFFFu), false, "frame of 4294967295 bytes exceeds the limit"},
      {"a cut length", std::string("\x10\x00", 2), true, "frame cut off after 2 of 4 length bytes; connection dropped"},
      {"a cut body", U32(30) + request.substr(0, 10), true,
       "frame announced 30 bytes but only 10 came before the stream ended; connection dropped"},
      // A client that stops in the middle of a frame is not waited for
      // (10 s of program time, 0.5 s at the tests' time scale).
      {"a stalled body", U32(30) + request.substr(0, 10), false,
       "frame announced 30 bytes but only 10 came within 10000 ms; connection dropped"},
      {"a body shorter than a request header", U32(5) + "abcde", false,
       "a request of 5 bytes is shorter than its header; connection dropped"},
      {"an empty body", U32(0), false, "a request of 0 bytes is shorter than its header"},
  };
  Client bystander(Socket());
  const uint64_t session = bystander.OpenSession();
  ASSERT_NE(session, 0u);
  for (const Case& c : cases) {
    const size_t from = Log().size();
    Client client(Socket());
    ASSERT_TRUE(client.SendRaw(c.bytes)) << c.what;
    // This alone separates "a cut body" from "a stalled body": both send the same bytes, but the
    // first ends the stream and the second stays silent until the server's time-out.
    if (c.finish) client.FinishSending();
    EXPECT_TRUE(client.EndedByServer(5000)) << c.what;
    EXPECT_TRUE(LogGains(c.logged, from)) << c.what << "\n" << Log().substr(from);
    // Other connections are untouched.
    const auto reply = bystander.Call(13, {U64(session)});
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, 0u) << c.what;
  }
}

// 48 threads, each with its own connection and session, make 20 calls apiece, 960 in all besides
// opening and closing.
TEST_F(RpcEndpoint, ManyClientsAtOnce) {
  StartAgent();
  constexpr int kClients = 48;
  constexpr int kCalls = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    // A thread that meets a wrong reply returns without counting itself, so trouble shows as a
    // total below 48. The captured locals stay alive because the threads are joined before the
    // test ends.
    threads.emplace_back([&]() {
      Client client(Socket());
      const uint64_t session = client.OpenSession();
      if (session == 0) return;
      for (int i = 0; i < kCalls; ++i) {
        // Even rounds call procedure 11 and odd ones procedure 5. Their replies differ in number
        // and content of outputs, so a reply to the wrong kind of call is noticed.
        const auto reply = i % 2 ? client.Call(5, {U64(session), std::string("n")})
                                 : client.Call(11, {U64(session), std::string("n"), Utf16("x")});
        const std::vector<Blob> expected = i % 2 ? std::vector<Blob>{U32(0), std::string()}
                                                 : std::vector<Blob>{Utf16("x")};
        if (!reply || reply->status != 0 || reply->outputs != expected) return;
      }
      if (client.CallStatus(1, {U64(session)}) == 0) ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients);
}

// Two limits are tested, 64 sessions on a connection and 1024 in all. Both refuse with 1721, so
// the log text tells which one was met.
TEST_F(RpcEndpoint, SessionsAreCappedPerConnectionAndInAll) {
  StartAgent();
  const size_t from = Log().size();
  Client greedy(Socket());
  std::vector<uint64_t> sessions;
  for (int i = 0; i < 64; ++i) {
    const uint64_t session = greedy.OpenSession();
    ASSERT_NE(session, 0u) << i;
    sessions.push_back(session);
  }
  // The 65th on this connection is refused; the connection and its sessions go on.
  auto refused = greedy.Call(0, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 1721u);
  EXPECT_TRUE(refused->outputs.empty());
  EXPECT_TRUE(LogGains("64 sessions are open on this connection already; call refused with 1721", from));
  EXPECT_EQ(greedy.CallStatus(13, {U64(sessions.back())}), 0u);
  // Another connection is still served.
  Client other(Socket());
  const uint64_t otherSession = other.OpenSession();
  ASSERT_NE(otherSession, 0u);
  EXPECT_EQ(other.CallStatus(5, {U64(otherSession), std::string("x")}), 0u);
  // A closed session makes room again.
  ASSERT_EQ(greedy.CallStatus(1, {U64(sessions.front())}), 0u);
  EXPECT_NE(greedy.OpenSession(), 0u);
  // Closing one session made room for exactly one: with the new one the connection is back at 64.
  EXPECT_EQ(greedy.Call(0, {})->status, 1721u);

  // 1024 in all: 16 connections of 64 fill the server (the two above hold 65).
  std::vector<std::unique_ptr<Client>> fillers;
  // 64 on `greedy` and 1 on `other`. The remaining 959 take 15 more connections: 14 with 64
  // sessions and a last one with 63.
  size_t open = 65;
  while (open < 1024) {
    fillers.push_back(std::make_unique<Client>(Socket()));
    for (int i = 0; i < 64 && open < 1024; ++i, ++open) ASSERT_NE(fillers.back()->OpenSession(), 0u) << open;
  }
  Client late(Socket());
  // This connection holds no session yet, so the refusal can come from the total alone.
  const auto full = late.Call(0, {});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 1721u);
  EXPECT_TRUE(LogGains("1024 sessions are open already; call refused with 1721", from));
  // A connection that ends gives its sessions back.
  fillers.pop_back();
  // Dropping the last filler frees 63 places, but the server notices the end of the connection in
  // its own time. Hence up to 500 tries, 10 ms apart, with 0 standing for a refused open.
  uint64_t again = 0;
  for (int i = 0; i < 500 && again == 0; ++i) {
    again = late.OpenSession();
    if (again == 0) usleep(10000);
  }
  EXPECT_NE(again, 0u);
  EXPECT_EQ(late.CallStatus(13, {U64(again)}), 0u);
}

TEST_F(RpcEndpoint, AStaleSocketFileIsReplaced) {
  // What a killed agent leaves: a socket file that nobody listens on.
  std::filesystem::create_directories(Socket().parent_path());
  // Binding creates the socket file and closing the descriptor does not remove it; with no listen
  // call in between, nobody can answer there.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Makes sure that the file outlived the close; otherwise the agent would simply find a free
  // path.
  ASSERT_TRUE(std::filesystem::is_socket(Socket()));
  StartAgent();
  // Read and write for owner, group and others, 0666 with no execute bits, so clients under other
  // accounts can connect.
  EXPECT_EQ(std::filesystem::status(Socket()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                std::filesystem::perms::others_read | std::filesystem::perms::others_write);
}

// The counterpart of the stale file: here the socket has a live owner, so the newcomer must give
// up and the first agent must notice nothing.
TEST_F(RpcEndpoint, ALiveEndpointIsNotTakenOver) {
  StartAgent();
  Client client(Socket());
  const uint64_t session = client.OpenSession();
  // A second agent cannot register the endpoint: it prints the status and
  // ends with it (an exit status keeps the low eight bits of 1740).
  vyxtest::ConsoleAgent& second = Launch(vyxtest::AgentEnd::kByItself);
  ASSERT_TRUE(second.Wait(platform::ProgramMsFor(30000)));
  // 1740 is 0x6CC, which is 6 * 256 + 204, so the exit status seen here is 204. The output checked
  // next carries the full value in hex.
  EXPECT_EQ(second.ExitCode(), 1740 & 0xFF);
  // Index 1 is the second agent's output; StartAgent launched the first as index 0.
  EXPECT_NE(AgentOutput(1).find("RpcServerConnect returned: 0x6cc\n"), std::string::npos) << AgentOutput(1);
  // The first one still serves the same connection and new ones.
  EXPECT_EQ(client.CallStatus(13, {U64(session)}), 0u);
  Client next(Socket());
  EXPECT_NE(next.OpenSession(), 0u);
}

}  // namespace
