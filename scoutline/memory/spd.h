// Memory modules by their SPD EEPROMs: gs::DramSpd is one module position
// reached through an SMBus host, with its memory type and SPD size read once;
// enumerateDramSpd finds the modules of the machine. Every bus step holds the
// named mutex "Global\Access_SMBUS.HTP.Method", which other makers' tools use
// for the same purpose; a step that cannot have it within 1000 ms does not
// touch the bus, and the byte it would have read counts as unread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/named_lock.h"
#include "scoutline/smbus/smbus.h"

namespace gs {

class DramSpd {
 public:
  DramSpd(std::shared_ptr<DramSmbus> host, uint64_t slot) : smbus(std::move(host)), index(slot) {}
  virtual ~DramSpd() = default;
  DramSpd(const DramSpd&) = default;
  DramSpd& operator=(const DramSpd&) = default;

  // The module's SPD address: 0xA0 + 2 * the host's select bits for the slot.
  uint8_t spdAddress() const { return static_cast<uint8_t>(0xA0 + 2 * smbus->dimmSelect(index)); }
  // Runs `steps` on the bus while holding the SMBus mutex; false (and nothing
  // run) when the mutex could not be had within 1000 ms.
  bool underSmbusMutex(const std::function<void(DramSmbus&)>& steps) const;

  std::shared_ptr<DramSmbus> smbus;
  uint64_t index = 0;
  uint64_t spdSize = 0;
  uint8_t memoryType = 0;
  // Shared by the copies of the module; closed with the last of them.
  std::shared_ptr<platform::NamedLock> mutex;
};

}  // namespace gs

constexpr const wchar_t* kSpdMutexName = L"Global\\Access_SMBUS.HTP.Method";
constexpr uint32_t kSpdMutexWaitMs = 1000;

// Fills mutex, memoryType and spdSize of a module whose smbus and index are set.
void readSpdHeader(gs::DramSpd& module);
// Empties the list and appends every slot (0 to 15) whose module has a kept
// memory type (DDR, DDR2, DDR3, DDR4), in slot order; true when one was found.
bool enumerateDramSpd(std::vector<gs::DramSpd>& modules);
