// tavobsl ports: the serial ports an update can use, as the port list shows them.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/status.h"
#include "serial/port_enum.h"

namespace {

// Flags of `ports`: one shared instance is filled by the parser and read by ListPorts when the
// subcommand's callback runs.
struct PortsOptions {
  bool all = false;
  bool json = false;
  cli::CommonOptions common;
};

int ListPorts(const PortsOptions& o) {
  // The log is opened first, and a failure there ends the command with the log's own status before
  // any port is probed.
  cli::Run run("ports", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  CommPortEnumContext context;
  context.log = run.log();
  context.roots = DefaultPortRoots();
  CommPort table[kPortTableSize];
  // count goes in as the table's capacity and comes back from CommPortEnum as the number of
  // entries it filled.
  uint32_t count = kPortTableSize;
  int rc = CommPortEnum(context, table, &count, o.all);
  // An enumeration error is shown as an empty list, and the command still exits 0.
  if (rc < 0) count = 0;
  if (o.json) {
    std::printf("[");
    for (uint32_t i = 0; i < count; ++i) {
      const CommPort& p = table[i];
      // Entries after the first get a leading comma, so the array stays valid; "ukx" is true
      // exactly when the entry is not a generic port.
      std::printf(
          "%s{\"port\":%s,\"name\":%s,\"number\":%u,\"busy\":%s,\"wired\":%s,"
          "\"ukx\":%s}",
          i == 0 ? "" : ",", cli::JsonString(p.portName.data()).c_str(),
          cli::JsonString(p.displayName.data()).c_str(), p.number, p.busy ? "true" : "false",
          p.wired ? "true" : "false", p.genericPort ? "false" : "true");
    }
    std::printf("]\n");
    return 0;
  }
  // The text listing pads each port name to 32 columns so the display names line up.
  if (count == 0) std::printf("No Comm Ports Found\n");
  for (uint32_t i = 0; i < count; ++i) {
    std::printf("%-32s %s\n", table[i].portName.data(), table[i].displayName.data());
  }
  return 0;
}

// The options live in a shared_ptr because the callback runs after this registration lambda has
// returned.
const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<PortsOptions>();
  CLI::App* cmd = app.add_subcommand("ports", "list the serial ports an update can use");
  cmd->add_flag("--all", options->all, "also probe /dev/ttyS0-15 for ports sysfs does not show");
  cmd->add_flag("--json", options->json, "one JSON array of the ports");
  cli::AddCommonOptions(cmd, options->common);
  cmd->callback([options] { cli::SetExitStatus(ListPorts(*options)); });
});

}  // namespace
