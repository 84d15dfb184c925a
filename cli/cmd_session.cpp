// tavobsl settings save / settings restore: an instrument's settings to and from a settings
// file, as an update keeps them; tavobsl check: battery and firmware self-test in one report.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/connect.h"
#include "cli/status.h"
#include "session/session.h"
#include "session/session_tasks.h"

namespace {

// Flags shared by settings save, settings restore and check; only the callback of the subcommand
// that runs reads them.
struct SessionOptions {
  std::string port;
  std::string file;
  std::string newSn;
  cli::CommonOptions common;
};

// The exit status of a save or restore that ended with `rc` after `step`: a failed step through
// the status table; a partial result names the settings that are missing.
int Outcome(const cli::Run& run, const TPSession& s, int rc, TaskStep step, const char* file,
            const char* verb) {
  // The names of the settings the task did not handle, from the session's type code and missing
  // mask; they are used only in the partial message.
  const std::string missing = SettingsBitNames(s.typeCode, s.missingMask);
  // Success needs both a non-negative rc and an empty missing mask: rc 0 with any missing bit
  // still exits partial.
  if (rc >= 0 && s.missingMask == 0) return cli::kExitOk;
  // kLinkPartial counts as partial and not as a failure, so the step switch below sees only real
  // errors.
  if (rc >= 0 || rc == kLinkPartial) {
    return run.Error(cli::kExitPartial, std::string("some settings could not be ") + verb + ": " +
                                            (missing.empty() ? "see the log" : missing));
  }
  // The step the task stopped at picks the wording and the status domain; file steps use the file
  // and settings-file tables.
  switch (step) {
    case TaskStep::kConnect:
      return run.Fail("connect", rc, cli::Domain::kSession);
    case TaskStep::kLogin:
      return run.Fail("service login", rc, cli::Domain::kSession);
    case TaskStep::kWriteFile:
      return run.Fail((std::string("writing ") + file).c_str(), rc, cli::Domain::kFile);
    case TaskStep::kReadFile:
      return run.Fail((std::string("reading ") + file).c_str(), rc, cli::Domain::kSettingsFile);
    case TaskStep::kCollect:
      return run.Fail("collecting the settings", rc, cli::Domain::kSession);
    default:
      return run.Fail("sending the settings", rc, cli::Domain::kSession);
  }
}

int Save(const cli::Run& run, TPSession& s, const SessionOptions& o) {
  TaskStep step = TaskStep::kNone;
  // kLongestStartupMs is the wait the task gets for the instrument to start.
  const int rc = SaveSettingsTask(s, o.port.c_str(), o.file.c_str(), kLongestStartupMs, &step);
  // Only a full success prints the confirmation, and Outcome then turns missing settings into the
  // partial status.
  if (rc >= 0) {
    run.Say("saved the settings of %s to %s\n",
            cli::DeviceLabel(s.identity.name.data(), s.identity.versionText.data()).c_str(),
            o.file.c_str());
  }
  return Outcome(run, s, rc, step, o.file.c_str(), "saved");
}

int Restore(const cli::Run& run, TPSession& s, const SessionOptions& o) {
  TaskStep step = TaskStep::kNone;
  const int rc = RestoreSettingsTask(s, o.port.c_str(), o.file.c_str(), o.newSn.c_str(),
                                     kLongestStartupMs, &step);
  // Unlike Save, a partial restore also prints "restored", and Outcome then reports the partial
  // status with the missing names.
  if (rc >= 0 || rc == kLinkPartial) {
    run.Say("restored the settings of %s from %s\n",
            cli::DeviceLabel(s.identity.name.data(), s.identity.versionText.data()).c_str(),
            o.file.c_str());
  }
  return Outcome(run, s, rc, step, o.file.c_str(), "restored");
}

const char* FirmwareText(int rc) {
  // A check result of 1 is the only "good"; the corrupt code gives "corrupt", and anything else,
  // including a failure, gives "unknown".
  if (rc == 1) return "good";
  if (rc == kSessionCorruptFirmware) return "corrupt";
  return "unknown";
}

int Check(const cli::Run& run, TPSession& s, const SessionOptions& o) {
  InstrumentCheck check;
  TaskStep step = TaskStep::kNone;
  const int rc = CheckTask(s, o.port.c_str(), &check, &step);
  // Only a failed connection stops before the report: after it, the device, battery and firmware
  // lines are always printed.
  if (step == TaskStep::kConnect) return run.Fail("connect", rc, cli::Domain::kSession);
  std::printf("device: %s\n",
              cli::DeviceLabel(s.identity.name.data(), s.identity.versionText.data()).c_str());
  // A kind whose identity has checkBattery 0 is never shown as unreadable, only as not reporting.
  if (s.identity.checkBattery == 0) {
    std::printf("battery: not reported by this kind\n");
  } else if (check.batteryResult > 0) {
    std::printf("battery: %d%%\n", check.battery);
  } else {
    std::printf("battery: unreadable\n");
  }
  std::printf("firmware: %s\n", FirmwareText(check.firmwareResult));
  std::fflush(stdout);
  // Failures are turned into statuses after the report, in a fixed order: battery step, corrupt
  // firmware, then any other negative rc.
  if (step == TaskStep::kBattery) return run.Fail("battery reading", rc, cli::Domain::kSession);
  if (rc == kSessionCorruptFirmware) {
    return run.Error(cli::kExitFailed, "the firmware reports itself corrupt");
  }
  if (rc < 0) return run.Fail("self-test", rc, cli::Domain::kSession);
  return cli::kExitOk;
}

// `body` as `command` with the session of the run.
int WithSession(const char* command, const SessionOptions& o,
                int (*body)(const cli::Run&, TPSession&, const SessionOptions&)) {
  return cli::WithSession(command, o.common,
                          [&](const cli::Run& run, TPSession& s) { return body(run, s, o); });
}

// Each subcommand here requires --port and takes the common options.
void PortOption(CLI::App* cmd, SessionOptions& o) {
  cmd->add_option("--port", o.port, "serial port (device path)")->required();
  cli::AddCommonOptions(cmd, o.common);
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto o = std::make_shared<SessionOptions>();
  CLI::App* settings = cli::SubcommandGroup(app, "settings", "back up or restore settings");
  CLI::App* save = settings->add_subcommand(
      "save", "save an instrument's settings to a settings file, as before an update");
  PortOption(save, *o);
  // The help text promises mode 0600, which SaveSettingsTask is relied on to set.
  save->add_option("--file", o->file, "settings file to write (created 0600)")->required();
  save->callback([o] { cli::SetExitStatus(WithSession("settings save", *o, Save)); });

  CLI::App* restore = settings->add_subcommand(
      "restore", "send the settings of a settings file back to an instrument, as after an update");
  PortOption(restore, *o);
  restore->add_option("--file", o->file, "settings file written by `settings save`")->required();
  restore->add_option("--new-sn", o->newSn, "serial number to give the instrument instead");
  restore->callback([o] { cli::SetExitStatus(WithSession("settings restore", *o, Restore)); });

  CLI::App* check = app.add_subcommand("check", "check an instrument's battery and firmware");
  PortOption(check, *o);
  check->callback([o] { cli::SetExitStatus(WithSession("check", *o, Check)); });
});

}  // namespace
