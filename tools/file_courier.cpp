// FileCourier.exe stand-in. The real program is the maker's helper that the
// service starts in the console user's session to have file work done there
// (copying device content into an app's folder, for one); it lies outside this
// system, and the Linux build provides this stand-in only for the demo and the
// tests. It does nothing but record each call (tools/call_log.h), appended to
// C:\ProgramData\Kova\FileCourier\FileCourier.log of the system root
// (docs/outside-world.md).
#include "call_log.h"

int main(int argc, char** argv) {
  return call_log::Record("FileCourier", "C:\\ProgramData\\Kova\\FileCourier\\FileCourier.log", argc, argv) ? 0 : 1;
}
