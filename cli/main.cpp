// tavobsl: the updater's command line. Subcommands live in cmd_*.cpp and register themselves.
#include <vector>

#include "cli/command.h"

namespace cli {
namespace {

std::vector<CommandInstaller>& Installers() {
  static std::vector<CommandInstaller> installers;
  return installers;
}

int& ExitStatus() {
  static int status = 0;
  return status;
}

}  // namespace

bool RegisterCommand(CommandInstaller installer) {
  Installers().push_back(std::move(installer));
  return true;
}

void SetExitStatus(int status) {
  ExitStatus() = status;
}

int ExitStatusFor(int code) {
  return code < 0 && code > -256 ? -code : 1;
}

}  // namespace cli

int main(int argc, char** argv) {
  CLI::App app{"tavobsl: firmware updater for field instruments and digital sensors"};
  app.require_subcommand(1);
  for (auto& install : cli::Installers()) install(app);
  CLI11_PARSE(app, argc, argv);
  return cli::ExitStatus();
}
