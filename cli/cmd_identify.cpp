// tavobsl identify: connects to an instrument's console, by cable or over the radio, and prints
// who it is.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "console/device_link.h"
#include "console/settings.h"
#include "log/log.h"
#include "session/instrument_types.h"

namespace {

// The radio channel and address start at -1 to mean "not given"; Identify requires both or
// neither, and only then marks them as known in the request.
struct IdentifyOptions {
  std::string port;
  bool radio = false;
  int rch = -1;
  int rsch = -1;
  std::string name;
  int baudCode = 0;
  cli::CommonOptions common;
};

int Identify(const IdentifyOptions& o) {
  cli::Run run("identify", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  // Every failure in this command is reported in the console domain, with `what` naming the step
  // that failed.
  auto Fail = [&run](int code, const char* what) {
    return run.Fail(what, code, cli::Domain::kConsole);
  };
  // A sleeping radio logger takes the whole wake sequence (about a minute): show it.
  cli::ProgressLine progress(run);
  auto link = DeviceLinkCreate(run.log());
  if (link->status < 0) return Fail(link->status, "start");
  link->options.reportProgress = 1;
  // The link reports three kinds of stage. The query and the running wake each advance the line
  // with their own counts. Any other stage draws the wake as complete (done set to total) and
  // closes the line.
  link->linkProgress = [&progress](uint32_t total, uint32_t done, int stage) {
    if (stage == kProgressQuery) {
      progress.Show("asking who listens", total, done);
    } else if (stage == kProgressRunning) {
      progress.Show("waking the radio logger", total, done);
    } else {
      progress.Show("waking the radio logger", total, total);
      progress.End();
    }
    return true;
  };

  ConnectRequest request;
  // CopyText's result must equal the option's length. A port path that would not fit whole is
  // refused instead of being cut short.
  if (CopyText(request.portName, o.port.c_str()) != o.port.size()) {
    return Fail(kLinkInvalidArgument, "port name");
  }
  request.linkType = o.radio ? kLinkRadio : kLinkCable;
  request.baudCode = static_cast<uint8_t>(o.baudCode);
  if (!o.name.empty()) {
    const int rc = CheckDeviceName(o.name.c_str());
    if (rc != 1) return Fail(rc, "device name");
    CopyText(request.deviceName, o.name.c_str());
  }
  // Giving only one of --rch and --rsch is an error. Both are needed before the request is marked
  // as knowing the radio settings.
  if (o.rch >= 0 || o.rsch >= 0) {
    if (o.rch < 0 || o.rsch < 0) return Fail(kLinkMissingArgument, "radio channel and address");
    request.rch = o.rch;
    request.rsch = o.rsch;
    request.radioKnown = 1;
  }

  if (o.radio) run.Say("connecting through the radio on %s\n", o.port.c_str());
  int rc = ConnectDevice(*link, &request);
  // The progress line is closed here whatever the outcome. A failed or quick connect may never
  // report the final stage that would close it.
  progress.End();
  if (rc < 0) return Fail(rc, "connect");
  // This is a reference, not a copy. The version, show and name commands below fill the same
  // snapshot that the printout reads.
  SettingsSnapshot& s = link->snapshot;
  // A radio login does not ask the version, and the old console tells it only through "show".
  if (s.version == 0 && s.newFirmware == 0 && s.typeCode == kConsoleTypeUnknown) {
    // A login that learned no version, no console generation and no type asks for the version
    // explicitly. An old Rx7 console instead gives it through "show". Otherwise rc keeps the
    // connect result, which is non-negative here.
    rc = VerCommand(*link, false);
  } else if (s.typeCode == kConsoleTypeRx7 && s.newFirmware == 0) {
    rc = ParseShowCommand(*link, nullptr);
  }
  // On a failed version query the link is closed before reporting, so the port is not left
  // connected.
  if (rc < 0) {
    DisconnectDevice(*link, false);
    return Fail(rc, "version");
  }

  // A cable login does not learn the device name; the new console tells it through "get -i".
  if (s.newFirmware && s.name[0] == '\0') NameCommand(*link, &s.name, 0);

  // The kind comes from the new console's version text, or from the fixed Rx7 kind for the old
  // console. In any other case `info` is printed as constructed.
  InstrumentInfo info;
  if (s.newFirmware) {
    ParseVersionText(s.versionText.data(), &info);
  } else if (s.typeCode == kConsoleTypeRx7) {
    // The old console's version line carries no code word: it is always the first logger.
    FillInstrumentInfo(kTypeRx7, static_cast<uint32_t>(s.version), &info);
  }
  std::printf("type: %d %s\n", s.typeCode, s.typeName.data());
  std::printf("kind: %d %s%s\n", info.type, info.name.data(),
              info.supported ? "" : " (not supported)");
  std::printf("name: %s\n", s.name.data());
  std::printf("version: %s (%d)\n", s.versionText.data(), s.version);
  std::printf("console: %s\n", s.newFirmware ? "new" : "old");
  std::printf("capabilities: 0x%08X\n", s.capabilities);
  std::printf("baud: %u\n", link->baudRate);
  std::fflush(stdout);
  // A failed disconnect still fails the command, even though everything has already been printed.
  rc = DisconnectDevice(*link, false);
  if (rc < 0) return Fail(rc, "disconnect");
  return 0;
}

// --rch, --rsch and --name are accepted only together with --radio. The channel and address are
// limited to 0-0xFFFF, and the baud code to 0-8.
const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<IdentifyOptions>();
  CLI::App* cmd = app.add_subcommand("identify", "connect to an instrument and show who it is");
  cmd->add_option("--port", options->port, "serial port (device path)")->required();
  auto* radio = cmd->add_flag("--radio", options->radio, "connect through the radio modems");
  cmd->add_option("--rch", options->rch, "hopping channel to program into the radio modem")
      ->check(CLI::Range(0, 0xFFFF))
      ->needs(radio);
  cmd->add_option("--rsch", options->rsch, "destination address for the radio modem")
      ->check(CLI::Range(0, 0xFFFF))
      ->needs(radio);
  cmd->add_option("--name", options->name, "device name to log in with over the radio")
      ->needs(radio);
  cmd->add_option("--baud", options->baudCode,
                  "baud code to raise the link to: 2 = 9600, 3 = 19200, 4 = 38400, 5 = 57600, "
                  "6 = 115200, 7 = 230400, 8 = 460800")
      ->check(CLI::Range(0, 8));
  cli::AddCommonOptions(cmd, options->common);
  cmd->callback([options] { cli::SetExitStatus(Identify(*options)); });
});

}  // namespace
