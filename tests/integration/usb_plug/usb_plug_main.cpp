// The USB plug tests' entry: one root and log for the whole binary, since
// the pipe client started by a test lives as long as the process.
#include "own_root_main.h"

int main(int argc, char** argv) {
  // A second of the flows is 20 ms here: the 120 s rescan wait takes 2.4 s.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-usbplug-");
}
