// The time scale a test program declares (vyx_test_time_scale in its
// CMakeLists.txt, as VYX_TEST_TIME_SCALE): set as VYX_TIME_SCALE before any
// other static object is made and before main, so the program's clock reads
// it from the first wait on, and the programs it starts inherit it unless a
// test hands them a scale of their own. A ctest entry that runs some of the
// program's cases at another scale names it in VYX_TEST_ENTRY_TIME_SCALE
// (tests/CMakeLists.txt, vyx_add_gtest_at_scale).
#include <cstdlib>

namespace {

struct DeclaredTimeScale {
  DeclaredTimeScale() {
    const char* entry = ::getenv("VYX_TEST_ENTRY_TIME_SCALE");
    ::setenv("VYX_TIME_SCALE", entry != nullptr && *entry != '\0' ? entry : VYX_TEST_TIME_SCALE, 1);
  }
};

__attribute__((init_priority(101))) const DeclaredTimeScale declared;

}  // namespace
