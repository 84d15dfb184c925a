// tavobsl update: the Start run on one or more ports (in parallel), through the same core the
// desktop window uses. This file parses arguments and draws; the run itself is app/run.h.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/menu.h"
#include "app/run.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "session/instrument_types.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMostSerialNumber = 15;  // characters a serial number holds

using cli::JsonString;

struct UpdateOptions {
  std::vector<std::string> ports;
  bool instrument = false;
  std::string firmware;
  std::optional<std::string> sensorType;
  bool factory = false;
  bool rep = false;
  std::string newSn;
  bool keepData = false;
  bool yes = false;
  bool no = false;
  bool json = false;
  std::string dataDir;
  cli::CommonOptions common;
};

std::atomic<bool> gStop{false};

// The exit status of a run's result in the shared table.
int RunExitStatus(int code) {
  switch (code) {
    case kRunNoConnection:
      return cli::kExitNoDevice;
    case kRunCancelled:
      return cli::kExitCancelled;
    case kRunWrongDevice:
      return cli::kExitWrongDevice;
    case kRunNotSupported:
      return cli::kExitNotSupported;
    case kRunNoLoader:
    case kRunLoaderUnreachable:
      return cli::kExitBootloader;
    case kRunBatteryLow:
      return cli::kExitFailed;
    default:
      return cli::ExitStatusOf(cli::Domain::kBootloader, code);
  }
}

extern "C" void OnUpdateInterrupt(int) {
  gStop = true;
}

const char* KindWord(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return "warning";
    case MessageKind::kError:
      return "error";
    case MessageKind::kInformation:
      return "information";
    case MessageKind::kConfirmation:
      return "confirmation";
    default:
      return "plain";
  }
}

// Everything the ports print goes through one lock, so lines of parallel runs never mix and
// only one question is on the terminal at a time.
struct Terminal {
  std::mutex mutex;
  bool json = false;
  bool tty = false;
  bool stdinTty = false;
  bool multi = false;
  bool quiet = false;  // -q: no status lines and no progress; messages, questions and results
  int answer = 0;      // 1 --yes, -1 --no, 0 ask (Cancel without a terminal)
};

// The UpdateUI of one port on the terminal.
class TerminalUI : public UpdateUI {
 public:
  TerminalUI(Terminal& term, std::string port) : term_(term), port_(std::move(port)) {}

  void ErrorOK(const std::string& text, const std::string& title, MessageKind kind) override {
    std::lock_guard<std::mutex> lock(term_.mutex);
    EndBar();
    if (kind == MessageKind::kError) lastError_ = title;
    if (term_.json) {
      Json("{\"type\":\"message\",\"title\":" + JsonString(title) + ",\"kind\":\"" +
           KindWord(kind) + "\",\"text\":" + JsonString(text) + "}");
      return;
    }
    std::printf("%s%s:\n%s\n\n", Prefix().c_str(), title.c_str(), Indent(text).c_str());
    std::fflush(stdout);
  }

