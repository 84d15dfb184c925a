// tavobsl sensor info|save|restore: the digital sensor behind a comm device (GCD or Probex),
// reached by SDI-12 pass-through.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/status.h"
#include "log/log.h"
#include "sdi12/sdi12.h"
#include "session/sensor_tasks.h"
#include "session/session.h"

namespace {

struct SensorOptions {
  std::string port;
  std::string logPath;
  std::string file;
  std::string newSn;
  std::string type;
};

int Fail(const char* command, const char* step, int code) {
  std::string reason = cli::ResultText(cli::Domain::kConsole, code);
  int status = cli::ExitStatusOf(cli::Domain::kConsole, code);
  if (code == kSessionNotCommDevice) {
    reason = "the device is no GCD or Probex";
    status = cli::kExitWrongDevice;
  } else if (std::string(step) != "connect") {
    const std::string sdi = SDIResultText(code);
    if (sdi != "error") reason = sdi;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "tavobsl: %s: %s failed (%d): %s\n", command, step, code, reason.c_str());
  return status;
}

struct Run {
  std::unique_ptr<LogChannel> log;
  std::unique_ptr<TPSession> session;
  explicit Run(const std::string& logPath) {
    if (!logPath.empty()) log = LogOpen(logPath.c_str(), LOG_DETAIL, false);
    session = TPSessionCreate(log.get());
  }
  ~Run() { TPSessionDestroy(session); }
};

void PrintSensor(const InstrumentInfo& commDevice, const TPSession& s) {
  const SDIChannel& c = *s.sdi;
  std::printf("comm device: %s %s\n", commDevice.name.data(), s.snapshot.versionText.data());
  std::printf("identification: %s\n", c.identification.data());
  std::printf("version: %u.%02u (%u)\n", c.version / 100, c.version % 100, c.version);
  char typeName[kSensorNameSize] = {};
  SensorTypeName(c.typeLetter, typeName, sizeof typeName);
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
}

int Info(const SensorOptions& o) {
  Run run(o.logPath);
  InstrumentInfo commDevice;
  const char* step = nullptr;
  const int rc = SensorInfoTask(*run.session, o.port.c_str(), &commDevice, &step);
  if (rc < 0) return Fail("sensor info", step, rc);
  PrintSensor(commDevice, *run.session);
  return 0;
}

int Save(const SensorOptions& o) {
  Run run(o.logPath);
  const char* step = nullptr;
  const int rc = SensorSaveTask(*run.session, o.port.c_str(), o.file.c_str(), &step);
  if (rc < 0) return Fail("sensor save", step, rc);
  std::printf("saved to %s\n", o.file.c_str());
  return 0;
}

// A type letter ("z"), or a number (122, 260 for the OPX family); 0 for none or unreadable.
uint32_t TypeValue(const std::string& text) {
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? 0 : static_cast<uint32_t>(value);
}

int Restore(const SensorOptions& o) {
  const uint32_t type = TypeValue(o.type);
  if (!o.type.empty() && type == 0) return Fail("sensor restore", "type", kSdiBadValue);
  Run run(o.logPath);
  const char* step = nullptr;
  const int rc =
      SensorRestoreTask(*run.session, o.port.c_str(), o.file.c_str(), o.newSn.c_str(), type, &step);
  if (rc < 0) return Fail("sensor restore", step, rc);
  std::printf("restored from %s\n", o.file.c_str());
  return 0;
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto o = std::make_shared<SensorOptions>();
  CLI::App* sensor = app.add_subcommand("sensor", "digital sensors behind a comm device");
  sensor->require_subcommand(1);
  auto common = [&o](CLI::App* cmd) {
    cmd->add_option("--port", o->port, "serial port of the GCD or Probex")->required();
    cmd->add_option("--log", o->logPath, "diagnostic log file");
  };
  CLI::App* info = sensor->add_subcommand("info", "show the digital sensor behind the comm device");
  common(info);
  info->callback([o] { cli::SetExitStatus(Info(*o)); });
  CLI::App* save = sensor->add_subcommand("save", "save the sensor's settings to a settings file");
  common(save);
  save->add_option("--file", o->file, "settings file to write")->required();
  save->callback([o] { cli::SetExitStatus(Save(*o)); });
  CLI::App* restore =
      sensor->add_subcommand("restore", "write a settings file's settings back to the sensor");
  common(restore);
  restore->add_option("--file", o->file, "settings file written by `sensor save`")->required();
  restore->add_option("--new-sn", o->newSn, "serial number to give the sensor instead");
  restore->add_option("--type", o->type,
                      "sensor type to set afterwards: its letter (z) or number (122; 260 OPX)");
  restore->callback([o] { cli::SetExitStatus(Restore(*o)); });
});

}  // namespace
