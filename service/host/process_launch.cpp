// The console-session launch of the helper program.
#include "service/host/process_launch.h"

#include "platform/console_session.h"
#include "platform/text.h"
#include "service/host/files.h"

void StartFileCourier(const std::vector<std::string>& arguments) {
  RunAsConsoleUser(GetPathBesideService("FileCourier.exe"), arguments);
}

void RunAsConsoleUser(const std::string& programPath, const std::vector<std::string>& arguments) {
  try {
    platform::console::LaunchInConsoleSession(Utf8ToWide(programPath), arguments);
  } catch (...) {
    // As documented: a launch that cannot be made is not reported.
  }
}
