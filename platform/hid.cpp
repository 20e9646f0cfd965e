// HID access: hidraw on Linux, or the simulated devices of the machine
// description (docs/simulated-hid.md).
#include "platform/hid.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/key_value.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform::hid {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- helpers

// "2D19", "0x2d19" -> 0x2D19; nullopt for anything else or above `max`.
std::optional<uint32_t> ParseHex(std::string_view text, uint32_t max) {
  text = TrimAscii(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight hex digits fill the 32 bits of value exactly, so the loop below cannot overflow. A lone
  // "0x" keeps its prefix because of the size test above, and is then refused at the 'x'.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    // "2D19" runs through 2, 45 and 721 to 11545, which is 0x2D19.
    value = value * 16 + digit;
  }
  if (value > max) return std::nullopt;
  return value;
}

// An empty file gives an empty vector, while nullopt means it could not be opened or holds more
// than `limit` bytes; a file of exactly `limit` bytes is accepted.
std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> data;
  char buf[4096];
  // The last, short read sets the fail state but still leaves its bytes in gcount(), so both are
  // tested. The read after it gets nothing, and that ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.insert(data.end(), buf, buf + in.gcount());
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

// Shared by both kinds of device. Some callers adjust the answer to their situation:
// HidrawDevice::Result turns NotFound into Gone, SimDevice::Open turns Gone into NotFound.
Error ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ECONNREFUSED:
      return Error::NotFound;
    case EACCES:
    case EPERM:
      return Error::Denied;
    case ENODEV:
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return Error::Gone;
    default:
      return Error::Io;
  }
}

