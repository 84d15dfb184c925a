// Connecting the command line's console subcommands to an instrument.
#pragma once

#include <functional>
#include <string>

#include "cli/status.h"
#include "console/device_link.h"
#include "session/session.h"

namespace cli {

// Connects `link` to the instrument on `port` by cable at 9600 baud (ConnectDevice: type,
// version and capabilities are known afterwards). Returns 1 or ConnectDevice's code;
// kLinkInvalidArgument for a port name too long for the request.
int ConnectCable(DeviceLink& link, const std::string& port);

// Runs `body` as `command`: the log opened, a session on it for the run, destroyed after.
// Returns the log's failure, the session's start failure, or what `body` returns.
int WithSession(const char* command, const CommonOptions& common,
                const std::function<int(const Run&, TPSession&)>& body);

// How a device names itself in a report: its version answer ("GCD 2.05") when that already
// starts with the kind's name, else the name and the answer ("RX70" "2.00": "RX70 2.00").
std::string DeviceLabel(const std::string& name, const std::string& versionText);

}  // namespace cli
