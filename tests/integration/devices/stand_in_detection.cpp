// A stand-in for the detection library: one device counted, and as its
// answer the bytes of the file that VYX_STAND_IN_DETECTION names, one UTF-16
// unit a byte (nothing when the variable is unset).
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kAnswerUnits = 65535;
}

extern "C" __attribute__((visibility("default"))) bool OvxHalDetect(char** ids, int* count, char16_t* xmlText) {
  *count = 1;
  if (ids != nullptr) std::strcpy(ids[0], "stand-in");
  const char* path = std::getenv("VYX_STAND_IN_DETECTION");
  if (path == nullptr || xmlText == nullptr) return true;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  int at = 0;
  for (int c = std::fgetc(file); c != EOF && at < kAnswerUnits - 1; c = std::fgetc(file)) {
    xmlText[at++] = static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  xmlText[at] = u'\0';
  std::fclose(file);
  return true;
}

extern "C" __attribute__((visibility("default"))) bool GetDllVersion(char* buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "0.0.1");
  return true;
}
