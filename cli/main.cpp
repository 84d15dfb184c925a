// tavobsl: the updater's command line. Subcommands live in cmd_*.cpp and register themselves.
#include <cstdio>
#include <vector>

#include "cli/command.h"
#include "cli/status.h"

namespace cli {
namespace {

std::vector<CommandInstaller>& Installers() {
  static std::vector<CommandInstaller> installers;
  return installers;
}

int& CurrentExitStatus() {
  static int status = 0;
  return status;
}

}  // namespace

bool RegisterCommand(CommandInstaller installer) {
  Installers().push_back(std::move(installer));
  return true;
}

void SetExitStatus(int status) {
  CurrentExitStatus() = status;
}

CLI::App* SubcommandGroup(CLI::App& app, const std::string& name, const std::string& description) {
  auto found = app.get_subcommands([&name](CLI::App* sub) { return sub->get_name() == name; });
  if (!found.empty()) return found.front();
  CLI::App* group = app.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

}  // namespace cli

int main(int argc, char** argv) {
  CLI::App app{"tavobsl: firmware updater for field instruments and digital sensors"};
  app.set_version_flag("--version", "tavobsl " TAVOBSL_VERSION);
  app.require_subcommand(1);
  app.footer(cli::ExitStatusHelp());
  for (auto& install : cli::Installers()) install(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help and --version
  } catch (const CLI::ParseError& e) {
    // Usage errors have one status, whichever of the parser's own numbers they carry.
    std::fprintf(stderr, "tavobsl: %s\ntavobsl: run \"tavobsl --help\" for the options\n",
                 e.what());
    return cli::kExitUsage;
  }
  return cli::CurrentExitStatus();
}
