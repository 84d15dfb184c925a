// tavobsl sensor info: connects to a comm device (GCD or Probex), passes SDI-12 commands through
// it to the digital sensor behind it and prints what the sensor reports.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/connect.h"
#include "console/device_link.h"
#include "log/log.h"
#include "sdi12/sdi12.h"
#include "session/instrument_types.h"

namespace {

constexpr int kNotACommDevice = -121;

struct SensorOptions {
  std::string port;
  std::string logPath;
};

int Fail(const char* what, int code, const char* reason = nullptr) {
  return cli::ReportFailure("sensor info", what, code, reason);
}

int SensorInfo(const SensorOptions& o) {
  std::unique_ptr<LogChannel> log;
  if (!o.logPath.empty()) log = LogOpen(o.logPath.c_str(), LOG_DETAIL, false);
  auto link = DeviceLinkCreate(log.get());
  if (link->status < 0) return Fail("start", link->status);
  int rc = cli::ConnectCable(*link, o.port);
  if (rc < 0) return Fail("connect", rc);
  const SettingsSnapshot& s = link->snapshot;
  if (s.typeCode != kConsoleTypeCommDevice && s.typeCode != kConsoleTypeProbex) {
    DisconnectDevice(*link, false);
    return Fail("comm device", kNotACommDevice, "the device is no GCD or Probex");
  }
  std::printf("comm device: %s %s (%d)\n", s.typeName.data(), s.versionText.data(), s.version);
  std::fflush(stdout);

  auto channel = SDIChannelCreate(log.get(), link.get());
  TSWrite(*link, "[", 1, nullptr);
  rc = SDISaveInfo(*channel);
  TSWrite(*link, "`", 1, nullptr);
  if (rc < 0) {
    DisconnectDevice(*link, false);
    return Fail("sensor", rc, SDIResultText(rc));
  }
  const SDIChannel& c = *channel;
  char typeName[kSensorNameSize] = {};
  SensorTypeName(c.typeLetter, typeName, sizeof typeName);
  std::printf("identification: %s\n", c.identification.data());
  std::printf("version: %u.%02u (%u)\n", c.version / 100, c.version % 100, c.version);
  if (c.typeLetter >= 0x20 && c.typeLetter < 0x7F) {
    std::printf("type: %c %s\n", c.typeLetter, typeName);
  } else {
    std::printf("type: %u %s\n", c.typeLetter, typeName);
  }
  std::printf("address: %c\n", c.address);
  std::printf("sn: %s\n", c.sn.data());
  std::printf("calibration: %s\n", c.calibration.data());
  std::printf("calibration2: %s\n", c.calibration2.data());
  std::fflush(stdout);
  DisconnectDevice(*link, false);
  return 0;
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<SensorOptions>();
  CLI::App* sensor = app.add_subcommand("sensor", "digital sensors behind a comm device");
  sensor->require_subcommand(1);
  CLI::App* info = sensor->add_subcommand("info", "show the digital sensor behind a GCD or Probex");
  info->add_option("--port", options->port, "serial port of the comm device")->required();
  info->add_option("--log", options->logPath, "diagnostic log file");
  info->callback([options] { cli::SetExitStatus(SensorInfo(*options)); });
});

}  // namespace
