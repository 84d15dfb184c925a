/*
 * Maps the result codes of the port, console, bootloader, flash, session and settings-file layers
 * onto the exit statuses of status.h, and implements Run, through which a subcommand opens its
 * diagnostic log and writes failures, warnings and notes. Each domain tries its own codes first
 * and falls back to a lower layer's mapping, ending at the port codes and kExitFailed. Until
 * OpenLog has opened a log, LogSuffix adds nothing to error lines.
 */
#include "cli/status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/flash_run.h"
#include "bsl/bsl.h"
#include "console/device_link.h"
#include "session/session.h"
#include "session/settings_file.h"

namespace cli {
namespace {

constexpr const char* kLogTag = "tavobsl";
constexpr const char* kLogName = "tavobsl.errors.txt";
constexpr long kLogMostBytes = 4L << 20;  // a longer log is cut back to its tail at start
// 4 MiB and 1 MiB: a 5 MiB log is cut to its last 1 MiB when a run opens it.
constexpr long kLogKeptBytes = 1L << 20;

// Serial codes read the same whichever library passed them up.
int PortStatus(int code) {
  // The fallback of both the console and the bootloader mappings; an unlisted code gives
  // kExitFailed.
  switch (code) {
    case kPortNotFound:
      return kExitPortMissing;
    case kPortInUse:
      return kExitPortBusy;
    case kPortDenied:
      return kExitPortDenied;
    case kPortNotSerial:
    case kPortIoError:
    case kPortSystemError:
      return kExitNotSerial;
    case kPortBadRate:
      return kExitNotSupported;
    default:
      return kExitFailed;
  }
}

int ConsoleStatus(int code) {
  // Console link codes grouped by kind of failure: missing capabilities, bad arguments or names,
  // silence, unreadable or refusing answers; anything else may be a serial code and goes to
  // PortStatus.
  switch (code) {
    case kLinkNoCapability:
    case kLinkSettingRefused:
    case kLinkNotSupported:
    case kLinkNoRadio:
      return kExitNotSupported;
    case kLinkMissingArgument:
    case kLinkInvalidArgument:
    case kNameBadChar:
    case kNameForbiddenChar:
    case kNameReserved:
    case kNameEmpty:
    case kNameTooLong:
    case kNameHighChar:
      return kExitUsage;
    case kLinkNothingListening:
    case kLinkNoAnswer:
    case kLinkOnlyEmpty:
    case kLinkBaudLost:
      return kExitNoDevice;
    case kLinkModemSetup:
    case kLinkBadAnswer:
    case kLinkEmptyAnswer:
    case kLinkEcho:
    case kLinkRelay:
    case kLinkRefused:
    case kLinkEmptyName:
    case kLinkDataFlashBroken:
      return kExitDeviceError;
    case kLinkPartial:
      return kExitPartial;
    case kLinkIdentity:
      return kExitWrongDevice;
    case kLinkCancelled:
      return kExitCancelled;
    case kLinkBslConnected:
    case kLinkBslWaiting:
      return kExitBootloader;
    default:
      return PortStatus(code);
  }
}

int BootloaderStatus(int code) {
  // The same scheme for bootloader codes; out-of-range addresses and invalid or damaged images
  // count as a bad file.
  switch (code) {
    case kBslRefused:
    case kBslDeviceError:
      return kExitDeviceError;
    case kBslMissingArgument:
      return kExitUsage;
    case kBslOutOfRange:
    case kBslInvalidFile:
    case kBslDamagedImage:
      return kExitBadFile;
    case kBslNoAnswer:
    case kBslNoAttempt:
      return kExitNoDevice;
    case kBslCancelled:
      return kExitCancelled;
    case kBslAlreadyConnected:
    case kBslWaitingForHost:
    case kBslMissing:
      return kExitBootloader;
    default:
      return PortStatus(code);
  }
}

// Makes every missing folder of `path`, each 0700. False with errno.
bool MakeFolders(const std::string& path) {
  // Makes each prefix that ends before a slash, skipping a leading slash, then the whole path: for
  // "/a/b" it tries "/a" then "/a/b". EEXIST is ignored, so folders that exist keep their own
  // modes.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

// Makes `path` a folder only its owner can enter (creating it when missing). False with errno.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  // A folder that already existed with other permissions is set to 0700; only a failing chmod
  // makes this false.
  return (st.st_mode & 0777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatusRow& row : kExitStatuses) {
    std::array<char, 16> number{};
    // The number is padded to three columns so 2 and 130 line up.
    std::snprintf(number.data(), number.size(), "  %3d  ", row.status);
    text += number.data();
    text += row.meaning;
    text += "\n";
  }
  return text;
}

int ExitStatusOf(Domain domain, int code) {
  switch (domain) {
    case Domain::kConsole:
      return ConsoleStatus(code);
    case Domain::kBootloader:
      return BootloaderStatus(code);
    case Domain::kFile:
      // kBslInvalidFile is a bad file, kBslNoMemory a general failure, and any other code, a
      // negated errno, a file error.
      if (code == kBslInvalidFile) return kExitBadFile;
      return code == kBslNoMemory ? kExitFailed : kExitFileError;
    case Domain::kFlash:
      switch (code) {
        case app::kFlashNeedsKind:
          return kExitUsage;
        case app::kFlashImageOutside:
          return kExitBadFile;
        case app::kFlashWrongDevice:
          return kExitWrongDevice;
        default: {
          // A flash run's remaining codes may come from the bootloader or from the console's
          // identity checks; the bootloader mapping is tried first, and the console's only when it
          // gives no status of its own.
          const int status = BootloaderStatus(code);
          return status != kExitFailed ? status : ConsoleStatus(code);
        }
      }
    case Domain::kSession:
      switch (code) {
        case kSessionLoginFailed:
          return kExitDeviceError;
        case kSessionNotSupported:
          return kExitNotSupported;
        case kFileMissing:
        case kFileDenied:
        case kFileBadHandle:
          return kExitFileError;
        default:
          return ConsoleStatus(code);
      }
    case Domain::kSettingsFile:
      // Link codes are mapped here rather than through ConsoleStatus because they mean other
      // things while a settings file is read; everything unlisted, negated errnos included, is a
      // file error.
      switch (code) {
        case kLinkBadAnswer:
          return kExitWrongDevice;
        case kLinkInvalidArgument:
        case kLinkNoMemory:
          return kExitBadFile;
        case kLinkNotSupported:
          return kExitNotSupported;
        case kLinkMissingArgument:
          return kExitUsage;
        default:
          return kExitFileError;
      }
  }
  // Reached only for a Domain value outside its enumerators.
  return kExitFailed;
}

std::string ResultText(Domain domain, int code) {
  const char* text = nullptr;
  switch (domain) {
    case Domain::kConsole:
      text = LinkResultText(code);
      break;
    case Domain::kBootloader:
      text = BSLResultText(code);
      break;
    case Domain::kFlash:
      text = app::FlashCodeText(code);
      break;
    case Domain::kSession:
      text = SessionResultText(code);
      break;
    case Domain::kSettingsFile:
      text = SettingsFileResultText(code);
      // A code the settings-file library has no text for is taken as a negated errno; the sign is
      // dropped for strerror.
      if (text == nullptr) text = std::strerror(code < 0 ? -code : code);
      break;
    case Domain::kFile:
      text = code == kBslInvalidFile || code == kBslNoMemory
                 ? BSLResultText(code)
                 : std::strerror(code < 0 ? -code : code);
      break;
  }
  // A library with no text for a code yields this fallback, so the result is never empty.
  return text != nullptr ? text : "unexpected result";
}

void AddCommonOptions(CLI::App* command, CommonOptions& options) {
  command->add_option("--log", options.logPath,
                      "diagnostic log file (default: the data folder's tavobsl.errors.txt)");
  command->add_flag("-q,--quiet", options.quiet,
                    "no progress and no notes, only results and errors");
  command->add_flag("-v,--verbose", options.verbose, "more detail; every byte count in the log");
}

std::string DefaultLogPath() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Only absolute values count: a relative XDG_DATA_HOME falls back to HOME, and when neither
  // works the empty result means no default log.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  return base + "/Tavrion/TavoBSL/" + kLogName;
}

Run::Run(std::string command, const CommonOptions& options)
    : command_(std::move(command)), options_(options) {}

int Run::OpenLog() {
  const bool chosen = !options_.logPath.empty();
  std::string path = chosen ? options_.logPath : DefaultLogPath();
  if (path.empty()) {
    Warn("no diagnostic log: neither XDG_DATA_HOME nor HOME names a folder");
    return kExitOk;
  }
  if (!chosen) {
    // The data folder and the two below it, each private: the log can hold device passwords.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string maker = folder.substr(0, folder.rfind('/'));
    const std::string base = maker.substr(0, maker.rfind('/'));
    if (!MakeFolders(base)) {
      Warn("no diagnostic log: cannot make " + base + ": " + std::strerror(errno));
      return kExitOk;
    }
    if (!PrivateFolder(maker) || !PrivateFolder(folder)) {
      Warn("no diagnostic log: cannot make " + folder + ": " + std::strerror(errno));
      return kExitOk;
    }
  }
  // The file is made here, not at the first line, so a path that cannot be written is known
  // before any device is touched.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    const std::string why = "cannot open the log " + path + ": " + std::strerror(errno);
    // Only a path the user named stops the run; a default log that cannot be opened just leaves
    // the run without a log.
    if (chosen) return Error(kExitLogError, why);
    Warn("no diagnostic log: " + why);
    return kExitOk;
  }
  // The mode given to open applies only when the file is created, so an existing default log is
  // set back to 0600 here; a failure is ignored.
  if (!chosen) (void)fchmod(fd, 0600);
  // The descriptor only proved the path writable; LogOpen opens the file itself.
  close(fd);
  // With -v every trace line is logged, otherwise lines down to the detail level.
  log_ = LogOpen(path.c_str(), options_.verbose ? LOG_TRACE : LOG_DETAIL, false);
  if (LogFileSize(log_.get()) > kLogMostBytes) LogKeepTail(log_.get(), kLogKeptBytes);
  LogPrint(log_.get(), LOG_INFO, kLogTag, "tavobsl %s: %s", TAVOBSL_VERSION, command_.c_str());
  return kExitOk;
}