  bool AskOKCancel(const std::string& text, const std::string& title) override {
    std::lock_guard<std::mutex> lock(term_.mutex);
    EndBar();
    lastQuestion_ = title;
    bool ok = false;
    const char* how = "";
    if (term_.answer != 0) {
      ok = term_.answer > 0;
      how = term_.answer > 0 ? " (--yes)" : " (--no)";
    } else if (term_.stdinTty && !term_.json) {
      std::printf("%s%s:\n%s\nContinue? [y/N] ", Prefix().c_str(), title.c_str(),
                  Indent(text).c_str());
      std::fflush(stdout);
      char line[32] = {};
      if (std::fgets(line, sizeof line, stdin) != nullptr) {
        ok = line[0] == 'y' || line[0] == 'Y';
      }
      return ok;
    } else {
      how = " (no terminal to ask: give --yes or --no)";
    }
    if (term_.json) {
      Json("{\"type\":\"question\",\"title\":" + JsonString(title) +
           ",\"text\":" + JsonString(text) + ",\"answer\":\"" + (ok ? "ok" : "cancel") + "\"}");
    } else {
      std::printf("%s%s:\n%s\nAnswer: %s%s\n\n", Prefix().c_str(), title.c_str(),
                  Indent(text).c_str(), ok ? "OK" : "Cancel", how);
      std::fflush(stdout);
    }
    return ok;
  }

  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> lock(term_.mutex);
    if (text == status_) return;
    status_ = text;
    if (term_.quiet && !term_.json) return;
    EndBar();
    if (term_.json) {
      Json("{\"type\":\"status\",\"text\":" + JsonString(text) + "}");
    } else {
      std::printf("%s%s\n", Prefix().c_str(), text.c_str());
      std::fflush(stdout);
    }
  }
  void ShowStatus(bool) override {}
  void SetConnectHint(const std::string&) override {}

  void SetProgress(int position) override {
    std::lock_guard<std::mutex> lock(term_.mutex);
    if (position == position_) return;
    position_ = position;
    if (term_.json) Json("{\"type\":\"progress\",\"position\":" + std::to_string(position) + "}");
  }

  void TransferProgress(char op, uint32_t done, uint32_t total) override {
    std::lock_guard<std::mutex> lock(term_.mutex);
    if (term_.json || term_.quiet || op != 'W') return;
    uint32_t now = MsClock();
    if (op_ != op || done < lastDone_) {
      op_ = op;
      opStart_ = now;
    }
    lastDone_ = done;
    // The core reports the whole image only once the upload ended well, so 100 % never shows
    // for an upload that stopped.
    const bool complete = done >= total;
    const std::string detail = cli::TransferDetail(done, total, now - opStart_, complete);
    // On a terminal a bar for a single port; several ports, or a pipe, get a line a tenth.
    const int percent = cli::ProgressPercent(done, total, complete);
    if (term_.tty && !term_.multi) {
      std::printf("\rupload %s %3d%% %s   ", cli::ProgressBar(percent).c_str(), percent,
                  detail.c_str());
      barShown_ = true;
    } else if (percent / 10 != shownTenth_) {
      shownTenth_ = percent / 10;
      std::printf("%supload %d%% (%s)\n", Prefix().c_str(), percent, detail.c_str());
    }
    std::fflush(stdout);
  }

  void SetBusy(bool) override {}
  void Beep(MessageKind) override {}
  void Pump(uint32_t) override {}
  bool CancelRequested() override { return gStop.load(); }

  void Result(const RunResult& r) {
    std::lock_guard<std::mutex> lock(term_.mutex);
    EndBar();
    if (term_.json) {
      Json("{\"type\":\"result\",\"code\":" + std::to_string(r.code) +
           (r.cause != 0 ? ",\"cause\":" + std::to_string(r.cause) : std::string()) +
           ",\"seconds\":" + std::to_string(r.seconds) +
           ",\"settings_kept\":" + (r.settingsKept ? "true" : "false") +
           ",\"settings_restored\":" + (r.settingsNotRestored ? "false" : "true") +
           ",\"left_in_bootloader\":" + (r.leftInBootloader ? "true" : "false") +
           ",\"settings_file\":" + JsonString(r.settingsFilePath) + "}");
      return;
    }
    // A failure is reported on stderr with the others (Update below). The status line already
    // says how long a success took, unless -q hid it.
    if (r.code > 0 && term_.quiet) std::printf("%supdated in %u s\n", Prefix().c_str(), r.seconds);
    if (r.settingsKept && !r.settingsNotRestored && r.code > 0) {
      std::printf("%ssettings file kept: %s\n", Prefix().c_str(), r.settingsFilePath.c_str());
    }
    std::fflush(stdout);
  }

  // The title of the last error message and of the last question (empty: none).
  const std::string& lastError() const { return lastError_; }
  const std::string& lastQuestion() const { return lastQuestion_; }

 private:
  std::string Prefix() const { return term_.multi ? "[" + port_ + "] " : ""; }
  std::string Indent(const std::string& text) const {
    std::string out = "  ";
    for (char c : text) {
      out += c;
      if (c == '\n') out += "  ";
    }
    return out;
  }
  void EndBar() {
    if (barShown_) std::printf("\n");
    barShown_ = false;
  }
  void Json(const std::string& object) {
    // Every object names its port: the fields after the first brace.
    std::printf("{\"port\":%s,%s\n", JsonString(port_).c_str(), object.c_str() + 1);
    std::fflush(stdout);
  }

  Terminal& term_;
  std::string port_;
  std::string status_;
  std::string lastError_;
  std::string lastQuestion_;
  int position_ = -1;
  char op_ = 0;
  uint32_t opStart_ = 0;
  uint32_t lastDone_ = 0;
  int shownTenth_ = -1;
  bool barShown_ = false;
};

// How to put a kept settings file back by hand, for the workflow the run was in.
std::string RestoreHint(bool instrument, const std::string& port, const std::string& file) {
  return std::string("restore them with `tavobsl ") + (instrument ? "settings" : "sensor") +
         " restore --port '" + port + "' --file '" + file + "'`";
}

