/*
 * Simulates the serial text console of field loggers and meters, sitting on a TavoBSL bootloader
 * core that owns the flash and INFO memory. Bytes on the line go first to the core; those it hands
 * back reach HandleByte, which applies the startup silence, the listening rate and the radio
 * wake-up, then builds CR-terminated lines for HandleLine. HandleLine applies reply modes and
 * per-setting faults, then looks for an installed or registered handler before falling back to
 * Builtin. Settings live in a map mirrored by an eight-byte mark in INFO. After a restart or a
 * state load, a missing or stale mark sends the settings back to the firmware defaults.
 */
#include "sim/models/instrument_console.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/models/meter_settings.h"
#include "sim/models/tavobsl_device.h"
#include "sim/models/tavobsl_identity.h"

namespace sim {
namespace {

// The rate the console listens at after every restart; only "set -baud" moves listenBaud_ away
// from it.
constexpr uint32_t kHomeBaud = 9600;
constexpr size_t kMaxLine = 256;    // longer lines are cut (the console's line buffer)
constexpr size_t kMaxHeard = 4096;  // lines kept for checks
constexpr uint64_t kCrGapMs = 500;  // a longer gap starts the wake count again
constexpr long kDefaultWakeMs = 5000;
// Indexed by the code of "set -baud": for example, "set -baud 4" selects 115200 and "set -baud 7"
// is out of range.
constexpr std::array<uint32_t, 7> kConsoleRates = {9600,   19200,  38400, 57600,
                                                   115200, 230400, 460800};

// Giving this text as the argument of "login" sets serviceLoggedIn_, which kinds with serviceLogin
// need before "set".
constexpr const char* kServiceCode = "*6094";
constexpr const char* kSettingsMagic = "TSET";  // start of INFO while the settings are valid

// One row of kKinds. kind selects the bootloader memory map and the meter settings. word and
// version form the default version line, and startupMs is how long the console stays deaf after a
// restart.
struct InstrumentKind {
  const char* device;
  int kind;
  const char* word;
  const char* version;
  bool oldConsole;
  uint32_t startupMs;  // silence after a restart
  bool serviceLogin;   // "set" needs the service login
  const char* description;
};

// One registered name per device kind that has a console (the digital sensor has none).
constexpr InstrumentKind kKinds[] = {
    {"rx7", 1, "RX7", "2.05", false, 1000, false, "Rx7 field logger, new console"},
    {"rx7old", 1, "RX7", "1.23", true, 1000, false,
     "Rx7 field logger, old console (\"show\" only)"},
    {"rx7b", 2, "RX7B", "2.05", false, 1000, false, "Rx7b field logger"},
    {"rx70", 3, "RX70", "2.05", false, 6000, false, "Rx70 field logger"},
    {"waypost", 4, "TS", "2.05", false, 6000, false, "Waypost field logger"},
    {"gridpost", 5, "GY", "2.05", false, 4000, false, "Gridpost logger"},
    {"smini", 6, "SMINI", "2.05", false, 8500, true, "Sorbel Mini meter"},
    {"tq8", 7, "TQ", "2.05", false, 7000, false, "TQ8 Pro meter"},
    {"ph40", 8, "PH40", "2.05", false, 3000, false, "Photara PH-40 meter"},
    {"ls", 9, "LS", "2.05", false, 7000, false, "Leaf Stomameter"},
    {"sxqf", 11, "SXQF", "2.05", false, 2000, false, "Sorbix QF meter"},
    {"s6b", 12, "S6B", "3.60", false, 2000, true, "Sorbel Series 6 meter"},
    {"gcd", 13, "GCD", "2.05", false, 7000, false, "GCD comm device"},
    {"probex", 14, "PX", "2.05", false, 2000, false, "Probex comm device"},
    {"sb7", 15, "SB7", "2.05", false, 8000, true, "Sorbel 7 meter"},
    {"qxr", 16, "QXR", "2.05", false, 8000, false, "Sorbel QXR meter"},
    {"mq7d", 17, "MQ7D", "2.05", false, 2000, true, "MQ7D meter"},
    {"zk3", 18, "ZK3", "2.05", false, 6000, false, "zK3 field logger"},
    {"qtl6", 19, "QTL", "2.05", false, 6000, false, "QTL6 field logger"},
    {"tor", 20, "TOR", "2.05", false, 2000, true, "Sorbel Tor meter"},
    {"fernode", 21, "FERNODE", "2.05", false, 6000, false, "fernode meter"},
};

// FNV-1a over the store, so the mark in INFO changes with every setting.
uint32_t Checksum(const std::map<std::string, std::string>& settings) {
  // FNV-1a 32-bit offset basis; 16777619 is its prime.
  uint32_t h = 2166136261u;
  auto mix = [&h](const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    // Mixing a zero byte after each string keeps boundaries apart: key "ab" with value "c" sums
    // differently from key "a" with value "bc".
    h = (h ^ 0u) * 16777619u;
  };
  // std::map iterates in key order, so equal settings always give the same sum regardless of
  // insertion order.
  for (const auto& [key, value] : settings) {
    mix(key);
    mix(value);
  }
  return h;
}

// The function-local static is built on first use, so other translation units can call
// RegisterConsoleCommand from their own static initializers.
std::map<std::string, ConsoleHandler>& Registered() {
  static std::map<std::string, ConsoleHandler> handlers;
  return handlers;
}

// Splits on any whitespace. Empty or blank text yields no words, which HandleLine treats as
// nothing heard.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

// Returns the raw text after the second word, keeping its inner spaces. For "set -i my name", at
// is 6 and substr(7) gives "my name"; for "set -i" alone, at equals the size and the result is
// empty.
std::string ConsoleCommand::Argument() const {
  if (words.size() < 2) return {};
  const size_t at = text.find(words[1]) + words[1].size();
  return at < text.size() ? text.substr(at + 1) : std::string();
}

// A later registration under the same key replaces the earlier one. Returning true lets a caller
// use it to initialize a static bool.
bool RegisterConsoleCommand(const std::string& key, ConsoleHandler handler) {
  Registered()[key] = std::move(handler);
  return true;
}

// Options override the profile's version, word and startup time before anything reads them.
// Firmware defaults are the meter defaults with an empty name and serial number. A loaded state
// file takes precedence over a fresh image and fresh settings.
InstrumentConsole::InstrumentConsole(ConsoleProfile profile, const ModelOptions& options)
    : profile_(std::move(profile)),
      options_(options),
      core_(BslMemoryMapForKind(profile_.kind)),
      name_(OptionOr(options, "name", std::string("TAVO01"))) {
  profile_.version = OptionOr(options, "version", profile_.version);
  profile_.word = OptionOr(options, "word", profile_.word);
  profile_.startupMs =
      static_cast<uint32_t>(OptionOr(options, "startup-ms", static_cast<long>(profile_.startupMs)));
  statePath_ = OptionOr(options, "state", std::string());
  // A wiped device has neither name nor serial number until someone gives it one.
  MeterSettingValues meter = MeterSettingsOf(profile_.kind, options);
  firmwareDefaults_ = meter.defaults;
  firmwareDefaults_["i"] = "";
  firmwareDefaults_["sn"] = "";
  // A field logger's serial number is the factory's, kept outside INFO.
  const bool logger = profile_.kind <= 5 || profile_.kind == 18 || profile_.kind == 19;
  if (logger) firmwareDefaults_["sn"] = OptionOr(options, "sn", std::string("SN") + name_);
  if (profile_.radio) {
    // A radio console starts asleep unless --asleep 0 is given, and it always starts logged out.
    awake_ = OptionOr(options, "asleep", 1L) == 0;
    loggedIn_ = false;
  }
  core_.SetFaults(OptionOr(options_, "bsl-fault", std::string()));
  if (LoadState()) return;
  // The running application is a stand-in image of this kind and version, so a bootloader
  // session finds a consistent flash; a version it cannot encode just leaves the flash empty.
  ProgramStandInImage(core_, profile_.kind, profile_.version);
  settings_ = meter.configured;
  settings_["i"] = name_;
  settings_["sn"] = OptionOr(options, "sn", std::string("SN") + name_);
  for (const auto& [key, value] : options) {
    // Strips the eight-character prefix: --setting-units mm stores settings_["units"] = "mm".
    // Because this runs last, it can also override "i" and "sn".
    if (key.rfind("setting-", 0) == 0) settings_[key.substr(8)] = value;
  }
  // The mark must match the starting settings, or the first restart would throw them away.
  WriteSettingsMark();
}

// Every other key is read through OptionOr when it is used, so it takes effect from the next byte
// or line; only the bootloader faults must be pushed into the core.
void InstrumentConsole::SetOption(const std::string& key, const std::string& value) {
  options_[key] = value;
  if (key == "bsl-fault") core_.SetFaults(value);
}

// Each change rewrites the INFO mark so that a later restart keeps the changed settings.
void InstrumentConsole::SetSetting(const std::string& name, const std::string& value) {
  settings_[name] = value;
  WriteSettingsMark();
}

void InstrumentConsole::EraseSetting(const std::string& name) {
  settings_.erase(name);
  WriteSettingsMark();
}

// The map keeps every key with the prefix contiguous from lower_bound, so the walk stops at the
// first key that does not match. An empty prefix returns all names.
std::vector<std::string> InstrumentConsole::SettingNames(const std::string& prefix) const {
  std::vector<std::string> names;
  for (auto it = settings_.lower_bound(prefix);
       it != settings_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    names.push_back(it->first);
  }
  return names;
}

// Changes only what a reset to defaults would load; the current settings stay as they are.
void InstrumentConsole::SetFirmwareDefault(const std::string& name, const std::string& value) {
  firmwareDefaults_[name] = value;
}

// Eight bytes: the four magic characters, then the checksum most significant byte first.
std::vector<uint8_t> InstrumentConsole::SettingsMark() const {
  std::vector<uint8_t> mark(kSettingsMagic, kSettingsMagic + 4);
  const uint32_t sum = Checksum(settings_);
  for (int shift = 24; shift >= 0; shift -= 8) mark.push_back(static_cast<uint8_t>(sum >> shift));
  return mark;
}

void InstrumentConsole::WriteSettingsMark() {
  const std::vector<uint8_t> mark = SettingsMark();
  // The firmware rewrites its INFO segment whenever a setting changes.
  core_.Program(core_.map().infoStart, mark.data(), mark.size());
}

// A bootloader erase of INFO, or any setting changed without a new mark, makes this false.
bool InstrumentConsole::SettingsMarkValid() const {
  const std::vector<uint8_t> mark = SettingsMark();
  for (size_t i = 0; i < mark.size(); ++i) {
    if (core_.ReadByte(core_.map().infoStart + static_cast<uint32_t>(i)) != mark[i]) return false;
  }
  return true;
}

// State file: the core's own file, and beside it FILE.settings with one "NAME<TAB>VALUE" line
// per setting.
void InstrumentConsole::SaveState() const {
  // Without --state nothing is persisted and Stop does nothing.
  if (statePath_.empty()) return;
  core_.Save(statePath_);
  std::ofstream out(statePath_ + ".settings", std::ios::binary | std::ios::trunc);
  // LoadState splits each line at its first tab, so a key must not contain one.
  for (const auto& [key, value] : settings_) out << key << '\t' << value << '\n';
}

bool InstrumentConsole::LoadState() {
  // The core's file must load. A missing .settings file leaves settings_ empty, and that empty map
  // survives only if INFO holds its mark.
  if (statePath_.empty() || !core_.Load(statePath_)) return false;
  std::ifstream in(statePath_ + ".settings", std::ios::binary);
  std::string text;
  settings_.clear();
  while (std::getline(in, text)) {
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) settings_[text.substr(0, tab)] = text.substr(tab + 1);
  }
  // Set so that VersionLine reports the identity of the loaded flash image rather than the
  // profile.
  reprogrammed_ = true;
  // Settings whose mark is gone from INFO did not survive.
  if (!SettingsMarkValid()) {
    settings_ = firmwareDefaults_;
    WriteSettingsMark();
  }
  return true;
}

void InstrumentConsole::Stop() {
  SaveState();
}

void InstrumentConsole::SetHandler(const std::string& key, ConsoleHandler handler) {
  handlers_[key] = std::move(handler);
}

std::string InstrumentConsole::Setting(const std::string& name) const {
  auto it = settings_.find(name);
  return it == settings_.end() ? std::string() : it->second;
}

// Precedence: --ver-text, then the identity stored in flash once the image may have changed, then
// the profile. An untouched rx7 answers "RX7 2.05".
std::string InstrumentConsole::VersionLine() const {
  std::string raw = OptionOr(options_, "ver-text", std::string());
  if (!raw.empty()) return raw;
  std::string word;
  uint32_t version = 0;
  if (reprogrammed_ && core_.Identity(word, version)) return word + " " + VersionText(version);
  return profile_.word + " " + profile_.version;
}

void InstrumentConsole::Receive(std::string_view bytes, uint32_t baud, Line& line) {
  // Bytes the core does not take itself are passed to HandleByte one at a time. The restart
  // counter is checked after the whole batch, so a restart caused inside the batch is handled
  // once.
  core_.Dispatch(bytes, baud, line, [&](char c) { HandleByte(c, baud, line); });
  if (core_.Restarts() != restartsSeen_) Restarted(line);
}

// Returns the console to power-up state: home rate, empty buffer, logged out, and deaf for
// startupMs; an rx70 ignores bytes for 6000 ms after a restart.
void InstrumentConsole::Restarted(Line& line) {
  restartsSeen_ = core_.Restarts();
  reprogrammed_ = true;
  listenBaud_ = kHomeBaud;
  pendingBaud_ = 0;
  lineBuffer_.clear();
  serviceLoggedIn_ = false;
  silentUntilMs_ = line.NowMs() + profile_.startupMs;
  if (profile_.radio) loggedIn_ = false;
  // The application starts by checking its settings in INFO: gone, it falls back to defaults.
  if (!SettingsMarkValid()) {
    settings_ = firmwareDefaults_;
    WriteSettingsMark();
  }
  // Saved at once, so the state file matches the flash left by a bootloader session.
  SaveState();
}

void InstrumentConsole::HandleByte(char c, uint32_t baud, Line& line) {
  // Still starting up: nothing is listening yet (or never, when the new firmware hangs).
  if (line.NowMs() < silentUntilMs_) return;
  // With --restart-hang, any restart leaves the console silent for good.
  if (restartsSeen_ > 0 && OptionOr(options_, "restart-hang", 0L) != 0) return;
  // A rate mismatch also breaks any run of wake-up CRs.
  if (baud != listenBaud_) {
    // Framing errors: nothing of the line survives.
    lineBuffer_.clear();
    inCrRun_ = false;
    return;
  }
  // A sleeping radio hears only CRs. With CRs every 200 ms starting at t=0, it wakes at t=5000 by
  // default. A gap over 500 ms starts the count again from that CR, and any other byte ends the
  // run.
  if (profile_.radio && !awake_) {
    const uint64_t now = line.NowMs();
    if (c != '\r') {
      inCrRun_ = false;
      return;
    }
    if (!inCrRun_ || now - lastCrMs_ > kCrGapMs) {
      inCrRun_ = true;
      crRunStartMs_ = now;
    }
    lastCrMs_ = now;
    // The CR that completes the wake-up is consumed and never starts a line.
    if (now - crRunStartMs_ >=
        static_cast<uint64_t>(OptionOr(options_, "wake-ms", kDefaultWakeMs))) {
      awake_ = true;
      loggedIn_ = false;
      inCrRun_ = false;
      lineBuffer_.clear();
    }
    return;
  }
  // The byte tap, when set, can take a byte before line assembly sees it.
  if (byteTap_ && byteTap_(c, line)) return;
  // LF is dropped, so both CR and CR LF end a line.
  if (c == '\n') return;
  if (c != '\r') {
    // Bytes beyond 256 are lost, but the line still ends at the next CR.
    if (lineBuffer_.size() < kMaxLine) lineBuffer_ += c;
    return;
  }
  std::string text;
  text.swap(lineBuffer_);
  // A bare CR gets no answer and is not recorded.
  if (text.empty()) return;
  // Past 4096 entries, lines are still handled but no longer recorded.
  if (heard_.size() < kMaxHeard) heard_.push_back(text);
  HandleLine(text, line);
}

// Without a login, a radio console answers only "query" and "login" followed by exactly its own
// name; every other line is ignored.
bool InstrumentConsole::RadioGate(const ConsoleCommand& command) const {
  if (!profile_.radio || loggedIn_) return true;
  const auto& w = command.words;
  if (w.empty()) return false;
  if (w[0] == "query") return true;
  return w[0] == "login" && w.size() == 2 && w[1] == name_;
}

void InstrumentConsole::HandleLine(const std::string& text, Line& line) {
  ConsoleCommand command{text, SplitWords(text)};
  if (command.words.empty()) return;
  if (!RadioGate(command)) return;

  ConsoleReply reply;
  // Read on every line, so SetOption takes effect at once. "error" answers even a login with
  // ERROR. "empty" sends just the framing "\r\r>".
  const std::string mode = OptionOr(options_, "reply", std::string("normal"));
  if (mode == "error") {
    reply.body = "ERROR";
    Answer(reply, line);
    return;
  }
  if (mode == "empty") {
    Answer(reply, line);
    return;
  }

  // Per-setting faults come before the service login check and before any handler.
  if (SettingFault(command, reply)) {
    Answer(reply, line);
    return;
  }
  // Kinds that protect their settings take a "set" only after the service login.
  if (profile_.serviceLogin && !serviceLoggedIn_ && command.words[0] == "set" &&
      command.words.size() > 1 && command.words[1] != "-baud") {
    reply.body = "ERROR";
    Answer(reply, line);
    return;
  }

  // The two-word key is tried before the first word, and the instance table before the registered
  // one: "get -sn" checks handlers_ and Registered() for "get -sn", then both for "get".
  std::vector<std::string> keys;
  if (command.words.size() >= 2) keys.push_back(command.words[0] + " " + command.words[1]);
  keys.push_back(command.words[0]);
  for (const auto& key : keys) {
    for (auto* table : {&handlers_, &Registered()}) {
      auto it = table->find(key);
      if (it != table->end()) {
        it->second(*this, command, reply);
        Answer(reply, line);
        return;
      }
    }
  }
  // Builtin sets answered when it sent the reply itself or must send none.
  bool answered = false;
  Builtin(command, reply, line, &answered);
  if (answered) return;
  Answer(reply, line);
}

// The console's own commands; `*answered` is set when the answer has already gone out (or
// must not go out).
void InstrumentConsole::Builtin(const ConsoleCommand& command, ConsoleReply& reply, Line& line,
                                bool* answered) {
  const auto& w = command.words;
  const std::string& first = w[0];
  const std::string second = w.size() > 1 ? w[1] : std::string();
  // Also the answer to "show" on a new console and to any command nobody handles.
  const std::string unknown = OptionOr(options_, "unknown", std::string("ERROR"));

  if (first == "get" && second == "-ver") {
    reply.body = profile_.oldConsole ? "ERROR" : VersionLine();
    return;
  }
  if (first == "show") {
    if (!profile_.oldConsole) {
      reply.body = unknown;
      return;
    }
    // The fields are CR-separated inside the body; Answer adds the leading CR and the trailing
    // prompt.
    reply.body = "ID: " + name_ + "\rVersion: " + profile_.version +
                 "\rRadio: " + OptionOr(options_, "radio", std::string("1")) +
                 "\rWake: " + OptionOr(options_, "wake", std::string("60")) +
                 "\rResets: " + OptionOr(options_, "resets", std::string("4"));
    return;
  }
  if (first == "login") {
    // Any login that passed RadioGate logs a radio console in; only the service code grants the
    // service login.
    if (profile_.radio) loggedIn_ = true;
    if (second == kServiceCode) serviceLoggedIn_ = true;
    reply.body = "OK";
    return;
  }
  if (first == "get" && second == "-batt") {
    reply.body = OptionOr(options_, "battery", std::string("87"));
    return;
  }
  if (first == "post") {
    reply.body = OptionOr(options_, "post", std::string("good")) == "corrupt" ? "Code Corrupt!"
                                                                              : "Code Good!";
    return;
  }
  if (first == "logout") {
    serviceLoggedIn_ = false;
    if (profile_.radio) {
      // The logger's radio goes back to sleep at once: nothing more is heard from it.
      awake_ = false;
      loggedIn_ = false;
      inCrRun_ = false;
      *answered = true;
      return;
    }
    reply.body = "OK";
    return;
  }
  if (first == "query") {
    // Raw: the name and prompt go out without the leading CR.
    reply.raw = true;
    reply.body = name_ + "\r>";
    return;
  }
  if (first == "set" && second == "-baud") {
    char* end = nullptr;
    // end stays null when there is no third word, so the size check must come before *end is read.
    long code = w.size() > 2 ? std::strtol(w[2].c_str(), &end, 10) : -1;
    if (profile_.oldConsole || w.size() != 3 || *end != '\0' || code < 0 ||
        code >= static_cast<long>(kConsoleRates.size())) {
      reply.body = "ERROR";
      return;
    }
    reply.body = "OK";
    // The OK goes out while listenBaud_ is still the old rate, so the host hears it at that rate;
    // --lose-baud-reply suppresses it.
    if (OptionOr(options_, "lose-baud-reply", 0L) == 0) Answer(reply, line);
    listenBaud_ = kConsoleRates[static_cast<size_t>(code)];
    *answered = true;
    return;
  }
  if (first == "boot" && second == "DEJV") {
    BootAnswer boot = BootAnswer::kOk;
    ParseBootAnswer(OptionOr(options_, "boot-answer", std::string("ok")), boot);
    switch (boot) {
      case BootAnswer::kOk:
      case BootAnswer::kDollars:
        reply.raw = true;
        reply.body = boot == BootAnswer::kOk ? "OK\r\n" : "$$";
        Answer(reply, line);
        // The answer is sent before the core enters its bootloader, so the host still sees it as
        // console text.
        core_.EnterBootloader();
        *answered = true;
        return;
      case BootAnswer::kError:
        reply.body = "ERROR";
        return;
      case BootAnswer::kMissing:
        reply.body = "TavoBSL MISSING";
        return;
      // No reply and no bootloader: the host hears silence.
      case BootAnswer::kNone:
        *answered = true;
        return;
    }
  }
  // Any setting the console holds can be read as "get -NAME".
  if (first == "get" && second.size() > 1 && second[0] == '-' && HasSetting(second.substr(1))) {
    reply.body = Setting(second.substr(1));
    return;
  }
  if (first == "set" && second.size() > 1 && second[0] == '-' && HasSetting(second.substr(1))) {
    // Argument keeps spaces in the value; "set -NAME" with nothing after it stores an empty value.
    SetSetting(second.substr(1), command.Argument());
    reply.body = "OK";
    return;
  }
  reply.body = unknown;
}

// A fault the options put on one setting ("--fault-sn silent"). True when it decided the reply.
bool InstrumentConsole::SettingFault(const ConsoleCommand& command, ConsoleReply& reply) const {
  const auto& w = command.words;
  if (w.size() < 2 || (w[0] != "get" && w[0] != "set") || w[1].size() < 2 || w[1][0] != '-') {
    return false;
  }
  // The option key follows the setting name: "get -sn" looks up --fault-sn.
  const std::string fault = OptionOr(options_, "fault-" + w[1].substr(1), std::string());
  if (fault == "silent") {
    reply.silent = true;
    return true;
  }
  if (fault == "error") {
    reply.body = "ERROR";
    return true;
  }
  // "refuse" affects only "set"; a "get" of that setting proceeds normally.
  if (fault == "refuse" && w[0] == "set") {
    reply.body = "Refused";
    return true;
  }
  return false;
}

void InstrumentConsole::Answer(const ConsoleReply& reply, Line& line) {
  // Silent replies, as from a "silent" fault, send nothing.
  if (reply.silent) return;
  // An answer sent while the host listens at another rate arrives as garbage: drop it.
  const uint32_t hostBaud = line.HostBaud();
  // A host rate of zero is treated as matching any rate.
  if (hostBaud != 0 && hostBaud != listenBaud_) return;
  const uint32_t delay =
      static_cast<uint32_t>(OptionOr(options_, "answer-delay", 0L)) + reply.delayMs;
  // Normal framing turns "OK" into "\rOK\r>". The delay is --answer-delay plus the reply's own
  // delay.
  line.Send(reply.raw ? reply.body : "\r" + reply.body + "\r>", delay);
}

// Unknown device names give null. InstallMeterSettings adds the kind's handlers only after the
// console is built.
std::unique_ptr<InstrumentConsole> MakeInstrumentConsole(const std::string& device,
                                                         const ModelOptions& options, bool radio) {
  for (const auto& k : kKinds) {
    if (device == k.device) {
      ConsoleProfile profile{k.device,     k.kind, k.word,      k.version,
                             k.oldConsole, radio,  k.startupMs, k.serviceLogin};
      auto console = std::make_unique<InstrumentConsole>(profile, options);
      InstallMeterSettings(*console);
      return console;
    }
  }
  return nullptr;
}

std::vector<std::string> InstrumentConsoleNames() {
  std::vector<std::string> names;
  for (const auto& k : kKinds) names.push_back(k.device);
  return names;
}

// Accepts only the listed keys plus extraKeys, then checks each value's form; the first failure
// fills error and stops.
bool CheckConsoleOptions(const ModelOptions& options, const std::vector<std::string>& extraKeys,
                         std::string& error) {
  std::vector<std::string> known = {"answer-delay",
                                    "asleep",
                                    "batt",
                                    "battery",
                                    "boot-answer",
                                    "bsl-fault",
                                    "cal-entries",
                                    "clock",
                                    "dataflash-broken",
                                    "eqn-records",
                                    "fault-*",
                                    "setting-*",
                                    "lose-baud-reply",
                                    "modem",
                                    "name",
                                    "no-radio",
                                    "post",
                                    "radio",
                                    "reply",
                                    "resets",
                                    "restart-hang",
                                    "sn",
                                    "startup-ms",
                                    "state",
                                    "teakey",
                                    "unknown",
                                    "user-records",
                                    "ver-text",
                                    "version",
                                    "wake",
                                    "wake-ms",
                                    "word"};
  known.insert(known.end(), extraKeys.begin(), extraKeys.end());
  // Upper bound for the numeric options, which must also be at least zero.
  constexpr long kMost = 1000000000L;
  if (!OnlyKnownOptions(options, known, error) || !VersionOption(options, "version", error) ||
      !ChoiceOption(options, "reply", {"normal", "error", "empty"}, error) ||
      !ChoiceOption(options, "post", {"good", "corrupt"}, error)) {
    return false;
  }
  for (const char* number : {"answer-delay", "startup-ms", "wake-ms", "cal-entries", "eqn-records",
                             "user-records", "clock", "batt"}) {
    if (!NumberOption(options, number, 0, kMost, error)) return false;
  }
  for (const char* flag : {"asleep", "lose-baud-reply", "restart-hang", "modem", "no-radio",
                           "dataflash-broken", "teakey"}) {
    if (!NumberOption(options, flag, 0, 1, error)) return false;
  }
  for (const auto& [key, value] : options) {
    // A bad value gives a message such as: --fault-sn wants refuse|silent|error, not "loud".
    if (key.rfind("fault-", 0) == 0 && value != "refuse" && value != "silent" && value != "error") {
      error = "--" + key + " wants refuse|silent|error, not \"" + value + "\"";
      return false;
    }
  }
  BslFaults faults;
  if (!ParseBslFaults(OptionOr(options, "bsl-fault", std::string()), faults, error)) {
    error = "--bsl-fault: " + error;
    return false;
  }
  if (!BootAnswerOption(options, error)) return false;
  return true;
}

namespace {

bool CheckOnlyConsole(const ModelOptions& options, std::string& error) {
  return CheckConsoleOptions(options, {}, error);
}

// Runs during static initialization and registers one model for each kind except the two comm
// devices. The lambda captures device by value, so each factory builds its own kind.
const bool kRegistered = [] {
  for (const auto& k : kKinds) {
    // The comm devices are served with their SDI-12 bus and sensor (comm_device.cpp).
    if (k.kind == 13 || k.kind == 14) continue;
    std::string description = std::string(k.description) +
                              " (--version X.YZ, --name NAME, --reply normal|error|empty, "
                              "--lose-baud-reply 1, ...)";
    std::string device = k.device;
    RegisterModel(
        device, description,
        [device](const ModelOptions& options) {
          return std::unique_ptr<DeviceModel>(MakeInstrumentConsole(device, options));
        },
        CheckOnlyConsole);
  }
  return true;
}();

}  // namespace
}  // namespace sim
