// The text console of a simulated field instrument (logger, meter or comm device), with its
// resident TavoBSL bootloader behind it.
//
// Framing: the host sends lines ending in "\r"; the console answers "\r" BODY "\r>" (an empty
// answer is "\r\r>"), does not echo, and ignores empty lines. It listens at 9600 baud until
// "set -baud N" (0..6 = 9600, 19200, 38400, 57600, 115200, 230400, 460800) is answered "OK" at
// the old rate; from then on it listens at the new rate, and bytes sent at any other rate are
// noise (dropped, the partial line with them). An answer is lost when the host is at another
// rate than the console at the moment it is sent.
//
// Built-in commands: "get -ver" ("WORD X.YZ"; "ERROR" from the old console), "show" (the old
// console's labelled lines ID:, Version:, Radio:, Wake:, Resets:), "login [NAME]", "logout",
// "query" (the device name), "set -baud N", "boot DEJV" (answers "OK" and hands every following
// byte to the bootloader until it restarts the device). Anything unknown is answered "ERROR"
// (or "?" with --unknown "?").
//
// A radio logger (profile.radio) sleeps until it has heard carriage returns for --wake-ms
// (default 5000) with gaps under half a second; awake it answers only "query" and "login NAME"
// (its own name) until logged in, and "logout" puts it back to sleep without a word.
//
// Extending without editing this file: register handlers from a file of your own, keyed by the
// command's first word or first two words (two-word keys are tried first):
//
//   const bool kSiteCommands = sim::RegisterConsoleCommand(
//       "get -site", [](sim::InstrumentConsole& c, const sim::ConsoleCommand&,
//                       sim::ConsoleReply& reply) { reply.body = c.Setting("site"); });
//
// Handlers see the console's profile (kind, word, old or new console), its options, its
// bootloader core and a settings store keyed by name (Setting / SetSetting / HasSetting). When no
// handler matches, "get -NAME" answers the stored setting NAME and "set -NAME VALUE" stores it
// ("OK"), for names the store already holds (seed them with SetSetting, or on the command line
// with --setting-NAME VALUE). Registered handlers apply to every console; SetHandler overrides
// one console's.
//
// Settings live in the device's information memory (INFO): the store is valid only while INFO
// holds the firmware's settings mark (a magic word and a checksum of the store), which the
// console rewrites on every change. Erasing INFO through the bootloader wipes them: when the
// device next starts its application, the store holds the firmware's defaults again (those a
// model declares with SetFirmwareDefault; everything else is gone). With --state FILE the flash
// and the store are kept across runs (loaded at start, saved after every restart and on stop).
//
// A device that has just restarted (after the vector write) answers nothing for its kind's
// start-up time (--startup-ms MS overrides it). Session commands: "login *6094" (the service
// login, typed a character at a time) unlocks the "set" commands of kinds that need it; "logout"
// locks them again; "get -batt" (--batt PERCENT, default 90); "post" and "post -init"
// ("Code Good!", or "Code Corrupt!" with --post corrupt).
//
// Per-setting faults: --fault-NAME refuse|silent|error makes "set -NAME" answer "Refused"
// (refuse), makes "get -NAME" and "set -NAME" go unanswered (silent) or answer "ERROR" (error).
// Update faults: --boot-answer ok|dollars|error|missing|none (how "boot DEJV" is answered: "OK"
// or "$$" and the bootloader starts; "ERROR"; "TavoBSL MISSING"; nothing), --bsl-fault LIST
// (the bootloader's hardware faults: erase-info, erase-flash, vectors, dead-after=N; see
// tavobsl_core.h), --restart-hang 1 (the new firmware never starts answering after the restart).
//
// Options: --version X.YZ, --name NAME (default "TAVO01"), --sn TEXT, --word WORD (the version
// line's first word), --ver-text TEXT (the whole version line), --reply normal|error|empty
// (error: "ERROR" to everything; empty: just the prompt to everything), --lose-baud-reply 1
// (switch rate without answering "set -baud"), --unknown TEXT, --answer-delay MS, --state FILE,
// --startup-ms MS, --batt N, --post good|corrupt, --fault-NAME KIND, --boot-answer KIND,
// --bsl-fault LIST, --restart-hang 1, and for the old console
// --radio N --wake N --resets N.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/models/tavobsl_core.h"

namespace sim {

struct ConsoleProfile {
  std::string device;  // registered device name ("rx70")
  int kind = 0;        // device kind number: memory map and stand-in firmware
  std::string word;    // first word of the version line ("RX70")
  std::string version = "2.05";
  bool oldConsole = false;    // the first logger model's console: no "get -ver", only "show"
  bool radio = false;         // a sleeping radio logger
  uint32_t startupMs = 0;     // silence after a restart
  bool serviceLogin = false;  // "set" commands need the service login
};

struct ConsoleCommand {
  std::string text;                // the line without its carriage return
  std::vector<std::string> words;  // split at spaces

