// demo_peers: the local stand-ins that a desktop or notebook of the maker has
// beside the agent, in one process under VYX_ROOT: the control centre on its
// named pipe (control_centre_pipe.h) and the lighting service's COM server
// (fake_lighting_service.h). Runs until SIGTERM or SIGINT, then writes what
// the agent sent to the control centre and asked the lighting service.
//
// Usage: demo_peers --ready FILE [--log FILE] [--capabilities XML] [--status XML]
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "control_centre_pipe.h"
#include "fake_lighting_service.h"

int main(int argc, char** argv) {
  std::string ready, log;
  std::string capabilities = "<root></root>";
  std::string status = "<root></root>";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--ready") ready = argv[i + 1];
    else if (flag == "--log") log = argv[i + 1];
    else if (flag == "--capabilities") capabilities = argv[i + 1];
    else if (flag == "--status") status = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: demo_peers --ready FILE [--log FILE] [--capabilities XML] [--status XML]\n");
      return 64;
    }
  }
  if (ready.empty()) {
    std::fprintf(stderr, "demo_peers: --ready is required\n");
    return 64;
  }

  // The signals are taken by sigwait below, in every thread started after this.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  peers::ControlCentrePipe pipe;
  if (!pipe.Start()) {
    std::fprintf(stderr, "demo_peers: the control centre's pipe cannot listen at %s\n", pipe.Path().c_str());
    return 1;
  }
  peers::FakeLightingService lighting;
  lighting.SetCapabilities(capabilities);
  lighting.SetStatus(status);
  if (!lighting.Start()) {
    std::fprintf(stderr, "demo_peers: the lighting service cannot listen at %s\n",
                 peers::FakeLightingService::SocketPath().c_str());
    return 1;
  }
  std::ofstream(ready) << "ready\n";

  int signal = 0;
  sigwait(&stop, &signal);

  lighting.Stop();
  pipe.Stop();
  if (!log.empty()) {
    std::ofstream out(log, std::ios::app);
    for (const peers::PipeFrame& frame : pipe.Frames()) {
      out << "pipe command=" << int(frame.command) << " type=" << int(frame.payloadType)
          << " bytes=" << frame.payload.size() << "\n";
    }
    for (const peers::LightingCall& call : lighting.Calls()) {
      out << "lighting slot=" << call.slot << (call.answered ? " answered" : " unanswered") << "\n";
    }
    out << "pipe connections=" << pipe.Connections() << "\n";
  }
  return 0;
}
