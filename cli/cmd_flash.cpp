// tavobsl flash: reprograms an instrument on a port directly through its TavoBSL bootloader:
// connect, erase INFO and main flash, upload the image, write the vectors, disconnect.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bsl/bsl.h"
#include "cli/command.h"
#include "cli/connect.h"
#include "log/log.h"
#include "session/instrument_types.h"

namespace {

constexpr uint32_t kRetries = 3;
constexpr int kBarWidth = 40;

struct FlashOptions {
  std::string port;
  std::string firmware;
  std::string kind;
  std::string logPath;
  bool verbose = false;
};

// Set by Ctrl-C; the progress hook hands it to the bootloader engine as a stop request.
volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnInterrupt(int) {
  gStopRequested = 1;
}

// Catches Ctrl-C for the life of the object, so a running transfer ends cleanly (-40) instead
// of leaving the port and the device in the middle of a command.
class InterruptGuard {
 public:
  InterruptGuard() {
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

// A bar on a terminal; otherwise a line at every tenth of the work, for logs and pipes.
class ProgressView {
 public:
  explicit ProgressView(bool terminal) : terminal_(terminal) {}

  bool Report(uint32_t total, uint32_t done, int stage, char op) {
    if (stage == 2 && gStopRequested != 0) {
      // The closing report of a cancelled step: end the bar where it stopped.
      if (terminal_) std::printf("\n");
      std::fflush(stdout);
      return false;
    }
    int percent = total == 0 || stage == 2 ? 100 : static_cast<int>(uint64_t{done} * 100 / total);
    if (percent > 100) percent = 100;
    const char* label = op == 'X' ? "erase " : "upload";
    if (op != op_) {
      op_ = op;
      shown_ = -100;
    }
    if (terminal_) {
      char bar[kBarWidth + 1];
      int filled = percent * kBarWidth / 100;
      for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
      bar[kBarWidth] = '\0';
      std::printf("\r%s [%s] %3d%%", label, bar, percent);
      if (stage == 2) std::printf("\n");
    } else if (percent / 10 != shown_ / 10) {
      std::printf("%s %d%%\n", label, percent);
    }
    shown_ = percent;
    std::fflush(stdout);
    return gStopRequested == 0;
  }

 private:
  bool terminal_;
  char op_ = 0;
  int shown_ = -100;
};

const char* ResultText(int code) {
  switch (code) {
    case kBslRefused:
      return "the bootloader refused a command";
    case kBslMissingArgument:
      return "a required argument is missing";
    case kBslOutOfRange:
      return "an argument or the image is out of range";
    case kBslNoAnswer:
      return "no answer from the device, or the port closed";
    case kBslNoAttempt:
      return "no attempt was made";
    case kBslCancelled:
      return "cancelled by the user";
    case kBslNoMemory:
      return "out of memory";
    case kBslInvalidFile:
      return "not a valid TI-TXT file";
    case kBslDamagedImage:
      return "the built-in image is damaged";
    case kBslDeviceError:
      return "the device answered ERROR or did not acknowledge the connect";
    case kBslMissing:
      return "no TavoBSL bootloader answered";
    case kPortNotFound:
      return "the port does not exist";
    case kPortInUse:
      return "the port is in use by another program";
    case kPortDenied:
      return "no permission to open the port (join the dialout group)";
    default:
      return code < 0 ? std::strerror(-code) : "unexpected result";
  }
}

int Fail(const char* what, int code) {
  return cli::ReportFailure("flash", what, code, ResultText(code));
}

// "14", "PX" or "px": the kind number, or -1.
int ParseKind(const std::string& text) {
  if (text.empty()) return -1;
  bool digits = true;
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (digits) {
    if (text.size() > 2) return -1;
    int kind = std::stoi(text);
    return kind <= kLastKnownType ? kind : -1;
  }
  int kind = InstrumentTypeFromCode(text.c_str());
  return kind > 0 ? kind : -1;
}

int Flash(const FlashOptions& o) {
  std::unique_ptr<LogChannel> log;
  if (!o.logPath.empty()) {
    log = LogOpen(o.logPath.c_str(), o.verbose ? LOG_TRACE : LOG_DETAIL, false);
  }
  HostBSL bsl(log.get());
  if (bsl.constructError != 0) return Fail("start", bsl.constructError);
  if (!o.firmware.empty()) {
    int loaded = BSLLoadTIFile(bsl, o.firmware.c_str());
    if (loaded < 0) {
      // Here a negated errno is about the file, not about a port.
      bool fileError = loaded != kBslInvalidFile && loaded != kBslNoMemory;
      std::fprintf(stderr, "flash: loading the firmware file failed (%d): %s\n", loaded,
                   fileError ? std::strerror(-loaded) : ResultText(loaded));
      return cli::ExitStatusFor(loaded);
    }
  }
  int kind = o.kind.empty() ? bsl.firmwareTarget : ParseKind(o.kind);
  if (kind < 0) {
    std::fprintf(stderr, "flash: unknown kind \"%s\" (a number 0-21 or a code word such as PX)\n",
                 o.kind.c_str());
    return 2;
  }
  InstrumentInfo info;
  FillInstrumentInfo(kind, 999, &info);
  const bool five = info.extendedMemory != 0;
  std::printf("image %s (version %d.%02d) for %s, kind %d\n", bsl.firmwareLabel.data(),
              bsl.firmwareVersion / 100, bsl.firmwareVersion % 100, info.name.data(), kind);
  if (o.verbose) {
    std::printf("memory map: flash %X-%X, INFO %X x %u of %u bytes, %s addresses, %u baud\n",
                info.flashStart, info.flashEnd, info.infoStart, info.infoSegments,
                info.infoSegmentSize, five ? "five-digit" : "four-digit", info.bslBaud);
  }
  if (!o.kind.empty() && kind != bsl.firmwareTarget) {
    std::fprintf(stderr,
                 "flash: note: the image is for kind %d, flashing with the map of kind %d\n",
                 bsl.firmwareTarget, kind);
  }

  InterruptGuard interrupts;
  ProgressView view(isatty(STDOUT_FILENO) == 1);
  bsl.reportProgress = [&view](uint32_t total, uint32_t done, int stage, char op) {
    return view.Report(total, done, stage, op);
  };
  const uint32_t start = MsClock();

  std::printf("connecting on %s\n", o.port.c_str());
  std::fflush(stdout);
  int rc = BSLConnect(bsl, o.port.c_str(), info.bslBaud, true, kRetries);
  if (rc < 0) return Fail("connect", rc);
  std::printf("TavoBSL version %d\n", rc);
  // Each step runs only when the one before succeeded and nobody pressed Ctrl-C.
  struct Step {
    const char* name;
    std::function<int()> run;
  };
  const Step steps[] = {
      {"erasing INFO",
       [&] {
         return BSLEraseINFO(bsl, info.infoStart, info.infoSegments, info.infoSegmentSize, five);
       }},
      {"erasing flash", [&] { return BSLEraseFlash(bsl, info.flashStart, info.flashEnd, five); }},
      {"uploading", [&] { return BSLSendFirmware(bsl, five); }},
  };
  for (const auto& step : steps) {
    rc = gStopRequested != 0 ? kBslCancelled : step.run();
    if (rc < 0) {
      BSLDisconnect(bsl);
      return Fail(step.name, rc);
    }
  }
  if (BSLSendVectors(bsl) == 0) {
    std::printf("the device did not acknowledge the vectors; it restarts anyway\n");
  }
  BSLDisconnect(bsl);
  std::printf("flashed %s in %u s\n", bsl.firmwareLabel.data(), (MsClock() - start) / 1000);
  return 0;
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<FlashOptions>();
  CLI::App* cmd = app.add_subcommand(
      "flash", "reprogram an instrument directly through its TavoBSL bootloader");
  cmd->add_option("--port", options->port, "serial port (device path)")->required();
  cmd->add_option("--firmware", options->firmware,
                  "TI-TXT file to flash (default: the built-in image)");
  cmd->add_option("--kind", options->kind,
                  "device kind, a number 0-21 or its code word such as PX (default: the "
                  "image's target)");
  cmd->add_option("--log", options->logPath, "diagnostic log file");
  cmd->add_flag("-v,--verbose", options->verbose, "show the memory map; log every byte count");
  cmd->callback([options] { cli::SetExitStatus(Flash(*options)); });
});

}  // namespace
