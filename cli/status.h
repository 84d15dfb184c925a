// Exit statuses, failure messages and the diagnostic log of tavobsl: the one place every
// subcommand reports through.
//
// A subcommand's run holds a Run: it opens the diagnostic log (by default
// $XDG_DATA_HOME/Tavrion/TavoBSL/tavobsl.errors.txt, folder 0700, file 0600; --log PATH
// instead), knows -q and -v, and turns a failed step's result code into one line on stderr
//
//   tavobsl: COMMAND: WHAT failed (CODE): TEXT (log: PATH)
//
// and into the exit status. The TEXT is the library's own for the code (LinkResultText for the
// console and the serial layer under it, BSLResultText for the bootloader, FlashCodeText for a
// flash run, strerror for a file's errno), so a code reads the same in every subcommand; the Domain
// says which library the code came from, because the layers' numbers overlap (-1 is "lacks the
// capability" for the console and "refused" for the bootloader).
//
// Exit statuses are kinds of failure, not codes: each number has one meaning, listed in
// kExitStatuses (shown by `tavobsl --help` and in README.md).
//
// To add a subcommand: give its options struct a CommonOptions, call AddCommonOptions on it,
// make a Run at the start of the callback, OpenLog(), and report every failure with Fail()
// (a library code) or Error() (the subcommand's own finding, with an ExitStatus). To add a
// kind of failure: a new number in ExitStatus (never reuse one), its row in kExitStatuses, the
// codes that lead to it in ExitStatusOf() (status.cpp), and the line in README.md.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "log/log.h"

namespace cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,           // any failure not listed below
  kExitUsage = 2,            // bad command line: unknown option, missing or bad value
  kExitPortMissing = 3,      // the port does not exist
  kExitPortBusy = 4,         // another program holds the port
  kExitPortDenied = 5,       // no permission for the port
  kExitNotSerial = 6,        // not a serial port, or the port failed (adapter unplugged)
  kExitNoDevice = 7,         // nothing answered on the port
  kExitDeviceError = 8,      // the device refused, or answered what could not be read
  kExitWrongDevice = 9,      // the device (or the file's device) is not the one expected
  kExitPartial = 10,         // some settings could not be read or written
  kExitFileError = 11,       // a file could not be read or written
  kExitBadFile = 12,         // a file's contents are not valid (image, backup)
  kExitBootloader = 13,      // the device is in its bootloader, or the bootloader is missing
  kExitNotSupported = 14,    // the device or the link cannot do this
  kExitLogError = 15,        // the diagnostic log named with --log cannot be opened
  kExitWebUnreachable = 16,  // the web service could not be reached or failed the request
  kExitWebBadAnswer = 17,    // the version service's answer could not be read
  kExitWebRefused = 18,      // the feedback service did not confirm the feedback
  kExitCancelled = 130,      // stopped with Ctrl-C (at a safe point)
};

struct ExitStatusRow {
  int status;
  const char* meaning;
};

inline constexpr std::array<ExitStatusRow, 20> kExitStatuses = {{
    {kExitOk, "success"},
    {kExitFailed, "failed for another reason (see the message and the log)"},
    {kExitUsage, "bad command line: unknown option, missing or bad value"},
    {kExitPortMissing, "the port does not exist"},
    {kExitPortBusy, "the port is in use by another program"},
    {kExitPortDenied, "no permission for the port (join the dialout group)"},
    {kExitNotSerial, "not a serial port, or the port failed (adapter unplugged?)"},
    {kExitNoDevice, "nothing answered on the port"},
    {kExitDeviceError, "the device refused, or its answer could not be read"},
    {kExitWrongDevice, "the device is not the one expected (kind, unit)"},
    {kExitPartial, "some settings could not be read or written"},
    {kExitFileError, "a file could not be read or written"},
    {kExitBadFile, "a file's contents are not valid (firmware image, settings backup)"},
    {kExitBootloader, "the device is in its bootloader, or its bootloader is missing"},
    {kExitNotSupported, "the device or the link cannot do this"},
    {kExitLogError, "the diagnostic log cannot be opened"},
    {kExitWebUnreachable, "the web service could not be reached or failed the request"},
    {kExitWebBadAnswer, "the version service's answer could not be read"},
    {kExitWebRefused, "the feedback service did not confirm the feedback"},
    {kExitCancelled, "stopped with Ctrl-C at a safe point"},
}};

// The table as the help text shows it ("Exit status:" and one line per row).
std::string ExitStatusHelp();

// Which library a result code came from.
enum class Domain {
  kConsole,       // console operations (device_link.h, settings.h) and the serial layer
  kBootloader,    // bootloader operations (bsl.h) and the serial layer
  kFile,          // a negated errno about a file (or a bootloader file code: -100, -60)
  kFlash,         // the end of a guarded flash run (app/flash_run.h): its own codes, then the
                  // bootloader's, then the console's (its identity checks)
  kSession,       // session operations (session/session.h): its own codes, then the console's
  kSettingsFile,  // reading a settings file (settings_file.h ReadInfoFile): its file and
                  // content codes, else a negated errno
};

// The exit status of a failed step's code; kExitFailed for a code with no status of its own.
int ExitStatusOf(Domain domain, int code);
// The code's one-line text from its library. Never empty.
std::string ResultText(Domain domain, int code);

// The options every subcommand has.
struct CommonOptions {
  std::string logPath;   // empty: the default log in the data folder
  bool quiet = false;    // no progress and no notes; results and errors still
  bool verbose = false;  // more detail on screen, and every byte count in the log
};
void AddCommonOptions(CLI::App* command, CommonOptions& options);

// The default log file: $XDG_DATA_HOME (or ~/.local/share) + /Tavrion/TavoBSL/tavobsl.errors.txt.
// Empty when neither variable gives an absolute folder.
std::string DefaultLogPath();

// One run of a subcommand: its log and its messages.
class Run {
 public:
  Run(std::string command, const CommonOptions& options);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Opens the log. An explicit --log that cannot be opened is an error: returns kExitLogError
  // after saying why. The default log that cannot be made only warns (the run goes on without
  // one). Returns kExitOk otherwise.
  int OpenLog();
  LogChannel* log() const { return log_.get(); }
  bool quiet() const { return options_.quiet; }
  bool verbose() const { return options_.verbose; }

  // "tavobsl: COMMAND: WHAT failed (CODE): TEXT (log: PATH)" on stderr and in the log; returns
  // ExitStatusOf(domain, code).
  int Fail(const char* what, int code, Domain domain) const;
  // "tavobsl: COMMAND: MESSAGE (log: PATH)" on stderr and in the log; returns `status`.
  int Error(int status, const std::string& message) const;
  // "tavobsl: COMMAND: warning: MESSAGE" on stderr and in the log.
  void Warn(const std::string& message) const;
  // A note or progress line on stdout, unless -q.
  void Say(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  std::string LogSuffix() const;

  std::string command_;
  CommonOptions options_;
  std::unique_ptr<LogChannel> log_;
};

}  // namespace cli