// A run that updated the firmware but could not put the device's settings back: exit 10, with
// where the settings are.
int ReportSettingsNotRestored(const cli::Run& run, const std::string& port, bool multi,
                              bool instrument, const RunResult& r, const std::string& portLog) {
  std::string text = (multi ? port + ": " : std::string()) +
                     "firmware updated, but the device's settings were not restored; ";
  if (r.settingsKept) {
    text += "they are kept in " + r.settingsFilePath + ": " +
            RestoreHint(instrument, port, r.settingsFilePath);
  } else {
    text += "no settings file was kept: check and set them by hand";
  }
  if (!portLog.empty()) text += " (port log: " + portLog + ")";
  return run.Error(cli::kExitPartial, text);
}

// The failure line of one port's run on stderr (and in the log); returns its exit status.
// `portLog` names a multi-port run's log of that port, where the details are.
int ReportFailure(const cli::Run& run, const std::string& port, bool multi, const RunResult& r,
                  const TerminalUI& ui, const std::string& portLog) {
  const std::string where = multi ? port + ": " : std::string();
  const std::string details = portLog.empty() ? std::string() : " (port log: " + portLog + ")";
  if (r.code == kRunNoConnection && r.cause < 0) {
    // Why the connection failed says more than "no connection": the port's own code.
    return run.Error(cli::ExitStatusOf(cli::Domain::kConsole, r.cause),
                     where + "connect failed (" + std::to_string(r.cause) +
                         "): " + cli::ResultText(cli::Domain::kConsole, r.cause) + details);
  }
  std::string why;
  if (r.code == kRunCancelled) {
    why = ui.lastQuestion().empty() ? "stopped" : "\"" + ui.lastQuestion() + "\" answered Cancel";
  } else {
    why = ui.lastError().empty() ? "see the messages above" : ui.lastError();
  }
  if (r.leftInBootloader) {
    why +=
        "; the device is half-written and waits in its bootloader: run the same command "
        "again to finish the update";
    if (r.settingsKept) why += " (its settings are kept in " + r.settingsFilePath + ")";
  }
  return run.Error(RunExitStatus(r.code),
                   where + "update failed (" + std::to_string(r.code) + "): " + why + details);
}

// The command line's own checks, before anything is opened: a message for exit 2, or empty.
std::string CheckUpdateOptions(const UpdateOptions& o) {
  if (o.newSn.size() > kMostSerialNumber) {
    return "--new-sn \"" + o.newSn + "\" is " + std::to_string(o.newSn.size()) +
           " characters long; a serial number holds at most " + std::to_string(kMostSerialNumber);
  }
  if (!o.newSn.empty() && !o.instrument) {
    return "--new-sn is for the instrument workflow (--instrument); a digital sensor's serial "
           "number is set with `tavobsl sensor restore --new-sn`";
  }
  for (size_t i = 0; i < o.ports.size(); ++i) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(o.ports[i], ec);
    for (size_t k = 0; k < i; ++k) {
      const fs::path b = fs::weakly_canonical(o.ports[k], ec);
      if (o.ports[i] == o.ports[k] || (!a.empty() && a == b)) {
        return "--port " + o.ports[i] + " is given twice (one run a port)";
      }
    }
  }
  if (o.instrument && !o.firmware.empty() && BSLKindFromFileName(o.firmware.c_str()) < 0) {
    return "the firmware file's name names no device kind (such as \"Rx70 2.10.txt\"): " +
           o.firmware;
  }
  return {};
}

