// The simulated port and memory driver interface library (built as KvIO3.dll).
// It serves the simulated machine of <root>/machine/: KVIO_Open builds it,
// port accesses reach its port devices (PCI configuration mechanism 1
// included), and mappings of physical memory are copies of its address space.
//
// A mapping stays a live view: at every driver call, bytes the caller changed
// in a mapping are written to the machine, and every mapping is refreshed from
// it. So a model sees a store through a mapping at the caller's next driver
// call (for instance the 0xED delay between polls), and the caller sees the
// model's answer after it. Mappings are anonymous memory of their own and stay
// valid until unmapped, even after the library is unloaded.
#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "kvio.h"
#include "machine.h"
#include "platform/paths.h"

namespace {

struct Mapping {
  uint8_t* linear;
  uint64_t physical;
  size_t length;
  size_t reserved;                // mmap length
  std::vector<uint8_t> shadow;    // what the caller was last shown
};

struct Driver {
  std::mutex lock;
  std::unique_ptr<sim::Machine> machine;
  std::vector<Mapping> mappings;
  std::unique_ptr<std::ofstream> trace;
};

Driver& State() {
  static Driver driver;
  return driver;
}

void Trace(Driver& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(Driver& d, const char* format, ...) {
  if (!d.trace) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *d.trace << line << '\n';
  d.trace->flush();
}

// Hands the caller's stores to the machine and refreshes every mapping.
void Sync(Driver& d) {
  if (!d.machine) return;
  for (auto& m : d.mappings) {
    for (size_t i = 0; i < m.length;) {
      if (m.linear[i] == m.shadow[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < m.length && m.linear[j] != m.shadow[j]) ++j;
      d.machine->WritePhysical(m.physical + i, m.linear + i, j - i);
      i = j;
    }
  }
  for (auto& m : d.mappings) {
    d.machine->ReadPhysical(m.physical, m.shadow.data(), m.length);
    std::memcpy(m.linear, m.shadow.data(), m.length);
  }
}

void* Map(Driver& d, uint64_t physical, uint32_t length, const char* how) {
  Sync(d);
  if (!d.machine || length == 0 || physical + length < physical) {
    Trace(d, "%s 0x%llX 0x%X -> none", how, static_cast<unsigned long long>(physical), length);
    return nullptr;
  }
  const size_t reserved = (static_cast<size_t>(length) + 4095) & ~size_t{4095};
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  Mapping m{static_cast<uint8_t*>(p), physical, length, reserved, std::vector<uint8_t>(length)};
  d.machine->ReadPhysical(physical, m.shadow.data(), length);
  std::memcpy(m.linear, m.shadow.data(), length);
  d.mappings.push_back(std::move(m));
  Trace(d, "%s 0x%llX 0x%X", how, static_cast<unsigned long long>(physical), length);
  return p;
}

void Unmap(Driver& d, void* linear, const char* how) {
  Sync(d);
  for (auto it = d.mappings.begin(); it != d.mappings.end(); ++it) {
    if (it->linear != linear) continue;
    Trace(d, "%s 0x%llX 0x%zX", how, static_cast<unsigned long long>(it->physical), it->length);
    ::munmap(it->linear, it->reserved);
    d.mappings.erase(it);
    return;
  }
  Trace(d, "%s unknown pointer", how);
}

}  // namespace

int KVIO_Open(int) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  if (d.machine) return 1;
  auto machine = sim::LoadMachine(platform::MachineFolder());
  if (!machine) return 0;
  for (const auto& e : machine->errors) std::fprintf(stderr, "simulated machine: %s\n", e.c_str());
  const sim::Section* driver = machine->Text().Find("driver");
  if (driver) {
    const std::string trace = driver->Get("trace");
    if (!trace.empty() && trace.find('/') == std::string::npos && trace != "..")
      d.trace = std::make_unique<std::ofstream>(machine->Folder() / trace, std::ios::app);
  }
  Trace(d, "open");
  if (driver && sim::Lower(driver->Get("open")) == "fail") {
    Trace(d, "open refused");
    d.trace.reset();
    return 0;
  }
  d.machine = std::move(machine);
  return 1;
}

void KVIO_Close() {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  Sync(d);
  Trace(d, "close");
  d.machine.reset();
  d.trace.reset();
}

namespace {

// One port read or write of `size` bytes, traced; a read without a machine
// floats high, a write without one is refused.
uint32_t PortRead(uint16_t port, int size) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  Sync(d);
  const uint32_t floating = size == 1 ? 0xFFu : 0xFFFFFFFFu;
  const uint32_t v = d.machine ? d.machine->PortIn(port, size) & floating : floating;
  if (size == 1) Trace(d, "inb 0x%04X -> 0x%02X", port, v);
  else Trace(d, "ind 0x%04X -> 0x%08X", port, v);
  return v;
}

bool PortWrite(uint16_t port, int size, uint32_t value) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  Sync(d);
  const bool done = d.machine && d.machine->PortOut(port, size, value);
  if (size == 1) Trace(d, "outb 0x%04X 0x%02X%s", port, value, done ? "" : " refused");
  else Trace(d, "outd 0x%04X 0x%08X", port, value);
  return done;
}

}  // namespace

uint8_t KVIO_InPortB(uint16_t port) { return static_cast<uint8_t>(PortRead(port, 1)); }
int KVIO_OutPortB(uint16_t port, uint8_t value) { return PortWrite(port, 1, value) ? 1 : 0; }
uint32_t KVIO_InPortD(uint16_t port) { return PortRead(port, 4); }
void KVIO_OutPortD(uint16_t port, uint32_t value) { PortWrite(port, 4, value); }

void* MapPhysToLin(uint64_t physical, uint32_t length, void** handle, void** section) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  void* p = Map(d, physical, length, "mapphys");
  if (handle) *handle = p;
  if (section) *section = p;
  return p;
}

void UnmapPhysicalMemory(void*, void* linear, void*) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  Unmap(d, linear, "unmapphys");
}

void* KVIO_MapMem(uint64_t physical, uint32_t length) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  return Map(d, physical, length, "mapmem");
}

void KVIO_UnmapMem(void* linear, uint32_t) {
  auto& d = State();
  std::lock_guard<std::mutex> guard(d.lock);
  Unmap(d, linear, "unmapmem");
}

// Model-specific registers are not simulated.
int KVIO_ReadMSR(uint32_t, uint64_t* value) {
  if (value) *value = 0;
  return 0;
}

int KVIO_WriteMSR(uint32_t, uint64_t) { return 0; }
