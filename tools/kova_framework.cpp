// kova_framework.exe stand-in. The real program is the maker's device
// framework, installed with it in C:\Program Files (x86)\Kova\RampartDevice;
// after an update of the framework or the main SDK the service starts it
// unless a process of that name runs, and ends the run with 91 when it runs,
// 92 (a restart is needed) when it could not be started. The Linux build
// provides this stand-in only for the demo and the tests: it records its start
// (tools/call_log.h) in C:\ProgramData\Kova\RampartDevice\kova_framework.log of
// the system root and then stays running, as the framework does, until it gets
// SIGTERM, SIGINT or SIGHUP; it ends with 0 (docs/outside-world.md).
#include <csignal>

#include "call_log.h"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
  // Blocked before the record: a stop sent as soon as the start is seen still ends the program cleanly.
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return 1;
  if (!call_log::Record("kova_framework", "C:\\ProgramData\\Kova\\RampartDevice\\kova_framework.log", argc, argv))
    return 1;
  int received = 0;
  return sigwait(&stop, &received) == 0 ? 0 : 1;
}
