// Starts the helper program as the service does: StartFileCourier with this
// program's arguments. Installed beside FileCourier.exe in a staged root and
// run by its Windows path, so "beside the service" is that folder.
#include <string>
#include <vector>

#include "service/host/process_launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  StartFileCourier(arguments);
  return 0;
}
