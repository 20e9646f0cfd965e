// The detection log writer.
#include "scoutline/hallog.h"

#include <sys/stat.h>

#include <cstdarg>
#include <vector>

#include "platform/clock.h"

namespace {

// The comparison in append is strict, so a file may hold exactly 1048575 bytes before it is
// restarted.
constexpr uint64_t kRestartAfterBytes = 0xFFFFF;
// Indexed by level, so the order must follow the HalLog constants: kAssert (0) gives A, kDebug (5)
// gives D.
constexpr char kLevelLetters[] = {'A', 'E', 'W', 'N', 'I', 'D'};

// The source file as the line shows it: what follows the last path separator.
const char* baseName(const char* path) {
  const char* name = path;
  // Both separators count: "src\\log/a.cpp" gives "a.cpp", and a path without any is returned
  // whole.
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The tick of the line: milliseconds since the system started, 32 bits.
uint32_t tick() { return static_cast<uint32_t>(platform::TickMs()); }

std::string localTime() {
  const auto t = platform::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures. It uses up the argument list it is given, so it works on a copy
  // and leaves args for the second pass.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty message and a formatting error both give an empty text; the caller still writes the
  // line with its head.
  if (n <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string levelLetter(int level) {
  return level >= 0 && level <= 5 ? std::string(1, kLevelLetters[level]) : std::string("?");
}

}  // namespace

LogFile::LogFile(std::string path) : path_(std::move(path)) {
  stream_ = std::fopen(path_.c_str(), "a+");
  if (stream_ == nullptr) return;
  struct stat st {};
  // Append mode keeps what earlier runs wrote, so the count starts at the present size and the
  // limit holds across runs.
  if (::fstat(fileno(stream_), &st) == 0) written_ = static_cast<uint64_t>(st.st_size);
}

LogFile::~LogFile() {
  if (stream_) std::fclose(stream_);
}

void LogFile::append(const char* text, size_t length) {
  if (stream_ == nullptr) return;
  written_ += length;
  // The new length is counted before writing, so the line that would pass the limit becomes the
  // first of the emptied file. If reopening fails, stream_ stays null and later appends do
  // nothing.
  if (written_ > kRestartAfterBytes) {
    std::fclose(stream_);
    stream_ = std::fopen(path_.c_str(), "w");
    written_ = 0;
    if (stream_ == nullptr) return;
  }
  std::fwrite(text, 1, length, stream_);
  // Flushed after each append, so lines already written are not lost in the stdio buffer if the
  // process dies.
  std::fflush(stream_);
}

HalLog& HalLog::instance() {
  static HalLog log;
  return log;
}

void HalLog::open(const std::string& path) {
  // Replaces any earlier LogFile, whose destructor closes its stream. A failed fopen still leaves
  // an object here, which is why hasFile also asks isOpen.
  file_ = std::make_unique<LogFile>(path);
}

void HalLog::close() { file_.reset(); }

void HalLog::emit(std::string line) {
  // A line of 1500 characters is cut to 1023 and given a new line break, 1024 in all, so the next
  // line still starts on its own.
  if (line.size() > kHalLogLineLimit) {
    line.resize(kHalLogLineLimit - 1);
    line.push_back('\n');
  }
  if (file_) file_->append(line.data(), line.size());
  // The debugger output of Windows has no reader here: lines reach the file only.
}

namespace {

// What every line starts with: local time, tick, source file and line, function.
std::string lineHead(const char* sourceFile, int sourceLine, const char* function) {
  char tickText[32];
  std::snprintf(tickText, sizeof tickText, " %lu | ", static_cast<unsigned long>(tick()));
  return localTime() + tickText + baseName(sourceFile) + ":" + std::to_string(sourceLine) + " " + function;
}

}  // namespace

void HalLog::write(int level, const char* sourceFile, int sourceLine, const char* function, const char* format, ...) {
  // Tested before formatting, so a suppressed line costs nothing more.
  if (level > threshold) return;
  va_list args;
  va_start(args, format);
  const std::string message = vformat(format, args);
  va_end(args);
  emit(lineHead(sourceFile, sourceLine, function) + " " + levelLetter(level) + " : " + message + "\n");
}

void HalLog::writeWithGuid(const Guid& g, int level, const char* sourceFile, int sourceLine, const char* function,
                           const char* format, ...) {
  if (level > threshold) return;
  va_list args;
  va_start(args, format);
  const std::string message = vformat(format, args);
  va_end(args);
  char guid[64];
  std::snprintf(guid, sizeof guid, "(%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X)",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  emit(lineHead(sourceFile, sourceLine, function) + " " + guid + " " + levelLetter(level) + ": " + message + "\n");
}

void HalLog::stepBegin(const char* label, const char* sourceFile, int sourceLine, const char* function) {
  write(kDebug, sourceFile, sourceLine, function, "::::::::before execute %s...", label);
  // Taken after the opening line is written, so the time spent logging it is not counted. There is
  // one startTick, so steps cannot nest: a second begin replaces the first.
  startTick = tick();
  if (startTick == 0) startTick = 1;  // 0 means "no step"
}

void HalLog::stepEnd(const char* label, const char* sourceFile, int sourceLine, const char* function) {
  // An end without a begin writes nothing.
  if (startTick == 0) return;
  endTick = tick();
  // Unsigned subtraction survives the wrap of the 32-bit tick: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  write(kDebug, sourceFile, sourceLine, function, "::::::::%s spend time : %lu....", label,
        static_cast<unsigned long>(endTick - startTick));
  startTick = 0;
}
