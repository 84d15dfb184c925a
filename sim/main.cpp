// tavosim: serves a simulated device on a pseudo-terminal until stopped.
//
//   tavosim --device NAME [--link PATH | --publish] [--fault SPEC] [--pace] [--KEY VALUE ...]
//
// --publish makes the link in the folder the updater's port list looks in
// ($XDG_RUNTIME_DIR/tavosim, or /tmp/tavosim-UID without it), named after the device ("gcd",
// then "gcd-2" while that name is taken), so the simulated port shows up in the list.
// The first line of output is the port path to give the updater. Options the simulator does
// not know itself (--version 2.05, --state FILE, ...) go to the device model, which refuses the
// ones it does not know either (exit status 2, before anything is served).
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "sim/pty_server.h"

namespace {

// "--key value" and "--key=value" pairs left over by the parser become model options; a
// "--flag" without a value becomes "1".
bool CollectModelOptions(const std::vector<std::string>& rest, sim::ModelOptions& options,
                         std::string& error) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg.rfind("--", 0) != 0 || arg.size() < 3) {
      error = "unexpected argument \"" + arg + "\"";
      return false;
    }
    std::string key = arg.substr(2);
    size_t eq = key.find('=');
    if (eq != std::string::npos) {
      options[key.substr(0, eq)] = key.substr(eq + 1);
    } else if (i + 1 < rest.size() && rest[i + 1].rfind("--", 0) != 0) {
      options[key] = rest[++i];
    } else {
      options[key] = "1";
    }
  }
  return true;
}

std::string PublishFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/tavosim";
  return "/tmp/tavosim-" + std::to_string(getuid());
}

// The first free link name for `device`: a link whose port has gone counts as free.
std::string PublishPath(const std::string& device) {
  namespace fs = std::filesystem;
  fs::path folder = PublishFolder();
  for (int n = 1;; ++n) {
    fs::path link = folder / (n == 1 ? device : device + "-" + std::to_string(n));
    std::error_code ec;
    if (!fs::is_symlink(link, ec) || !fs::exists(link, ec)) return link.string();
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tavosim: simulated instruments, bootloaders, comm devices and sensors on a "
      "pseudo-terminal"};
  std::string device;
  std::vector<std::string> faults;
  sim::ServerOptions serverOptions;
  bool list = false;
  bool publish = false;
  app.add_option("--device,-d", device, "device model to serve (see --list)");
  app.add_option("--link", serverOptions.linkPath,
                 "also reach the port through this symlink (an existing file that is not a "
                 "symlink is refused)");
  app.add_option("--fault", faults,
                 "faults: silent, echo, delay=MS, after=N, drop=N, corrupt=N (comma-separated)");
  app.add_flag("--publish", publish,
               "link the port into the folder the updater's port list shows, named after the "
               "device");
  app.add_flag("--pace", serverOptions.pace, "deliver bytes at the host's line rate");
  app.add_flag("--list", list, "list the device models and exit");
  app.allow_extras();
  CLI11_PARSE(app, argc, argv);

  if (list) {
    for (const auto& entry : sim::ListModels()) {
      std::printf("%-12s %s\n", entry.name.c_str(), entry.description.c_str());
    }
    return 0;
  }
  if (device.empty()) {
    std::cerr << "tavosim: --device is required (see --list)\n";
    return 2;
  }
  std::string error;
  for (const auto& spec : faults) {
    if (!sim::ParseFaults(spec, serverOptions.faults, error)) {
      std::cerr << "tavosim: " << error << "\n";
      return 2;
    }
  }
  if (publish && serverOptions.linkPath.empty()) serverOptions.linkPath = PublishPath(device);
  sim::ModelOptions modelOptions;
  if (!CollectModelOptions(app.remaining(), modelOptions, error)) {
    std::cerr << "tavosim: " << error << "\n";
    return 2;
  }
  if (!sim::CheckModelOptions(device, modelOptions, error)) {
    std::cerr << "tavosim: " << error << "\n";
    return 2;
  }
  auto model = sim::MakeModel(device, modelOptions);
  if (!model) {
    std::cerr << "tavosim: unknown device \"" << device << "\" (see --list)\n";
    return 2;
  }

  // Block the stop signals before the server thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::PtyServer server(std::move(model), serverOptions);
  if (!server.Start(&error)) {
    std::cerr << "tavosim: " << error << "\n";
    return 1;
  }
  std::printf("%s\n", server.PortPath().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}
