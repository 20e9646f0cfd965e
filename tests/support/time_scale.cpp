// The time scale a test program declares (vyx_test_time_scale in its
// CMakeLists.txt, as VYX_TEST_TIME_SCALE): set as VYX_TIME_SCALE before any
// other static object is made and before main, so the program's clock reads
// it from the first wait on, and the programs it starts inherit it unless a
// test hands them a scale of their own.
#include <cstdlib>

namespace {

struct DeclaredTimeScale {
  DeclaredTimeScale() { ::setenv("VYX_TIME_SCALE", VYX_TEST_TIME_SCALE, 1); }
};

__attribute__((init_priority(101))) const DeclaredTimeScale declared;

}  // namespace
