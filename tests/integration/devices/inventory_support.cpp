/*
 * Gives the inventory tests their surroundings: child processes that play devices, a shell runner,
 * and files put where the agent expects them. Run merges stderr into the captured text, and
 * ImportSettings goes through it without looking at the result.
 */
#include "inventory_support.h"

#include <sys/wait.h>

#include <utility>

namespace inventory_test {

namespace fs = std::filesystem;

Responder::Responder(const std::string& script, const fs::path& machine, const std::string& name,
                     const std::string& scenario, const fs::path& log) {
  std::vector<std::string> args = {"python3", std::string(PEERS_DIR) + "/" + script, "--machine", machine.string(),
                                   "--name", name, "--scenario", scenario};
  if (!log.empty()) args.insert(args.end(), {"--log", log.string()});
  // The wait is skipped when the start fails, so plugged_ is true only once the process runs and
  // its .dev entry is ready.
  plugged_ = process_.Start(std::move(args)) && process_.WaitReady(machine / "hid" / (name + ".dev"));
}

int Run(const std::string& command, std::string* output) {
  std::string text;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal gives -1, the same answer as a pipe that could not be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ImportSettings() { Run(std::string(VYX_BIN_DIR) + "/vyxreg import '" + SETTINGS_REG + "'"); }

void InstallLibraries(const fs::path& root) {
  const fs::path app = root / "drive_c/Program Files (x86)/Kova/Vyx Pulse Agent";
  // Creating vga also creates its parents; copy_file makes no folders itself.
  fs::create_directories(app / "vga");
  fs::copy_file(SCOUTLINE_PATH, app / "Scoutline.dll", fs::copy_options::overwrite_existing);
  fs::copy_file(GLOWBRIDGE_DLL, app / "vga/GlowBridge_x64.dll", fs::copy_options::overwrite_existing);
  for (const char* helper : {"GpuPeer_x64.dll", "Tabulon_x64.dll"}) {
    fs::copy_file(fs::path(CARD_SIM_DIR) / helper, app / "vga" / helper, fs::copy_options::overwrite_existing);
  }
}

std::string Golden(const std::string& name) { return sim::ReadText(fs::path(GOLDEN_DIR) / name); }

}  // namespace inventory_test
