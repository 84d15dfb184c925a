// The tavobsl command line is a set of subcommands, each in a file of its own that registers
// itself here; main() only parses and dispatches. How a subcommand reports (exit statuses,
// failure lines, the log, -q and -v) is in status.h.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace cli {

// Adds one or more subcommands to `app`. A subcommand's callback sets the exit status through
// SetExitStatus (0 on success; otherwise one of the ExitStatus values of status.h).
using CommandInstaller = std::function<void(CLI::App& app)>;

// Returns true so it can initialise a namespace-scope constant in the subcommand's file.
bool RegisterCommand(CommandInstaller installer);

void SetExitStatus(int status);

// The subcommand `name` of `app`, made with `description` by whichever file asks first, so
// several files can add to one group ("settings").
CLI::App* SubcommandGroup(CLI::App& app, const std::string& name, const std::string& description);

}  // namespace cli
