// Connecting the command line's console subcommands to an instrument.
#pragma once

#include <string>

#include "console/device_link.h"

namespace cli {

// Connects `link` to the instrument on `port` by cable at 9600 baud (ConnectDevice: type,
// version and capabilities are known afterwards). Returns 1 or ConnectDevice's code;
// kLinkInvalidArgument for a port name too long for the request.
int ConnectCable(DeviceLink& link, const std::string& port);

// Prints "COMMAND: WHAT failed (CODE): REASON" to stderr and returns ExitStatusFor(code).
// Without `reason`, the console's LinkResultText(code) is the reason.
int ReportFailure(const char* command, const char* what, int code, const char* reason = nullptr);

}  // namespace cli