// Waits for `fd` to become readable until the program-time `deadline`.
// 1 readable, 0 timed out, -1 error.
int WaitReadable(int fd, uint64_t deadline) {
  // The time left is worked out anew on each pass from the fixed deadline, so interrupted polls do
  // not lengthen the wait.
  while (true) {
    const uint64_t now = TickMs();
    const uint64_t left = deadline > now ? deadline - now : 0;
    pollfd p{fd, POLLIN, 0};
    // A deadline already reached still polls once with 0, so waiting data is found even with a
    // timeout of 0. The cap keeps the cast to int positive; a negative timeout would make poll
    // wait without end.
    const int r = ::poll(&p, 1, left == 0 ? 0 : static_cast<int>(std::min<uint64_t>(ScaledMs(left), 1u << 30)));
    // poll also counts a hang-up or an error on the descriptor as an event, so 1 may mean that the
    // next read fails or finds the end.
    if (r > 0) return 1;
    if (r == 0) {
      // poll can return before the program clock has reached the deadline, for instance after a
      // capped wait, so the clock decides and not poll.
      if (TickMs() >= deadline) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// ---------------------------------------------------------------- hidraw

class HidrawDevice final : public Device {
 public:
  // The node must open and answer the raw info request, or there is no device. The report
  // descriptor is optional: if it cannot be had, the device opens as one without numbered reports.
  static std::unique_ptr<Device> Open(const std::string& path, Error* error) {
    auto device = std::make_unique<HidrawDevice>();
    device->fd_.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (device->fd_.Get() < 0) {
      if (error) *error = ErrorFromErrno(errno);
      return nullptr;
    }
    hidraw_devinfo info{};
    if (::ioctl(device->fd_.Get(), HIDIOCGRAWINFO, &info) < 0) {
      if (error) *error = ErrorFromErrno(errno);
      return nullptr;
    }
    device->path_ = path;
    // The kernel structure holds the ids as signed 16-bit numbers; the cast brings back the
    // unsigned value, so -1 becomes 0xFFFF.
    device->vendorId_ = static_cast<uint16_t>(info.vendor);
    device->productId_ = static_cast<uint16_t>(info.product);
    int size = 0;
    if (::ioctl(device->fd_.Get(), HIDIOCGRDESCSIZE, &size) == 0 && size > 0) {
      hidraw_report_descriptor descriptor{};
      // The kernel takes the number of bytes to copy from this field, so it must be set before the
      // request, and it may not pass the size of the value array.
      descriptor.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
      if (::ioctl(device->fd_.Get(), HIDIOCGRDESC, &descriptor) == 0) {
        device->numbered_ = ParseReportDescriptor(descriptor.value, descriptor.size).numberedReports;
      }
    }
    if (error) *error = Error::None;
    return device;
  }

  // hidraw expects the report number in byte 0, and 0 for a device without numbered reports, which
  // is already the layout of this interface. The data goes out unshifted.
  long Write(const uint8_t* data, size_t length) override {
    const ssize_t n = ::write(fd_.Get(), data, length);
    return Result(n);
  }

  long Read(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
    // This also keeps length - 1 below from wrapping around to a huge size.
    if (length == 0) return 0;
    const int ready = WaitReadable(fd_.Get(), TickMs() + timeoutMs);
    if (ready == 0) {
      error_ = Error::Timeout;
      return -1;
    }
    // errno is still the one poll left, since WaitReadable does nothing between the failure and
    // its return.
    if (ready < 0) return Result(-1);
    if (numbered_) return Result(::read(fd_.Get(), buffer, length));
    // Without report ids hidraw gives the data alone; Windows puts a 0 first.
    const ssize_t n = ::read(fd_.Get(), buffer + 1, length - 1);
    if (n < 0) return Result(n);
    buffer[0] = 0;
    // The added id byte counts as moved: a 64-byte report read into a 65-byte buffer fills bytes 1
    // to 64 and returns 65.
    return Result(n + 1);
  }

  long SetFeature(const uint8_t* data, size_t length) override {
    if (!FitsIoctl(length)) return -1;
    // The request is defined as both reading and writing its buffer, so it gets a copy and the
    // caller's const data stays untouched.
    std::vector<uint8_t> copy(data, data + length);
    return Result(::ioctl(fd_.Get(), HIDIOCSFEATURE(length), copy.data()));
  }

  long GetFeature(uint8_t* buffer, size_t length) override {
    if (!FitsIoctl(length)) return -1;
    // The kernel reads the wanted report id from buffer[0] and writes the answer into the same
    // buffer.
    return Result(::ioctl(fd_.Get(), HIDIOCGFEATURE(length), buffer));
  }

 private:
  // The feature ioctls carry the length in their request number: a length
  // that does not fit there would name another request.
  bool FitsIoctl(size_t length) {
    // With 14 size bits the longest report that passes is 16383 bytes.
    if (length > 0 && length < (size_t{1} << _IOC_SIZEBITS)) return true;
    LogFailure("[HID] A feature report of " + std::to_string(length) + " bytes is refused");
    error_ = Error::Io;
    return false;
  }

  // Turns a system call's result into the return value of the interface. It reads errno, so on
  // failure nothing that could change errno may run between the call and this.
  long Result(ssize_t n) {
    if (n < 0) {
      error_ = ErrorFromErrno(errno);
      // The node was open already, so "no such device" here means that it went away since.
      if (error_ == Error::NotFound) error_ = Error::Gone;
      return -1;
    }
    error_ = Error::None;
    return static_cast<long>(n);
  }

  UniqueFd fd_;
  // Decides in Read whether the kernel's data already begins with a report id or needs a 0 put in
  // front.
  bool numbered_ = false;
};

// ---------------------------------------------------------------- simulated

struct SimDescription {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  uint16_t featureReportLength = 0;
  std::vector<CollectionInfo> collections;  // "collection" lines; empty: the one above
  // One report id byte and 64 bytes of data, unless the description says otherwise.
  size_t outputReportLength = 65;
  fs::path socket;
};

constexpr size_t kMaxDescriptionBytes = 16 * 1024;
// Well below the 65535 that the two length bytes of a frame can express, and it holds in both
// directions.
constexpr size_t kMaxFramePayload = 4096;

// Vendor, product and socket are required; without them the file describes no device. Other keys
// are optional, and a value that does not parse leaves the field as it was. A repeated key
// overrides the earlier one, but "collection" lines add up.
std::optional<SimDescription> ReadDescription(const fs::path& file) {
  const auto bytes = ReadWholeFile(file, kMaxDescriptionBytes);
  if (!bytes) return std::nullopt;
  SimDescription d;
  bool haveVendor = false, haveProduct = false;
  std::istringstream lines(std::string(bytes->begin(), bytes->end()));
  std::string line;
  while (std::getline(lines, line)) {
    const KeyValueLine pair = ParseKeyValueLine(line, {.sections = false});
    if (pair.kind != KeyValueLine::kPair) continue;
    const std::string key = LowerAscii(pair.name);
    const std::string value(pair.value);
    if (key == "vendor") {
      // The comma makes both assignments depend on the if, so a vendor that does not parse does
      // not count as given.
      if (auto v = ParseHex(value, 0xFFFF)) d.vendorId = static_cast<uint16_t>(*v), haveVendor = true;
    } else if (key == "product") {
      if (auto v = ParseHex(value, 0xFFFF)) d.productId = static_cast<uint16_t>(*v), haveProduct = true;
    } else if (key == "usage_page") {
      if (auto v = ParseHex(value, 0xFFFF)) d.usagePage = static_cast<uint16_t>(*v);
    } else if (key == "usage") {
      if (auto v = ParseHex(value, 0xFFFF)) d.usage = static_cast<uint16_t>(*v);
    } else if (key == "feature_report_length") {
      // std::stoul throws on text without a number and on overflow; either way the length keeps
      // its earlier value.
      try {
        const unsigned long n = std::stoul(value);
        if (n <= kMaxFramePayload) d.featureReportLength = static_cast<uint16_t>(n);
      } catch (...) {
      }
    } else if (key == "collection") {
      // usage page ":" usage [":" feature report length]
      const auto first = value.find(':');
      // In "FF00:0001:65" the colons are at 4 and 9, which gives page 0xFF00, usage 1 and a
      // feature report length of 65. Without a second colon, substr below simply runs to the end
      // of the value.
      const auto second = first == std::string::npos ? std::string::npos : value.find(':', first + 1);
      const auto page = ParseHex(value.substr(0, first), 0xFFFF);
      const auto usage =
          first == std::string::npos ? std::nullopt : ParseHex(value.substr(first + 1, second - first - 1), 0xFFFF);
      unsigned long feature = 0;
      bool featureOk = true;
      if (second != std::string::npos) {
        try {
          size_t used = 0;
          const std::string text(TrimAscii(std::string_view(value).substr(second + 1)));
          feature = std::stoul(text, &used);
          // The whole text must be the number: "65x" parses as 65 but uses two of three
          // characters, so it is refused.
          featureOk = used == text.size() && feature <= kMaxFramePayload;
        } catch (...) {
          featureOk = false;
        }
      }
      // One bad part drops the whole line, so no collection is listed with a half-read
      // description.
      if (page && usage && featureOk) {
        d.collections.push_back(
            {static_cast<uint16_t>(*page), static_cast<uint16_t>(*usage), static_cast<uint16_t>(feature)});
      }
    } else if (key == "output_report_length") {
      try {
        const unsigned long n = std::stoul(value);
        // A length of 0 is refused because SimDevice::Write cuts each report to this length and
        // would then send only empty ones.
        if (n > 0 && n <= kMaxFramePayload) d.outputReportLength = n;
      } catch (...) {
      }
    } else if (key == "socket") {
      fs::path socket(value);
      // A relative socket path is taken from the folder of the description, not from the working
      // directory of the process.
      d.socket = socket.is_absolute() ? socket : file.parent_path() / socket;
    }
  }
  if (!haveVendor || !haveProduct || d.socket.empty()) return std::nullopt;
  return d;
}

// Host -> device frame types and device -> host ones: type, u16 LE length, payload.
constexpr uint8_t kFrameOutput = 'O';
constexpr uint8_t kFrameSetFeature = 'S';
// Its payload is three bytes: the report id, then the wanted length as u16 LE. The device answers
// with a kFrameFeature frame.
constexpr uint8_t kFrameGetFeature = 'G';
constexpr uint8_t kFrameInput = 'I';
constexpr uint8_t kFrameFeature = 'F';
constexpr uint8_t kFrameHello = 'H';  // first frame of a device: u16 LE vendor, u16 LE product

// Real milliseconds a freshly connected device has to greet.
constexpr int kHelloWaitMs = 2000;

// A device played by another process over a stream socket. What arrives goes through Receive into
// received_, and ParseFrames sorts complete frames into one queue for input and one for feature
// reports, so neither kind is lost while a caller waits for the other. Nothing is locked, so one
// object must not be used by two threads at once.
class SimDevice final : public Device {
 public:
  static std::unique_ptr<Device> Open(const std::string& path, Error* error) {
    auto fail = [&](Error e) -> std::unique_ptr<Device> {
      if (error) *error = e;
      return nullptr;
    };
    const fs::path file(path);
    // Only descriptions inside the machine's hid folder are devices.
    std::error_code ec;
    // Both sides are resolved, so ".." and symbolic links in the folder part cannot hide where the
    // path leads. The folders must be equal, so a file in a subfolder is refused too. The second
    // call reuses ec, hence the test after the comparison.
    const auto folder = fs::weakly_canonical(MachineFolder() / "hid", ec);
    if (ec || fs::weakly_canonical(file.parent_path(), ec) != folder || ec) return fail(Error::NotFound);
    const auto description = ReadDescription(file);
    if (!description) return fail(Error::NotFound);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = description->socket.string();
    // sun_path is a fixed array and needs room for the closing zero, which the copy below
    // includes.
    if (socketPath.size() >= sizeof address.sun_path) return fail(Error::NotFound);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    auto device = std::make_unique<SimDevice>();
    device->fd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (device->fd_.Get() < 0) return fail(Error::Io);
    int r;
    do {
      r = ::connect(device->fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    // Nothing was open yet, so a connection that breaks during connect counts as a device that is
    // not there.
    if (r < 0) return fail(ErrorFromErrno(errno) == Error::Gone ? Error::NotFound : ErrorFromErrno(errno));
    // The device's attributes are what it says of itself, as a real device's are.
    if (!device->AwaitHello()) return fail(Error::NotFound);
    device->path_ = path;
    // The ids are not copied from the description: ParseFrames has set them from the greeting by
    // now.
    device->outputReportLength_ = description->outputReportLength;
    if (error) *error = Error::None;
    return device;
  }

  long Write(const uint8_t* data, size_t length) override {
    // The device takes at most one output report of its own length.
    const size_t moved = std::min(length, outputReportLength_);
    // The count tells the caller about the cut: 80 bytes given to a device with 65-byte reports
    // return 65.
    return SendFrame(kFrameOutput, data, moved) ? static_cast<long>(moved) : -1;
  }

  long Read(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
    // An input report queued earlier is returned at once. Unlike HidrawDevice::Read, no id byte is
    // added, so the frame's payload must begin with it.
    return Take(inputs_, buffer, length, TickMs() + timeoutMs);
  }

  long SetFeature(const uint8_t* data, size_t length) override {
    // Success means that the socket took the frame; no answer from the device is awaited.
    return SendFrame(kFrameSetFeature, data, length) ? static_cast<long>(length) : -1;
  }

  long GetFeature(uint8_t* buffer, size_t length) override {
    // Without this, buffer[0] would be read from an empty buffer below.
    if (length == 0) return 0;
    if (length > kMaxFramePayload) {
      LogFailure("[HID] A feature report of " + std::to_string(length) + " bytes is refused");
      error_ = Error::Io;
      return -1;
    }
    // A length of 300 is 0x012C and goes out as 0x2C, 0x01.
    const uint8_t request[3] = {buffer[0], static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    if (!SendFrame(kFrameGetFeature, request, sizeof request)) return -1;
    return Take(features_, buffer, length, TickMs() + kReadTimeoutMs);
  }

 private:
  // Sends one whole frame or fails with error_ set. Payloads over kMaxFramePayload are refused
  // before a byte is sent.
  bool SendFrame(uint8_t type, const uint8_t* data, size_t length) {
    if (length > kMaxFramePayload || gone_) {
      error_ = gone_ ? Error::Gone : Error::Io;
      return false;
    }
    std::vector<uint8_t> frame;
    frame.reserve(length + 3);
    frame.push_back(type);
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.insert(frame.end(), data, data + length);
    size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_NOSIGNAL makes a closed peer show up as EPIPE; otherwise SIGPIPE would end the process
      // by default. send may take only part of the frame, so the loop goes on from `sent`.
      const ssize_t n = ::send(fd_.Get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = ErrorFromErrno(errno);
        if (error_ == Error::Gone) gone_ = true;
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    error_ = Error::None;
    return true;
  }

  // Moves complete frames from the receive buffer to their queues; a frame of
  // an unknown type is dropped, an oversized length ends the connection.
  void ParseFrames() {
    // A stream has no message borders, so one recv may hold several frames or part of one. With
    // 'I' 02 00 AA BB 'I' 05 the first frame queues AA BB and moves pos to 5; the two bytes left
    // are too few for a header and stay for the next call.
    size_t pos = 0;
    while (received_.size() - pos >= 3) {
      const uint8_t type = received_[pos];
      const size_t length = received_[pos + 1] | (static_cast<size_t>(received_[pos + 2]) << 8);
      if (length > kMaxFramePayload) {
        // After a wrong length the start of the next frame cannot be found again, so the
        // connection is given up. Reports queued before this point can still be taken.
        gone_ = true;
        received_.clear();
        return;
      }
      // The payload has not fully arrived; pos stays at the header, so the frame is parsed again
      // from its start once more bytes are in.
      if (received_.size() - pos - 3 < length) break;
      std::vector<uint8_t> payload(received_.begin() + static_cast<long>(pos + 3),
                                   received_.begin() + static_cast<long>(pos + 3 + length));
      if (type == kFrameInput) {
        inputs_.push_back(std::move(payload));
      } else if (type == kFrameFeature) {
        features_.push_back(std::move(payload));
      } else if (type == kFrameHello && payload.size() >= 4 && !greeted_) {
        // Low byte first: 0x19, 0x2D gives 0x2D19. Only the first greeting is used, so the ids do
        // not change while the device is open.
        vendorId_ = static_cast<uint16_t>(payload[0] | payload[1] << 8);
        productId_ = static_cast<uint16_t>(payload[2] | payload[3] << 8);
        greeted_ = true;
      }
      pos += 3 + length;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<long>(pos));
  }

  // Reads until the device's greeting arrived; false when it closes or stays
  // silent for kHelloWaitMs.
  bool AwaitHello() {
    // Each piece received starts a new wait, so the limit is on silence and not on the whole
    // greeting. Reports that come before the greeting are queued as usual.
    while (!greeted_ && !gone_) {
      pollfd p{fd_.Get(), POLLIN, 0};
      const int r = ::poll(&p, 1, kHelloWaitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (!Receive()) return false;
    }
    return greeted_;
  }

  // One recv into the frame queues; false when the connection ended.
  bool Receive() {
    uint8_t chunk[4096];
    ssize_t n;
    do {
      n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = ErrorFromErrno(errno);
      gone_ = true;
      return false;
    }
    if (n == 0) {
      // The peer closed the connection. error_ is left alone here; Take sets it when it finds
      // gone_ with an empty queue.
      gone_ = true;
      return false;
    }
    received_.insert(received_.end(), chunk, chunk + n);
    ParseFrames();
    return true;
  }

  // Common end of Read and GetFeature. The queue is looked at before gone_, so reports that
  // arrived before the connection ended are still delivered.
  long Take(std::deque<std::vector<uint8_t>>& queue, uint8_t* buffer, size_t length, uint64_t deadline) {
    while (queue.empty()) {
      if (gone_) {
        error_ = Error::Gone;
        return -1;
      }
      const int ready = WaitReadable(fd_.Get(), deadline);
      if (ready == 0) {
        error_ = Error::Timeout;
        return -1;
      }
      if (ready < 0) {
        error_ = Error::Io;
        return -1;
      }
      // The result is not needed, because the loop tests the queue and gone_ again. A frame for
      // the other queue just leads to another wait against the same deadline.
      Receive();
    }
    const std::vector<uint8_t> report = std::move(queue.front());
    queue.pop_front();
    // A report longer than the buffer is cut, and its rest is dropped with the queue entry.
    const size_t moved = std::min(length, report.size());
    if (moved > 0) std::memcpy(buffer, report.data(), moved);  // an empty report has no bytes to copy
    error_ = Error::None;
    return static_cast<long>(moved);
  }

  UniqueFd fd_;
  size_t outputReportLength_ = 65;
  // Once set it stays set: sends fail at once, and reads fail as soon as their queue is empty.
  bool gone_ = false;
  bool greeted_ = false;
  // Between calls of ParseFrames this holds at most one incomplete frame.
  std::vector<uint8_t> received_;
  std::deque<std::vector<uint8_t>> inputs_;
  std::deque<std::vector<uint8_t>> features_;
};

// Numeric order of hidrawN names, so hidraw10 follows hidraw9.
long HidrawNumber(const std::string& name) {
  try {
    // Skips the six letters of "hidraw". A name with no number after them makes stol throw and
    // gives -1, which EnumerateHidraw uses to leave the entry out.
    return std::stol(name.substr(6));
  } catch (...) {
    return -1;
  }
}

}  // namespace

// ---------------------------------------------------------------- public

DescriptorInfo ParseReportDescriptor(const uint8_t* data, size_t length) {
  // Walks the items once. Global items update `globals`, and main items use that state: an
  // outermost Collection adds an entry, Feature items add up bits per report id, and the matching
  // End Collection turns the sums into a length. Page 0xFF00, usage 1, then report size 8 and
  // count 64 in a Feature item give 512 bits, so 65 bytes.
  DescriptorInfo info;
  bool havePage = false, haveUsage = false, inCollection = false;
  // Item state for the top-level collections and their feature reports.
  struct Globals {
    uint16_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
  };
  Globals globals;
  std::vector<Globals> stack;
  // The first Usage since the last main item. A flag and a value rather than
  // an optional: GCC's -Wmaybe-uninitialized misreads an optional's value here.
  bool haveFirstUsage = false;
  uint32_t firstUsage = 0;
  int depth = 0;
  // Several Feature items with one id form a single report, so their bits add up; different ids
  // are separate reports, of which the longest counts.
  std::map<uint8_t, uint64_t> featureBits;  // of the open top-level collection, by report id
  // The sums stop at the bits of a 0xFFFF-byte report (its id byte included).
  constexpr uint64_t kMaxFeatureBits = (0xFFFFull - 1) * 8;
  auto addFeatureBits = [&](uint64_t& bits, uint64_t more) {
    // Compared by subtraction because bits + more could overflow; bits never passes the cap, so
    // the difference cannot wrap.
    if (more > kMaxFeatureBits - bits) {
      bits = kMaxFeatureBits;
      info.malformed = true;
    } else {
      bits += more;
    }
  };
  auto closeTopLevel = [&] {
    if (info.collections.empty()) return;
    uint64_t longest = 0;
    for (const auto& [id, bits] : featureBits) longest = std::max(longest, bits);
    // Rounds up to whole bytes and adds the id byte, which counts even without numbered reports:
    // 12 bits give 2 + 1 = 3. At the cap this is 65534 + 1 = 65535, which just fits the 16-bit
    // field.
    const uint64_t bytes = featureBits.empty() ? 0 : (longest + 7) / 8 + 1;
    // Nested collections are not added to the list, so the last entry is the one being closed.
    info.collections.back().featureReportLength = static_cast<uint16_t>(bytes);
    featureBits.clear();
  };
  size_t pos = 0;
  while (pos < length) {
    const uint8_t prefix = data[pos];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (pos + 1 >= length) break;
      // Skips the prefix, size and tag bytes and the data. A size that leads past the end just
      // ends the loop.
      pos += 3 + data[pos + 1];
      continue;
    }
    static constexpr size_t kSizes[4] = {0, 1, 2, 4};
    const size_t size = kSizes[prefix & 0x03];
    // An item cut off by the end stops the walk; what was gathered before it is kept.
    if (pos + 1 + size > length) break;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[pos + 1 + i]) << (8 * i);
    // The low two bits only give the data size, so the mask lets one case cover every size of an
    // item: 0x05 and 0x06 are both Usage Page.
    switch (prefix & 0xFC) {
      case 0x04:  // Usage Page (global)
        globals.usagePage = static_cast<uint16_t>(value);
        if (!inCollection && !havePage) {
          info.usagePage = static_cast<uint16_t>(value);
          havePage = true;
        }
        break;
      case 0x08:  // Usage (local); a 4-byte usage carries its page in the high half
        if (!haveFirstUsage) {
          // Page in the high half, usage in the low one: page 0xFF00 with usage 1 becomes
          // 0xFF000001.
          firstUsage = size == 4 ? value : (static_cast<uint32_t>(globals.usagePage) << 16 | value);
          haveFirstUsage = true;
        }
        if (!inCollection && !haveUsage) {
          info.usage = static_cast<uint16_t>(value & 0xFFFF);
          if (size == 4) {
            info.usagePage = static_cast<uint16_t>(value >> 16);
            havePage = true;
          }
          haveUsage = true;
        }
        break;
      case 0x74:  // Report Size (global)
        globals.reportSize = value;
        break;
      case 0x94:  // Report Count (global)
        globals.reportCount = value;
        break;
      case 0x84:  // Report ID (global)
        info.numberedReports = true;
        globals.reportId = static_cast<uint8_t>(value);
        break;
      case 0xA4:  // Push
        // The limit keeps a long run of Push items from growing the stack without bound.
        if (stack.size() < 64) stack.push_back(globals);
        break;
      case 0xB4:  // Pop
        if (!stack.empty()) {
          globals = stack.back();
          stack.pop_back();
        }
        break;
      case 0xA0:  // Collection (main)
        // Not reset at End Collection, so info.usagePage and info.usage keep describing the first
        // top-level collection.
        inCollection = true;
        if (depth == 0) {
          // A collection without a Usage before it is still listed, with the current page and
          // usage 0.
          const uint32_t usage = haveFirstUsage ? firstUsage : static_cast<uint32_t>(globals.usagePage) << 16;
          info.collections.push_back({static_cast<uint16_t>(usage >> 16), static_cast<uint16_t>(usage & 0xFFFF), 0});
        }
        ++depth;
        haveFirstUsage = false;
        break;
      case 0xC0:  // End Collection (main)
        // An End Collection with nothing open is ignored, so depth cannot fall below 0.
        if (depth > 0 && --depth == 0) closeTopLevel();
        haveFirstUsage = false;
        break;
      case 0xB0:  // Feature (main)
        if (depth > 0) {
          // The product is formed in 64 bits, where two 32-bit factors cannot overflow. A new
          // report id starts at 0 bits in the map.
          addFeatureBits(featureBits[globals.reportId],
                         static_cast<uint64_t>(globals.reportSize) * globals.reportCount);
        }
        haveFirstUsage = false;
        break;
      case 0x80:  // Input (main)
      case 0x90:  // Output (main)
        haveFirstUsage = false;
        break;
      default:
        break;
    }
    pos += 1 + size;
  }
  if (depth > 0) closeTopLevel();  // a descriptor cut inside its collection
  if (info.malformed) {
    LogFailure("[HID] Malformed report descriptor: a feature report passes 65535 bytes, its length is capped");
  }
  return info;
}

std::vector<DeviceInfo> EnumerateHidraw(const fs::path& classDir, const fs::path& devDir) {
  std::vector<std::pair<long, DeviceInfo>> found;
  std::error_code ec;
  fs::directory_iterator it(classDir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("hidraw", 0) != 0 || HidrawNumber(name) < 0) continue;
    const auto uevent = ReadWholeFile(entry.path() / "device" / "uevent", 64 * 1024);
    if (!uevent) continue;
    // HID_ID=<bus>:<vendor>:<product>, each in hex.
    std::istringstream lines(std::string(uevent->begin(), uevent->end()));
    std::string line;
    std::optional<uint32_t> vendor, product;
    while (std::getline(lines, line)) {
      if (line.rfind("HID_ID=", 0) != 0) continue;
      const std::string ids = line.substr(7);
      // In "0003:00002D19:00000001" the colons are at 4 and 13, so the vendor is the eight digits
      // between them. ParseHex accepts the leading zeros and refuses a value above 0xFFFF.
      const auto first = ids.find(':');
      const auto second = first == std::string::npos ? std::string::npos : ids.find(':', first + 1);
      if (second == std::string::npos) break;
      vendor = ParseHex(ids.substr(first + 1, second - first - 1), 0xFFFF);
      product = ParseHex(ids.substr(second + 1), 0xFFFF);
      break;
    }
    if (!vendor || !product) continue;
    DeviceInfo info;
    info.path = (devDir / name).string();
    info.vendorId = static_cast<uint16_t>(*vendor);
    info.productId = static_cast<uint16_t>(*product);
    const long number = HidrawNumber(name);
    std::vector<CollectionInfo> collections;
    // The descriptor comes from sysfs, so listing a device does not need the right to open its
    // node.
    if (const auto descriptor = ReadWholeFile(entry.path() / "device" / "report_descriptor", 64 * 1024)) {
      collections = ParseReportDescriptor(descriptor->data(), descriptor->size()).collections;
    }
    // Without a readable descriptor or a collection in it, the device is still listed once, with
    // usage page and usage 0.
    if (collections.empty()) collections.emplace_back();
    for (const CollectionInfo& collection : collections) {
      DeviceInfo entryInfo = info;
      entryInfo.usagePage = collection.usagePage;
      entryInfo.usage = collection.usage;
      entryInfo.featureReportLength = collection.featureReportLength;
      found.emplace_back(number, std::move(entryInfo));
    }
  }
  // The directory gives its entries in no fixed order. The sort must be stable, because the
  // collections of one device share a number and have to stay in descriptor order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DeviceInfo> devices;
  for (auto& [number, info] : found) devices.push_back(std::move(info));
  return devices;
}

std::vector<DeviceInfo> EnumerateSimulated(const fs::path& hidDir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(hidDir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    if (entry.path().extension() == ".dev" && entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  // Gives a repeatable order, by path text and not by number: pad10.dev comes before pad2.dev.
  std::sort(files.begin(), files.end());
  std::vector<DeviceInfo> devices;
  for (const auto& file : files) {
    // Only the description is read here and no socket is touched, so a device is listed even when
    // nothing answers for it. Its ids come from the file, while an opened device reports those of
    // its greeting.
    const auto d = ReadDescription(file);
    if (!d) continue;
    std::vector<CollectionInfo> collections = d->collections;
    // "collection" lines take the place of the single usage keys; those count only when there is
    // no such line.
    if (collections.empty()) collections.push_back({d->usagePage, d->usage, d->featureReportLength});
    for (const CollectionInfo& collection : collections) {
      DeviceInfo info;
      info.path = file.string();
      info.vendorId = d->vendorId;
      info.productId = d->productId;
      info.usagePage = collection.usagePage;
      info.usage = collection.usage;
      info.featureReportLength = collection.featureReportLength;
      devices.push_back(std::move(info));
    }
  }
  return devices;
}

std::vector<DeviceInfo> Enumerate() {
  // This must be the same folder that SimDevice::Open accepts, or listed devices could not be
  // opened.
  if (IsSimulatedMachine()) return EnumerateSimulated(MachineFolder() / "hid");
  return EnumerateHidraw();
}

std::unique_ptr<Device> Device::Open(const std::string& path, Error* error) {
  // The same test as in Enumerate picks the kind of device, so a listed path reaches the class
  // that understands it.
  if (IsSimulatedMachine()) return SimDevice::Open(path, error);
  return HidrawDevice::Open(path, error);
}

}  // namespace platform::hid
