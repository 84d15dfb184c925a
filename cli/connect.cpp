#include "cli/connect.h"

#include <cstdio>

#include "cli/command.h"

namespace cli {

int ConnectCable(DeviceLink& link, const std::string& port) {
  ConnectRequest request;
  if (CopyText(request.portName, port.c_str()) != port.size()) return kLinkInvalidArgument;
  request.linkType = kLinkCable;
  request.baudCode = kBaudCode9600;
  return ConnectDevice(link, &request);
}

int ReportFailure(const char* command, const char* what, int code, const char* reason) {
  std::fprintf(stderr, "%s: %s failed (%d): %s\n", command, what, code,
               reason != nullptr ? reason : LinkResultText(code));
  return ExitStatusFor(code);
}

}  // namespace cli
