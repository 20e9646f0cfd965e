// SMBIOS access and board identity. The structure table comes from the
// operating system's firmware-table call when it exists, otherwise from a scan
// of physical memory through the driver; both sit behind gs::DmiHelp. Every
// walk is bounded by the table: a broken table ends the walk, it is never
// read past its end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class DmiHelp {
 public:
  using MapFunction = void* (*)(uint64_t, uint32_t);
  using UnmapFunction = void (*)(void*, uint32_t);

  virtual ~DmiHelp() = default;
  // The first structure and the table's length in bytes, or null.
  virtual const uint8_t* getTable(uint32_t& tableLength) = 0;
  // Gives back what getTable took.
  virtual void release() = 0;

 protected:
  MapFunction map = nullptr;
  UnmapFunction unmap = nullptr;
  const uint8_t* table = nullptr;
  const uint8_t* cursor = nullptr;
  uint32_t length = 0;
};

class DmiHelpByAPI : public DmiHelp {
 public:
  ~DmiHelpByAPI() override { release(); }
  const uint8_t* getTable(uint32_t& tableLength) override;
  void release() override;

 private:
  std::vector<uint8_t> buffer;
};

class DmiHelpByScanMem : public DmiHelp {
 public:
  DmiHelpByScanMem();
  ~DmiHelpByScanMem() override { release(); }
  const uint8_t* getTable(uint32_t& tableLength) override;
  void release() override;

 private:
  uint8_t* entryPoint = nullptr;  // the mapped 0xF0000 area
  uint8_t* tableMapping = nullptr;
  uint32_t tableMappingLength = 0;
};

// The object a user of the table builds: by the firmware-table call when the
// operating system has it, else by scanning memory (the driver is bound first).
std::unique_ptr<DmiHelp> makeDmiHelp();

}  // namespace gs

// One structure of the table, as the bounded walk hands it out.
struct SmbiosStructure {
  uint8_t type = 0;
  uint8_t length = 0;             // the formatted length (within the table)
  const uint8_t* data = nullptr;  // the formatted area
  std::vector<std::string_view> strings;  // the terminated strings of its set

  // Byte of the formatted area, 0 when the structure is too short for it.
  uint8_t byteAt(size_t offset) const { return offset < length ? data[offset] : 0; }
  // The string named by a 1-based index; empty for 0 or a missing string.
  std::string stringAt(uint8_t index) const;
};

// Walks the structures from the start of the table until type 127, the end
// of the table, or a structure that does not fit in it.
class SmbiosWalker {
 public:
  SmbiosWalker(const uint8_t* table, size_t length) : cursor_(table), end_(table ? table + length : nullptr) {}
  bool next(SmbiosStructure& out);

 private:
  const uint8_t* cursor_;
  const uint8_t* end_;
};

bool IsKovaModel();
bool checkBoardMaker();
std::string getModelName();

// The same checks over a given table (the structure table without header).
bool boardMakerInTable(const uint8_t* table, size_t length);
std::string modelNameInTable(const uint8_t* table, size_t length);
