// The tavobsl command line is a set of subcommands, each in a file of its own that registers
// itself here; main() only parses and dispatches.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace cli {

// Adds one or more subcommands to `app`. A subcommand's callback sets the exit status through
// SetExitStatus (0 on success; otherwise the result code's magnitude or 1).
using CommandInstaller = std::function<void(CLI::App& app)>;

// Returns true so it can initialise a namespace-scope constant in the subcommand's file.
bool RegisterCommand(CommandInstaller installer);

void SetExitStatus(int status);

// The exit status of a failed step's result code: its magnitude when that is a valid status
// (1 to 255), else 1, so a failure never exits as 0 or as a wrapped-round value.
int ExitStatusFor(int code);

}  // namespace cli