  // The text after the first two words ("set -site A B" gives "A B"); empty when there is none.
  std::string Argument() const;
};

struct ConsoleReply {
  std::string body;      // sent as "\r" BODY "\r>"
  bool raw = false;      // send `body` exactly as it is
  bool silent = false;   // no answer at all
  uint32_t delayMs = 0;  // added to the console's answer delay
};

class InstrumentConsole;
using ConsoleHandler = std::function<void(InstrumentConsole& console, const ConsoleCommand& command,
                                          ConsoleReply& reply)>;

// Adds a handler for every console. Returns true (for a namespace-scope constant).
bool RegisterConsoleCommand(const std::string& key, ConsoleHandler handler);

class InstrumentConsole : public DeviceModel {
 public:
  InstrumentConsole(ConsoleProfile profile, const ModelOptions& options);

  void Receive(std::string_view bytes, uint32_t baud, Line& line) override;

  // A handler for this console only; it wins over registered ones.
  void SetHandler(const std::string& key, ConsoleHandler handler);

  const ConsoleProfile& profile() const { return profile_; }
  const ModelOptions& options() const { return options_; }
  TavoBslCore& core() { return core_; }

  bool HasSetting(const std::string& name) const { return settings_.count(name) != 0; }
  std::string Setting(const std::string& name) const;
  // Stores a setting (and rewrites the settings mark in INFO).
  void SetSetting(const std::string& name, const std::string& value);
  void EraseSetting(const std::string& name);
  // Every setting whose name starts with `prefix`.
  std::vector<std::string> SettingNames(const std::string& prefix) const;
  // The value a setting takes when INFO has been wiped (the firmware's built-in default).
  void SetFirmwareDefault(const std::string& name, const std::string& value);
  // True while the service login is in force.
  bool ServiceLoggedIn() const { return serviceLoggedIn_; }
  // Called when the server stops: keeps the state file.
  void Stop() override;

  // The version line "get -ver" answers.
  std::string VersionLine() const;
  const std::string& DeviceName() const { return name_; }
  uint32_t ListenBaud() const { return listenBaud_; }
  bool Awake() const { return awake_; }
  bool LoggedIn() const { return loggedIn_; }
  // Every complete line heard (at the right rate), without its carriage return.
  const std::vector<std::string>& Heard() const { return heard_; }
  // Changes a fault option while serving ("reply", "lose-baud-reply", ...).
  // "bsl-fault" takes effect at once: a dead line comes back.
  void SetOption(const std::string& key, const std::string& value);

  // Sees every byte the console hears (at its rate, while awake) before the console does;
  // returning true takes the byte away from the console. For pass-through modes ("term").
  using ByteTap = std::function<bool(char c, Line& line)>;
  void SetByteTap(ByteTap tap) { byteTap_ = std::move(tap); }

 private:
  void HandleByte(char c, uint32_t baud, Line& line);
  void HandleLine(const std::string& text, Line& line);
  bool RadioGate(const ConsoleCommand& command) const;
  void Answer(const ConsoleReply& reply, Line& line);
  void Builtin(const ConsoleCommand& command, ConsoleReply& reply, Line& line, bool* answered);
  bool SettingFault(const ConsoleCommand& command, ConsoleReply& reply) const;
  void Restarted(Line& line);
  // The settings mark: a magic word and the store's checksum at the start of INFO.
  std::vector<uint8_t> SettingsMark() const;
  void WriteSettingsMark();
  bool SettingsMarkValid() const;
  void SaveState() const;
  bool LoadState();

  ConsoleProfile profile_;
  ModelOptions options_;
  TavoBslCore core_;
  std::map<std::string, ConsoleHandler> handlers_;
  ByteTap byteTap_;
  std::map<std::string, std::string> settings_;
  std::map<std::string, std::string> firmwareDefaults_;
  std::string statePath_;
  std::string name_;
  std::string lineBuffer_;
  std::vector<std::string> heard_;
  uint32_t listenBaud_ = 9600;
  uint32_t pendingBaud_ = 0;  // switch once the "OK" has been queued
  uint32_t restartsSeen_ = 0;
  bool reprogrammed_ = false;
  bool serviceLoggedIn_ = false;
  uint64_t silentUntilMs_ = 0;  // start-up after a restart: nothing is heard before this
  // Radio logger state.
  bool awake_ = true;
  bool loggedIn_ = true;
  uint64_t crRunStartMs_ = 0;
  uint64_t lastCrMs_ = 0;
  bool inCrRun_ = false;
};

// A console for one of the registered instrument names ("rx70", "rx7old", "gcd", ...), or null.
// The radio setup uses it for the logger behind the modems.
std::unique_ptr<InstrumentConsole> MakeInstrumentConsole(const std::string& device,
                                                         const ModelOptions& options,
                                                         bool radio = false);

// The registered instrument names, in table order.
std::vector<std::string> InstrumentConsoleNames();

// The options a console takes and the values it accepts (the list above): false with `error`
// for an unknown option or a bad value. `extraKeys` are the options of the model around it (a
// comm device's sensor, the radio link).
bool CheckConsoleOptions(const ModelOptions& options, const std::vector<std::string>& extraKeys,
                         std::string& error);

}  // namespace sim
