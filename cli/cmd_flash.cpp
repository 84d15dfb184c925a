// tavobsl flash: reprograms an instrument on a port directly through its TavoBSL bootloader.
// The guarded sequence itself is app::FlashRun; this file parses the options and draws.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/flash_run.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "serial/serial.h"

namespace {

struct FlashOptions {
  std::string port;
  std::string firmware;
  std::string kind;
  bool force = false;
  cli::CommonOptions common;
};

// A bar with bytes, rate and time left on a terminal; otherwise a line at every tenth of the
// work, for logs and pipes. A step that failed ends where it stopped, never at 100 %. With -q
// only warnings are shown.
class ProgressView : public app::FlashView {
 public:
  ProgressView(bool terminal, bool quiet) : terminal_(terminal), quiet_(quiet) {}

  void Note(const std::string& text) override {
    if (quiet_ && text.rfind("warning", 0) != 0) return;
    EndLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  bool Progress(char op, uint64_t total, uint64_t done, bool end) override {
    if (quiet_) return !cli::StopRequested();
    if (op != op_) {
      EndLine();
      op_ = op;
      shown_ = -100;
      start_ = MsClock();
    }
    // 100 % is shown only for a step that ended well.
    const bool complete = end && done >= total;
    const int percent = cli::ProgressPercent(done, total, complete);
    const char* label = op == 'X' ? "erase" : "upload";
    const std::string detail = cli::TransferDetail(done, total, MsClock() - start_, end);
    if (terminal_) {
      std::printf("\r%-6s %s %3d%% %s   ", label, cli::ProgressBar(percent).c_str(), percent,
                  detail.c_str());
      open_ = true;
      if (end) EndLine();
    } else if (percent / 10 != shown_ / 10 || (end && !complete)) {
      std::printf("%s %d%% (%s)%s\n", label, percent, detail.c_str(),
                  end && !complete ? " stopped" : "");
    }
    shown_ = percent;
    if (end) op_ = 0;
    std::fflush(stdout);
    return !cli::StopRequested();
  }

  bool StopRequested() override { return cli::StopRequested(); }

 private:
  void EndLine() {
    if (open_) std::printf("\n");
    open_ = false;
  }

  bool terminal_;
  bool quiet_;
  bool open_ = false;
  char op_ = 0;
  int shown_ = -100;
  uint32_t start_ = 0;
};

int Flash(const FlashOptions& o) {
  cli::InterruptGuard interrupts;
  cli::Run run("flash", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  app::FlashRequest request;
  request.port = o.port;
  request.firmware = o.firmware;
  request.force = o.force;
  if (!o.kind.empty()) {
    request.kind = app::ParseKindArgument(o.kind);
    if (request.kind < 0) {
      return run.Error(cli::kExitUsage,
                       "unknown kind \"" + o.kind + "\" (a number 0-21 or a code word such as PX)");
    }
  }
  ProgressView view(isatty(STDOUT_FILENO) == 1, o.common.quiet);
  const app::FlashResult result = app::FlashRun(request, view, run.log());
  if (result.code < 0) {
    // A load's negated errno is about the file, not about a port.
    const cli::Domain domain =
        result.step == app::FlashStep::kLoad ? cli::Domain::kFile : cli::Domain::kFlash;
    return run.Error(cli::ExitStatusOf(domain, result.code),
                     std::string(app::FlashStepName(result.step)) + " failed (" +
                         std::to_string(result.code) + "): " + result.reason);
  }
  std::printf("flashed %s in %u s\n", result.label.c_str(), result.seconds);
  return 0;
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<FlashOptions>();
  CLI::App* cmd = app.add_subcommand(
      "flash", "reprogram an instrument directly through its TavoBSL bootloader");
  cmd->add_option("--port", options->port, "serial port (device path)")->required();
  cmd->add_option("--firmware", options->firmware,
                  "TI-TXT file to flash, named \"KIND VERSION.txt\" such as \"PX 1.20.txt\" "
                  "(default: the built-in image, for its own kind only)");
  cmd->add_option("--kind", options->kind,
                  "device kind, a number 0-21 or its code word such as PX (default: the kind "
                  "the file's name gives); needed for a file whose name names none");
  cmd->add_flag("--force", options->force,
                "write even when the device or --kind disagrees with the image, or the device "
                "cannot be asked");
  cli::AddCommonOptions(cmd, options->common);
  cmd->callback([options] { cli::SetExitStatus(Flash(*options)); });
});

}  // namespace
