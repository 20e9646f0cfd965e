// Stand-in for the detection log until the library's own is in the tree.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "scoutline/tables.h"

class HalLog {
 public:
  static HalLog& instance();
  void open(const std::string& path);
  void close();
  void write(int level, const char* file, int line, const char* function, const char* format, ...);
  void writeWithGuid(const GUID& guid, int level, const char* file, int line, const char* function,
                     const char* format, ...);

 private:
  std::FILE* file_ = nullptr;
};
