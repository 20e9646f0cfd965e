// CheckNetIsolation.exe stand-in: the system's network-isolation tool, which
// the service's start-up runs as "checknetisolation loopbackexempt -a -n=<app>"
// to let the lighting editor's store app reach the local socket. The Linux
// build provides this stand-in only for the demo and the tests, installed in
// C:\Windows\System32 of the system root, where a bare program name is found
// (docs/outside-world.md). It grants nothing: it prints the tool's answer to
// an exemption that was added, "OK.", and anything else is a usage error.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool add = argc == 4 && std::strcmp(argv[1], "loopbackexempt") == 0 && std::strcmp(argv[2], "-a") == 0 &&
                   std::strncmp(argv[3], "-n=", 3) == 0 && argv[3][3] != '\0';
  if (!add) {
    std::fprintf(stderr, "usage: CheckNetIsolation loopbackexempt -a -n=<package family name>\n");
    return 87;
  }
  std::puts("OK.");
  return 0;
}