std::string Run::LogSuffix() const {
  return log_ ? " (log: " + log_->path + ")" : std::string();
}

int Run::Fail(const char* what, int code, Domain domain) const {
  std::array<char, 32> number{};
  // For example, Fail("write", -3, Domain::kBootloader) writes "write failed (-3): " followed by
  // BSLResultText(-3), and returns that code's exit status.
  std::snprintf(number.data(), number.size(), " (%d): ", code);
  return Error(ExitStatusOf(domain, code),
               std::string(what) + " failed" + number.data() + ResultText(domain, code));
}

int Run::Error(int status, const std::string& message) const {
  // Flushing stdout first keeps a note or progress line printed earlier ahead of the message when
  // both streams reach one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "tavobsl: %s: %s%s\n", command_.c_str(), message.c_str(),
               LogSuffix().c_str());
  LogPrint(log_.get(), LOG_ERROR, kLogTag, "%s: %s", command_.c_str(), message.c_str());
  return status;
}

void Run::Warn(const std::string& message) const {
  // Flushed for the same reason as in Error; a warning gets no log suffix because it does not end
  // the run.
  std::fflush(stdout);
  std::fprintf(stderr, "tavobsl: %s: warning: %s\n", command_.c_str(), message.c_str());
  LogPrint(log_.get(), LOG_ERROR, kLogTag, "%s: warning: %s", command_.c_str(), message.c_str());
}

void Run::Say(const char* format, ...) const {
  // -q drops only these notes; errors and warnings still go to stderr.
  if (options_.quiet) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace cli
