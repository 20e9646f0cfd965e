// The lighting client tests' entry (the program's time scale is declared in
// its CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
