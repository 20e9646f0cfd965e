// The lighting client tests' entry: every wait of the agent runs ten times
// faster, so the 20 s limit of a lighting-service call is 2 s of real time.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("VYX_TIME_SCALE", "0.1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
