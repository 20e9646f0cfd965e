// The sync status tests' entry: one root and log for the whole binary, since
// the pipe client started by a test lives as long as the process.
#include "own_root_main.h"

int main(int argc, char** argv) {
  // A lighting-service call's 20 s limit is 5 s of real time here.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-sync-");
}
