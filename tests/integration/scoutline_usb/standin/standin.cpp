/*
 * Defines two tables from component names to GUIDs and a text log shared by the whole process.
 * open() chooses the file for later writes, and without an open file they are dropped. Each line
 * is flushed as it is written.
 */
#include <cstdarg>

#include "scoutline/hal_log.h"

// A map iterates by name, so EneTech comes before PatriotViper whatever the order here.
const std::map<std::string, GUID> ThirdPartyDramSolutions = {
    {"CorsairVengeance", {0x099B9EEB, 0x5BBA, 0x435C, {0xA8, 0x9E, 0x21, 0x2F, 0xEE, 0xEF, 0xA3, 0x94}}},
    {"EneTech", {0x05B8E7A3, 0x7D5D, 0x41DE, {0xB6, 0xCC, 0x5E, 0x62, 0x05, 0x83, 0x7F, 0xB7}}},
    {"GALAXGAMER", {0xF841BECB, 0x3BDA, 0x4AB1, {0x9F, 0x2E, 0xD6, 0x67, 0xFF, 0xC0, 0x6E, 0xBA}}},
    {"KingstonHyperX", {0xD152D981, 0xD7D7, 0x4794, {0x96, 0x02, 0x73, 0xCF, 0xC8, 0x0D, 0x64, 0x78}}},
    {"PatriotViper", {0x4DEC904B, 0x9381, 0x4E53, {0x9E, 0x1F, 0x7F, 0x81, 0x68, 0xA7, 0x15, 0xF3}}},
};
const std::map<std::string, GUID> M2Solutions = {
    {"M.2 SSD", {0xDF392B70, 0xBBFC, 0x4A99, {0xA2, 0x69, 0xC0, 0xB5, 0x6C, 0xDA, 0x77, 0x57}}},
};

HalLog& HalLog::instance() {
  static HalLog log;
  return log;
}
// Closes an earlier file first. Mode a+ appends to existing content.
void HalLog::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "a+");
}
// Clearing the pointer makes a repeated close() do nothing.
void HalLog::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}
// Messages are cut at 1,023 characters.
void HalLog::write(int, const char*, int, const char* function, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (file_) std::fprintf(file_, "%s : %s\n", function, message), std::fflush(file_);
}
// Data3 prints in lower case: M.2 SSD starts DF392B70-BBFC-4a99.
void HalLog::writeWithGuid(const GUID& g, int, const char*, int, const char* function, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (file_)
    std::fprintf(file_, "%s (%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X) D: %s\n", function, g.Data1, g.Data2,
                 g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                 g.Data4[7], message),
        std::fflush(file_);
}
