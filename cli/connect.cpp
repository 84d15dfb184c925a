#include "cli/connect.h"

namespace cli {

int ConnectCable(DeviceLink& link, const std::string& port) {
  ConnectRequest request;
  if (CopyText(request.portName, port.c_str()) != port.size()) return kLinkInvalidArgument;
  request.linkType = kLinkCable;
  request.baudCode = kBaudCode9600;
  return ConnectDevice(link, &request);
}

}  // namespace cli
