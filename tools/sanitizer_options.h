// Included once by each command-line tool that scripts start by the hundred
// (test installers register every version through vyxreg). In the sanitized
// build such a tool skips the leak scan at exit, which costs more than the rest
// of its run; the registry and service-manager code it calls is leak-checked
// where the service and the platform tests run it. ASAN_OPTIONS still wins.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
