// Test harness for GlowBridge: a temporary install with the adapter and the
// simulated card-maker helpers in a "vga" folder, the adapter loaded by full
// path for one use as the agent loads it, and readers for what the simulated
// helpers recorded.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "glowbridge/glowbridge.h"
#include "temp_folder.h"

namespace glowbridge_test {

// What goes into the "vga" folder.
struct Install {
  bool gpuPeer = true;
  bool tabulon = true;
  bool incompleteGpuPeer = false;  // the variant without MonitorCurrentData
  bool incompleteTabulon = false;  // the variant without ReInit_TBL_DLL
  std::string adapterName = "GlowBridge_x64.dll";
  std::string parent = "install";  // folder between the temporary root and "vga"
};

class VgaFolder {
 public:
  // Writes the card fixture (the "gpu" sections of the simulated machine's
  // text form, see the simulation's card_fixture.h; the calls file is added
  // here) and points the simulated helpers at it.
  explicit VgaFolder(const std::string& fixture, const Install& install = {});
  ~VgaFolder();
  VgaFolder(const VgaFolder&) = delete;
  VgaFolder& operator=(const VgaFolder&) = delete;

  const std::string& Adapter() const { return adapter_; }
  std::string Helper(const std::string& fileName) const { return folder_ + "/" + fileName; }
  // Every call the helpers recorded, in order.
  std::vector<std::string> Calls() const;
  // The recorded calls of one function, without the function's name.
  std::vector<std::string> CallsOf(const std::string& function) const;
  void ClearCalls() const;

 private:
  vyxtest::TempFolder root_{"glowbridge-"};
  std::string folder_;
  std::string adapter_;
  std::string calls_;
};

// The adapter loaded by full path; unloaded with this object.
class LoadedAdapter {
 public:
  explicit LoadedAdapter(const std::string& path);
  ~LoadedAdapter() { Unload(); }
  LoadedAdapter(const LoadedAdapter&) = delete;
  LoadedAdapter& operator=(const LoadedAdapter&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;
  template <class F>
  F* Export(const char* name) const {
    return reinterpret_cast<F*>(Symbol(name));
  }
  void Unload();

 private:
  void* handle_ = nullptr;
};

// Binds an export under its own name with its declared type.
#define GB_EXPORT(adapter, name) (adapter).Export<decltype(name)>(#name)

// One graphics-card detection as the agent runs it: load, ask for the count,
// ask again with that many zeroed 1024-byte buffers, unload.
struct Detection {
  bool loaded = false;
  unsigned count = 0;
  std::vector<std::string> ids;
};
Detection DetectAsTheAgent(const std::string& adapterPath);

// The agent's version query: load, zeroed 1024-byte buffer, unload; "0" when
// the library or the export is missing.
std::string VersionAsTheAgent(const std::string& adapterPath);

// Whether a library is loaded in this process under that path.
bool IsLoaded(const std::string& path);

// Names of the defined symbols in a shared object's dynamic symbol table.
std::set<std::string> DynamicExports(const std::string& path);

// The 128-byte record of a recorded "Set"/"Get" call (its last field).
std::array<uint8_t, 128> RecordOf(const std::string& call);

// A record with the given fields set and every other byte 0.
struct Field {
  int offset;
  int width;  // 1 or 4
  int64_t value;
};
std::array<uint8_t, 128> RecordWith(std::initializer_list<Field> fields);

// A descriptor as fnEnumSupportDevice writes it for `card`, with ints 1 and 2
// (which must be 0 to be accepted) as given.
LedDeviceDesc Desc(int card, int int1 = 0, int int2 = 0);

// Standard error of this process while it lives goes to a file.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  // Restores standard error and returns what was written meanwhile.
  std::string Finish();

 private:
  vyxtest::TempFolder folder_{"glowbridge-stderr-"};
  int saved_ = -1;
  std::string path_;
};

}  // namespace glowbridge_test
