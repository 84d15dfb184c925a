// tavobsl sensor info|save|restore: the digital sensor behind a comm device (GCD or Probex),
// reached by SDI-12 pass-through.
#include <cstdio>
#include <memory>
#include <string>

#include "app/menu.h"
#include "cli/command.h"
#include "cli/connect.h"
#include "cli/status.h"
#include "sdi12/sdi12.h"
#include "session/sensor_tasks.h"
#include "session/session.h"

namespace {

// Flags of the sensor subcommands; typeGiven is set in the restore callback from the option's
// count, because an empty type string cannot tell an absent --type from a given one.
struct SensorOptions {
  std::string port;
  std::string file;
  std::string newSn;
  std::string type;
  bool typeGiven = false;
  cli::CommonOptions common;
};

// A failed step of a sensor task: the console's text for the connection, the SDI-12 text for
// what the sensor answered, and for an empty bus the hint a stopped update needs.
int Fail(const cli::Run& run, const char* step, int code) {
  // The console's text and status are the defaults, and the cases below override them.
  std::string reason = cli::ResultText(cli::Domain::kConsole, code);
  int status = cli::ExitStatusOf(cli::Domain::kConsole, code);
  // A port that answers but is no comm device gets a wrong-device status, whatever the step.
  if (code == kSessionNotCommDevice) {
    reason = "the device is no GCD or Probex";
    status = cli::kExitWrongDevice;
  } else if (std::string(step) != "connect") {
    const std::string sdi = SDIResultText(code);
    if (sdi != "error") reason = sdi;
  }
  // This applies to any step, so an empty bus always gives the no-device status together with the
  // rerun hint.
  if (code == kSdiNoAttention) {
    status = cli::kExitNoDevice;
    reason +=
        "; a sensor left in its bootloader by a stopped update answers nothing: run `tavobsl "
        "update` on this port again";
  }
  // For example, step "read" and code -5 give "read failed (-5): " followed by the reason.
  return run.Error(status, std::string(step) + " failed (" + std::to_string(code) + "): " + reason);
}

void PrintSensor(const InstrumentInfo& commDevice, const TPSession& s) {
  const SDIChannel& c = *s.sdi;
  std::printf("comm device: %s\n",
              cli::DeviceLabel(commDevice.name.data(), s.snapshot.versionText.data()).c_str());
  std::printf("identification: %s\n", c.identification.data());
  // The version is kept in hundredths: 123 prints "1.23 (123)" and 5 prints "0.05 (5)".
  std::printf("version: %u.%02u (%u)\n", c.version / 100, c.version % 100, c.version);
  char typeName[kSensorNameSize] = {};
  SensorTypeName(c.typeLetter, typeName, sizeof typeName);
  // A printable ASCII type letter is shown as a character, and anything else as its number, so no
  // control byte reaches the terminal.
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

int Info(const cli::Run& run, TPSession& s, const SensorOptions& o) {
  InstrumentInfo commDevice;
  const char* step = nullptr;
  // The task sets step to the name of the step that failed, and Fail uses it both in the message
  // and to choose between console and SDI-12 texts.
  const int rc = SensorInfoTask(s, o.port.c_str(), &commDevice, &step);
  if (rc < 0) return Fail(run, step, rc);
  PrintSensor(commDevice, s);
  return cli::kExitOk;
}

int Save(const cli::Run& run, TPSession& s, const SensorOptions& o) {
  const char* step = nullptr;
  const int rc = SensorSaveTask(s, o.port.c_str(), o.file.c_str(), &step);
  if (rc < 0) return Fail(run, step, rc);
  run.Say("saved to %s\n", o.file.c_str());
  return cli::kExitOk;
}

int Restore(const cli::Run& run, TPSession& s, const SensorOptions& o) {
  uint32_t type = 0;
  // Without --type, type stays 0 and is passed as is; a given --type must parse, or the run stops
  // before anything is sent.
  if (o.typeGiven && !SensorTypeFromText(o.type, &type)) {
    return run.Error(cli::kExitUsage, "--type needs a sensor type letter or one of " +
                                          SensorTypeCaptions() + ", not \"" + o.type + "\"");
  }
  const char* step = nullptr;
  const int rc = SensorRestoreTask(s, o.port.c_str(), o.file.c_str(), o.newSn.c_str(), type, &step);
  if (rc < 0) return Fail(run, step, rc);
  run.Say("restored from %s\n", o.file.c_str());
  return cli::kExitOk;
}

// `body` as `command` with the session of the run.
int WithSession(const char* command, const SensorOptions& o,
                int (*body)(const cli::Run&, TPSession&, const SensorOptions&)) {
  // This binds the options into the two-argument form that cli::WithSession calls with the run and
  // its session.
  return cli::WithSession(command, o.common,
                          [&](const cli::Run& run, TPSession& s) { return body(run, s, o); });
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto o = std::make_shared<SensorOptions>();
  CLI::App* sensor = app.add_subcommand("sensor", "digital sensors behind a comm device");
  // `sensor` alone does nothing: exactly one of info, save or restore must follow.
  sensor->require_subcommand(1);
  // common captures o by reference; it is called only while this lambda registers the subcommands.
  auto common = [&o](CLI::App* cmd) {
    cmd->add_option("--port", o->port, "serial port of the GCD or Probex")->required();
    cli::AddCommonOptions(cmd, o->common);
  };
  CLI::App* info = sensor->add_subcommand("info", "show the digital sensor behind the comm device");
  common(info);
  info->callback([o] { cli::SetExitStatus(WithSession("sensor info", *o, Info)); });
  CLI::App* save = sensor->add_subcommand("save", "save the sensor's settings to a settings file");
  common(save);
  save->add_option("--file", o->file, "settings file to write")->required();
  save->callback([o] { cli::SetExitStatus(WithSession("sensor save", *o, Save)); });
  CLI::App* restore =
      sensor->add_subcommand("restore", "write a settings file's settings back to the sensor");
  common(restore);
  restore->add_option("--file", o->file, "settings file written by `sensor save`")->required();
  restore->add_option("--new-sn", o->newSn, "serial number to give the sensor instead");
  CLI::Option* type = restore->add_option(
      "--type", o->type, "sensor type to set afterwards: its letter (z), name (7QA) or 260 (OPX)");
  restore->callback([o, type] {
    // The option's count is read when the callback runs, after parsing, and not at registration.
    o->typeGiven = type->count() > 0;
    cli::SetExitStatus(WithSession("sensor restore", *o, Restore));
  });
});

}  // namespace
