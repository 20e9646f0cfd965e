// The simulated SMBus: wire steps, the protocols built from them, and the
// assembly of a bus from the machine's device sections.
#include "smbus_bus.h"

#include <cstdio>
#include <fstream>

namespace sim {

namespace {

// Host kinds and the keys that name the buses they drive.
struct HostBus {
  const char* kind;
  // Key in the host's section whose value names the bus.
  const char* key;
  // Bus name used when that key gives an empty value.
  const char* fallback;
};
// A kind has one row per bus it drives, so imc-smbus appears twice, and code looking for a bus has
// to go through all rows.
constexpr HostBus kHostBuses[] = {
    {"intel-smbus", "bus", "smbus"},
    {"amd-smbus", "bus", "smbus"},
    {"imc-smbus", "channel0", "imc0"},
    {"imc-smbus", "channel1", "imc1"},
    {"superio", "bus", "smbus"},
};

}  // namespace

std::string SmbusBusName(const Section& section, const char* key, const char* fallback) {
  const std::string name = section.Get(key);
  return name.empty() ? fallback : name;
}

bool IsSmbusHostKind(std::string_view kind) {
  for (const auto& h : kHostBuses)
    if (kind == h.kind) return true;
  return false;
}

// Addresses are stored in 8-bit form with the direction bit clear: 0xA0 is accepted, 0xA1 is
// refused. On refusal `error` is set and the device already at the address stays.
bool SmbusBus::Attach(uint8_t address, std::shared_ptr<SmbusDevice> device, std::string& error) {
  if (address & 1) {
    error = "a bus address has bit 0 clear (8-bit form)";
    return false;
  }
  if (devices_.count(address)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "address 0x%02X is taken on bus '%s'", address, name_.c_str());
    error = buf;
    return false;
  }
  devices_[address] = std::move(device);
  return true;
}

// Masks the direction bit, so 0xA0 and 0xA1 find the same device; null when nobody is there.
std::shared_ptr<SmbusDevice> SmbusBus::Find(uint8_t address) const {
  auto it = devices_.find(static_cast<uint8_t>(address & 0xFE));
  return it == devices_.end() ? nullptr : it->second;
}

// The format must take exactly one unsigned value and stay short, since anything beyond 15
// characters is cut off.
void SmbusBus::Note(const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  if (!line_.empty()) line_ += ' ';
  line_ += buf;
}

// Also serves as the repeated start, as it does not require a Stop first. After a NACK current_ is
// null, so later writes are refused and reads give 0xFF until the next Start.
bool SmbusBus::Start(uint8_t addressByte) {
  inTransaction_ = true;
  if (!line_.empty()) line_ += ' ';
  line_ += 'S';
  current_ = Find(addressByte);
  const bool ack = current_ && current_->Start(addressByte & 1);
  Note(ack ? "%02X+" : "%02X-", addressByte);
  if (!ack) current_ = nullptr;
  return ack;
}

bool SmbusBus::Write(uint8_t byte) {
  const bool ack = current_ && current_->Write(byte);
  Note(ack ? "w%02X+" : "w%02X-", byte);
  return ack;
}

// `ack` is the host's answer to the byte: true asks for another, false marks the last one.
uint8_t SmbusBus::Read(bool ack) {
  // Nobody driving the bus: the pull-ups give all ones.
  const uint8_t byte = current_ ? current_->Read(ack) : 0xFF;
  Note(ack ? "r%02X+" : "r%02X-", byte);
  return byte;
}

void SmbusBus::Stop() {
  // Lets the protocols below call Stop on every path without adding an empty transaction.
  if (!inTransaction_) return;
  // Every device that took part in the transaction sees the stop.
  if (current_) current_->Stop();
  current_ = nullptr;
  inTransaction_ = false;
  line_ += " P";
  // A ReadByteData of command 0x10 at 0xA0 that returns 0x5A is recorded as "S A0+ w10+ S A1+ r5A-
  // P".
  transactions_.push_back(line_);
  if (!traceFile_.empty()) std::ofstream(traceFile_, std::ios::app) << line_ << '\n';
  line_.clear();
}

bool SmbusBus::Quick(uint8_t address, bool read) {
  const bool ack = Start(static_cast<uint8_t>((address & 0xFE) | (read ? 1 : 0)));
  Stop();
  return ack;
}

bool SmbusBus::SendByte(uint8_t address, uint8_t value) {
  // The && chain ends at the first NACK, so no further bytes go out, while Stop still follows. The
  // other write protocols work the same way.
  const bool ok = Start(address & 0xFE) && Write(value);
  Stop();
  return ok;
}

