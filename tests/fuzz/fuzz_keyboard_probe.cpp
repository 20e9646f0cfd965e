// The keyboard probe's answers from a simulated notebook keyboard (a device
// socket of the machine root, answered from this process): whatever the
// keyboard sends back, the probe ends, and it takes the status type, layout
// type and LED list from the status answer exactly when that answer echoes
// the first six bytes of the status request and the probe's report length and
// the answer both reach byte 13 (bytes 9, 12 and 13 then came from the
// device); otherwise the three values stay as they were.
// Input: one byte for the interface's feature report length (0..79), one for
// the length of the answer to the first read, that answer, then the answer to
// the second read (the status answer).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "platform/paths.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/host/state.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUntouched = 0xA5A5A5;

// The simulated keyboard: its description and its listening socket.
struct Keyboard {
  fs::path description;
  int listener = -1;
};

const Keyboard& TheKeyboard() {
  static const Keyboard keyboard = [] {
    Keyboard k;
    const fs::path hid = platform::MachineFolder() / "hid";
    fs::create_directories(hid);
    k.description = hid / "keyboard";
    std::ofstream(k.description) << "vendor = 2D19\nproduct = 1A2B\nusage_page = FF31\nusage = 79\nsocket = kb.sock\n";
    k.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (hid / "kb.sock").string();
    fuzz::Require(path.size() < sizeof address.sun_path, "the socket path fits");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fuzz::Require(::bind(k.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(k.listener, 4) == 0,
                  "the keyboard's socket listens");
    return k;
  }();
  return keyboard;
}

void SendFrame(int fd, uint8_t type, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(type));
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame += payload;
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// One connection: greets, answers each feature read with the next answer (an
// empty one when they are used up), keeps the feature reports set, and ends
// when the probe closes its handle.
void Serve(const std::vector<std::string>& answers, std::vector<std::string>& set) {
  const int fd = ::accept4(TheKeyboard().listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  SendFrame(fd, 'H', std::string("\x19\x2D\x2B\x1A", 4));
  size_t next = 0;
  std::string received;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
    while (received.size() >= 3) {
      const size_t length = static_cast<uint8_t>(received[1]) | static_cast<size_t>(static_cast<uint8_t>(received[2])) << 8;
      if (received.size() < 3 + length) break;
      const char type = received[0];
      const std::string payload = received.substr(3, length);
      received.erase(0, 3 + length);
      if (type == 'S') set.push_back(payload);
      if (type == 'G') SendFrame(fd, 'F', next < answers.size() ? answers[next++] : std::string());
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t reportLength = input.Byte() % 80;
  const std::string first(input.Take(input.Byte()));
  const std::string status(input.Rest().substr(0, 4096));
  const Keyboard& keyboard = TheKeyboard();

  KbFeatureReportLength = reportLength;
  KbStatusType = kUntouched;
  KbLayoutType = static_cast<int32_t>(kUntouched);
  KbLedList = kUntouched;
  std::vector<std::string> set;
  std::thread device(Serve, std::vector<std::string>{first, status}, std::ref(set));
  fuzz::Require(GetRGBKBStatus(keyboard.description.string()), "the keyboard's interface opens");
  device.join();

  const bool taken = KbStatusType.load() != kUntouched;
  fuzz::Require(taken == (KbLayoutType.load() != static_cast<int32_t>(kUntouched)) &&
                    taken == (KbLedList.load() != kUntouched),
                "the three values are taken together");
  // The status request is the second report set (after the identification).
  const bool echoed = set.size() >= 2 && status.size() >= 6 && set[1].size() >= 6 &&
                      status.compare(0, 6, set[1], 0, 6) == 0;
  const bool reaches = reportLength >= 14 && status.size() >= 14;
  fuzz::Require(taken == (echoed && reaches), "the values are taken exactly from an echoing, long enough answer");
  if (taken) {
    fuzz::Require(KbStatusType.load() == static_cast<uint8_t>(status[9]) &&
                      KbLayoutType.load() == static_cast<uint8_t>(status[12]) &&
                      KbLedList.load() == static_cast<uint8_t>(status[13]),
                  "the values are bytes 9, 12 and 13 of the answer");
  }
  return 0;
}
