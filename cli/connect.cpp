/*
 * Helpers for the console subcommands: a 9600-baud cable connection, a run wrapped in its log and
 * a session, and a device's report label.
 */
#include "cli/connect.h"

namespace cli {

int ConnectCable(DeviceLink& link, const std::string& port) {
  ConnectRequest request;
  // Any count from CopyText other than the port name's length is refused before a connection is
  // tried.
  if (CopyText(request.portName, port.c_str()) != port.size()) return kLinkInvalidArgument;
  request.linkType = kLinkCable;
  request.baudCode = kBaudCode9600;
  return ConnectDevice(link, &request);
}

int WithSession(const char* command, const CommonOptions& common,
                const std::function<int(const Run&, TPSession&)>& body) {
  Run run(command, common);
  if (int status = run.OpenLog(); status != kExitOk) return status;
  std::unique_ptr<TPSession> session = TPSessionCreate(run.log());
  // A negative link status means the session did not start, so the body is skipped and that status
  // is reported.
  const int status = session->link->status < 0
                         ? run.Fail("start", session->link->status, Domain::kSession)
                         : body(run, *session);
  TPSessionDestroy(session);
  return status;
}

std::string DeviceLabel(const std::string& name, const std::string& versionText) {
  if (versionText.empty()) return name;
  if (name.empty() || versionText.rfind(name + " ", 0) == 0) return versionText;
  return name + " " + versionText;
}

}  // namespace cli