int Update(const UpdateOptions& o) {
  if (std::string bad = CheckUpdateOptions(o); !bad.empty()) {
    return cli::Run("update", o.common).Error(cli::kExitUsage, bad);
  }
  Terminal term;
  term.json = o.json;
  term.tty = isatty(STDOUT_FILENO) == 1;
  term.stdinTty = isatty(STDIN_FILENO) == 1;
  term.multi = o.ports.size() > 1;
  term.quiet = o.common.quiet;
  term.answer = o.yes ? 1 : o.no ? -1 : 0;

  // The log of the command line: --log, else the data folder that --data-dir names, else the
  // one every subcommand uses. The start-up and a single-port run write their lines there too,
  // so the log the run names holds all of them.
  cli::CommonOptions common = o.common;
  if (common.logPath.empty() && !o.dataDir.empty()) {
    common.logPath = (fs::path(o.dataDir) / "tavobsl.errors.txt").string();
    std::error_code ec;
    fs::create_directories(o.dataDir, ec);
    fs::permissions(o.dataDir, fs::perms::owner_all, ec);
  }
  cli::Run run("update", common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  StartupConfig config;
  config.digitalSensorBuild = !o.instrument;
  if (o.factory) config.arguments.push_back("-factory");
  if (o.rep) config.arguments.push_back("-rep");
  config.dataFolder = o.dataDir;
  config.logPath = run.log() != nullptr ? run.log()->path : std::string();
  MemoryOptionsStore store;
  TerminalUI startUi(term, "tavobsl");
  AppState app;
  int rc = AppStart(app, config, store, startUi);
  if (rc < 0) return run.Fail("start-up", rc, cli::Domain::kFile);
  if (!app.dataFolderNote.empty()) run.Warn(app.dataFolderNote);
  if (!o.firmware.empty()) {
    rc = OpenFirmwareFile(app, o.firmware, startUi);
    if (rc < 0) return run.Fail("reading the firmware file", rc, cli::Domain::kFile);
  } else if (o.instrument) {
    return run.Error(cli::kExitUsage,
                     "--instrument needs --firmware FILE (the built-in image is the sensor's)");
  }
  if (o.sensorType) {
    uint32_t code = 0;
    if (!SensorTypeFromText(*o.sensorType, &code)) {
      return run.Error(cli::kExitUsage, "unknown sensor type \"" + *o.sensorType +
                                            "\" (a type letter, 260, or one of " +
                                            SensorTypeCaptions() + ")");
    }
    SelectSensorType(app, code);
  }
  app.replaceSerialNumber = !o.newSn.empty();
  app.newSerialNumber = o.newSn;
  app.dontEraseData = o.keepData;

  if (term.multi) {
    // A single-port run names its settings file without the port: which port it was for is
    // unknown here, so it is left for a run on that port alone.
    const std::string unnamed =
        (fs::path(app.dataFolder) / (app.instrumentName + ".settings.txt")).string();
    std::error_code ec;
    if (fs::exists(unnamed, ec)) {
      run.Warn("settings kept by an earlier single-port run: " + unnamed +
               " (a run on that port alone restores them)");
    }
  }
  // The parameters of every port are fixed before the first run starts.
  std::vector<RunParameters> params;
  for (const auto& port : o.ports) {
    RunParameters p = ParametersForStart(app, port, term.multi);
    if (!term.multi) p.logPath = run.log() != nullptr ? run.log()->path : std::string();
    p.logLevel = run.verbose() ? LOG_TRACE : LOG_DETAIL;
    params.push_back(std::move(p));
  }
  if (!o.json) {
    for (const auto& p : params) {
      if (!p.logPath.empty()) run.Say("log: %s\n", p.logPath.c_str());
    }
  }

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnUpdateInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  gStop = false;

  std::vector<RunResult> results(o.ports.size());
  std::vector<std::unique_ptr<TerminalUI>> uis;
  for (const auto& port : o.ports) uis.push_back(std::make_unique<TerminalUI>(term, port));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < o.ports.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = StartRun(params[i], *app.bsl, *uis[i]);
      uis[i]->Result(results[i]);
    });
  }
  for (auto& t : threads) t.join();
  sigaction(SIGINT, &previous, nullptr);

  int status = cli::kExitOk;
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string portLog = term.multi ? params[i].logPath : std::string();
    int failed = cli::kExitOk;
    if (results[i].code <= 0) {
      failed = ReportFailure(run, o.ports[i], term.multi, results[i], *uis[i], portLog);
    } else if (results[i].settingsNotRestored) {
      failed =
          ReportSettingsNotRestored(run, o.ports[i], term.multi, o.instrument, results[i], portLog);
    }
    if (status == cli::kExitOk) status = failed;
  }
  return status;
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto o = std::make_shared<UpdateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "update", "update a device's firmware with its settings kept (several ports in parallel)");
  cmd->add_option("--port", o->ports, "serial port (device path); repeat for several")->required();
  cmd->add_flag("--instrument", o->instrument,
                "instrument workflow (default: comm device and digital sensor)");
  cmd->add_option("--firmware", o->firmware, "TI-TXT file to install (default: built-in image)");
  cmd->add_option("--sensor-type", o->sensorType, "sensor type: letter, name (7QA) or 260 (OPX)");
  auto* factory = cmd->add_flag("--factory", o->factory, "factory mode");
  auto* rep = cmd->add_flag("--rep", o->rep, "representative mode");
  factory->excludes(rep);
  cmd->add_option("--new-sn", o->newSn, "write this serial number (at most 15 characters)");
  cmd->add_flag("--keep-data", o->keepData, "do not erase the measurement data");
  auto* yes = cmd->add_flag("--yes", o->yes, "answer OK to every question");
  auto* no = cmd->add_flag("--no", o->no, "answer Cancel to every question");
  yes->excludes(no);
  cmd->add_flag("--json", o->json, "one JSON object per line");
  cmd->add_option("--data-dir", o->dataDir, "folder for the settings files and the log");
  cli::AddCommonOptions(cmd, o->common);
  cmd->callback([o] { cli::SetExitStatus(Update(*o)); });
});

}  // namespace