bool SmbusBus::ReceiveByte(uint8_t address, uint8_t& value) {
  if (!Start(static_cast<uint8_t>(address | 1))) {
    Stop();
    return false;
  }
  value = Read(false);
  Stop();
  return true;
}

bool SmbusBus::WriteByteData(uint8_t address, uint8_t command, uint8_t value) {
  const bool ok = Start(address & 0xFE) && Write(command) && Write(value);
  Stop();
  return ok;
}

bool SmbusBus::ReadByteData(uint8_t address, uint8_t command, uint8_t& value) {
  // The command is written first, then a second Start with bit 0 set turns the direction round
  // without a Stop in between. If any step is refused, `value` is left untouched.
  if (!(Start(address & 0xFE) && Write(command) && Start(static_cast<uint8_t>(address | 1)))) {
    Stop();
    return false;
  }
  value = Read(false);
  Stop();
  return true;
}

bool SmbusBus::WriteWordData(uint8_t address, uint8_t command, uint8_t first, uint8_t second) {
  const bool ok = Start(address & 0xFE) && Write(command) && Write(first) && Write(second);
  Stop();
  return ok;
}

bool SmbusBus::ReadWordData(uint8_t address, uint8_t command, uint8_t& first, uint8_t& second) {
  if (!(Start(address & 0xFE) && Write(command) && Start(static_cast<uint8_t>(address | 1)))) {
    Stop();
    return false;
  }
  // The bytes are returned in wire order; which one is the low half is left to the caller.
  first = Read(true);
  second = Read(false);
  Stop();
  return true;
}

bool SmbusBus::BlockWrite(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) {
  bool ok = Start(address & 0xFE) && Write(command) && Write(static_cast<uint8_t>(bytes.size()));
  // An empty vector still sends a count byte of 0.
  for (size_t i = 0; ok && i < bytes.size(); ++i) ok = Write(bytes[i]);
  Stop();
  return ok;
}

bool SmbusBus::BlockRead(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!(Start(address & 0xFE) && Write(command) && Start(static_cast<uint8_t>(address | 1)))) {
    Stop();
    return false;
  }
  uint8_t count = Read(true);
  // An SMBus block carries at most 32 bytes, so a larger count from the device is cut to that.
  if (count > 32) count = 32;
  if (count == 0) {
    // The count byte was the last one: the host ends the transfer.
    Stop();
    return true;
  }
  // Every byte but the last is acknowledged: a count of 3 reads with true, true, false.
  for (uint8_t i = 0; i < count; ++i) bytes.push_back(Read(i + 1 < count));
  Stop();
  return true;
}

std::shared_ptr<SmbusBus> BuildSmbusBus(Machine& machine, const Section& host, const std::string& name) {
  auto bus = std::make_shared<SmbusBus>(name);
  // The trace must stay in the machine folder. A bad name is reported but the bus is still built,
  // so mistakes in its devices are reported too.
  if (auto trace = host.Find("trace"); trace && !trace->empty()) {
    if (trace->find('/') != std::string::npos || *trace == "..")
      machine.errors.push_back("machine.txt:" + std::to_string(host.line) + ": trace is a file name in the machine folder");
    else
      bus->SetTraceFile(machine.Folder() / *trace);
  }
  for (const auto& s : machine.Text().sections) {
    const SmbusDeviceKind* kind = nullptr;
    for (const auto& k : SmbusDeviceKinds())
      if (s.kind == k.kind) kind = &k;
    // Skips sections that are not bus devices and devices that belong to another bus.
    if (kind == nullptr || SmbusBusName(s) != name) continue;
    std::string error;
    if (!kind->create(machine, *bus, s, error))
      machine.errors.push_back("machine.txt:" + std::to_string(s.line) + ": " + s.kind + ": " + error);
  }
  return bus;
}

// Looks for a host section that drives the device's bus. A device on imc1 passes when an imc-smbus
// section exists whose channel1 is unset, because the fallback name then matches.
bool CheckSmbusDevice(Machine& machine, const Section& section, std::string& error) {
  const std::string name = SmbusBusName(section);
  for (const auto& s : machine.Text().sections)
    for (const auto& h : kHostBuses)
      if (s.kind == h.kind && SmbusBusName(s, h.key, h.fallback) == name) return true;
  error = "no host drives bus '" + name + "'";
  return false;
}

}  // namespace sim
