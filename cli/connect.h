// Connecting the command line's console subcommands to an instrument.
#pragma once

#include <string>

#include "console/device_link.h"

namespace cli {

// Connects `link` to the instrument on `port` by cable at 9600 baud (ConnectDevice: type,
// version and capabilities are known afterwards). Returns 1 or ConnectDevice's code;
// kLinkInvalidArgument for a port name too long for the request.
int ConnectCable(DeviceLink& link, const std::string& port);

}  // namespace cli
