// The settings of the simulated field loggers, added to every instrument console: each setting
// a logger keeps (get and set, with the checks its firmware makes), the trait, the ADC
// calibration tables, the logger's radio, the clock, the data erase, and the old console's
// "term" pass-through to its radio modem.
//
// What a console knows follows its kind and version the way the real firmware does (a command
// it does not know is answered "ERROR"; a logger without a radio answers the radio commands
// "No Radio"). Values live in the console's settings store under the console's own names
// ("site", "w", "adc30", ...), seeded with defaults the first time a console is asked; seed
// others with --setting-NAME VALUE. Answers are the console's "\r" BODY "\r>"; the old console
// answers a set with just "\r>".
//
// Options: --no-radio 1 (a radio kind without its radio), --modem 1 (an Rx70 with a cellular
// modem), --teakey 1 (the authkey only answers under its former name "teakey"),
// --dataflash-broken 1 ("yes" answers "DataFlash FAIL"), --clock TAVOSECONDS (the clock's start;
// default the host's local time).
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/models/instrument_console.h"

namespace sim {
namespace {

constexpr long kTavoEpoch = 946684800;  // 2000-01-01 in seconds since 1970

// What a logger's firmware knows.
struct Features {
  bool logger = false;  // keeps data (answers "yes")
  bool wake = false;    // "-w" and the PADC rate
  bool ports = false;
  bool trait = false;  // "get -trait"
  bool radio = false;  // a radio is fitted
  bool rmode = false;
  bool clock = false;
  bool seconds = false;  // the clock as a seconds count
  bool adc = false;
  bool adcShort = false;
  bool data = false;
  bool build = false;
  bool site = false;  // device ID, report, depths, site, time zone, setting the trait
  bool position = false;
  bool modem = false;
};

int VersionNumber(const std::string& text) {
  int major = 0;
  int minor = 0;
  int patch = 0;
  if (std::sscanf(text.c_str(), "%3d.%1d%1d", &major, &minor, &patch) < 2) return 0;
  return major * 100 + minor * 10 + patch;
}

bool Flag(const InstrumentConsole& c, const char* key) {
  return OptionOr(c.options(), key, 0L) != 0;
}

Features FeaturesOf(const InstrumentConsole& c) {
  const std::string& d = c.profile().device;
  const int v = VersionNumber(c.profile().version);
  Features f;
  if (d == "rx7" || d == "rx7old") {
    f = {.logger = true, .wake = true, .radio = true, .rmode = true, .clock = true};
  } else if (d == "rx70") {
    f = {.logger = true, .wake = true, .ports = true, .radio = true, .rmode = true, .clock = true};
    f.trait = v >= 108;
    f.adc = f.data = f.build = v >= 114;
    f.site = v >= 200;
    f.position = v >= 202;
    f.modem = Flag(c, "modem");
  } else if (d == "waypost") {
    f = {.logger = true, .radio = true};
    f.data = v >= 109;
  } else if (d == "rx7b") {
    f = {.logger = true, .wake = true, .ports = true, .clock = true};
    f.build = v >= 204;
  } else if (d == "zk3" || d == "qtl6") {
    f = {.logger = true,
         .wake = true,
         .ports = true,
         .trait = true,
         .radio = d == "zk3",
         .rmode = true,
         .clock = true,
         .adc = true,
         .data = true,
         .site = true,
         .position = true};
  } else if (d == "probex") {
    f = {.clock = true, .seconds = true, .adc = true, .adcShort = true, .build = true};
  }
  if (Flag(c, "no-radio")) f.radio = false;
  return f;
}

std::string Default(const InstrumentConsole& c, const std::string& key) {
  if (key == "trait") {
    const Features f = FeaturesOf(c);
    return std::to_string(255 - (f.radio ? 1 : 0) - (f.modem ? 8 : 0));
  }
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"w", "60"},
      {"padc", "10"},
      {"p", "10"},
      {"ports", "1 2 3 0 0"},
      {"depth", "10 20 30 0 0"},
      {"devid", "DEV01"},
      {"data", "1"},
      {"r", "1"},
      {"site", "North Field"},
      {"lat", "+46.72910"},
      {"long", "-117.18170"},
      {"tz", "-32"},
      {"report", "0"},
      {"build", "B2041"},
      {"apn", "internet"},
      {"user", "logger"},
      {"passwd", "secret"},
      {"host", "data.example.net"},
      {"authkey", "0123456789ABCDEF0123456789ABCDEF"},
      {"ipport", "8080"},
      {"adc30", "100 20 101 21 102 22 103 23 104 24 108"},
      {"adc15", "110 30 111 31 112 32 113 33 114 34 208"},
      {"adc30-short", "100 20 120"},
      {"adc15-short", "110 30 140"},
      {"rch", "3"},
      {"rsch", "1A2B"},
      {"rver", "1048"},
  };
  for (const auto& [k, v] : kDefaults) {
    if (k == key) return v;
  }
  return {};
}

std::string Value(InstrumentConsole& c, const std::string& key) {
  if (!c.HasSetting(key)) c.SetSetting(key, Default(c, key));
  return c.Setting(key);
}

bool ReadLongs(const std::string& text, std::vector<long>& out, int base = 10) {
  const char* p = text.c_str();
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') return true;
    char* end = nullptr;
    long v = std::strtol(p, &end, base);
    if (end == p) return false;
    out.push_back(v);
    p = end;
  }
}

void Acknowledge(const InstrumentConsole& c, ConsoleReply& reply) {
  if (c.profile().oldConsole) {
    reply.raw = true;
    reply.body = "\r>";
  } else {
    reply.body = "OK";
  }
}

enum class Shape { kText, kNumber, kFive, kReal, kHexKey };

// One plain setting: its console name, the feature that brings it, and what a set accepts.
struct Plain {
  const char* key;
  bool Features::*feature;  // null: every logger
  Shape shape;
  size_t limit;     // text: characters kept
  bool oldConsole;  // the old console knows its set (it has no gets)
  bool newConsole;
};

// clang-format off
const Plain kPlain[] = {
  {"i", nullptr, Shape::kText, 8, true, true},
  {"sn", nullptr, Shape::kText, 15, false, true},
  {"w", &Features::wake, Shape::kNumber, 0, true, true},
  {"padc", &Features::wake, Shape::kNumber, 0, false, true},
  {"p", &Features::wake, Shape::kNumber, 0, true, false},
  {"ports", &Features::ports, Shape::kFive, 0, false, true},
  {"depth", &Features::site, Shape::kFive, 0, false, true},
  {"devid", &Features::site, Shape::kText, 8, false, true},
  {"data", &Features::data, Shape::kNumber, 0, false, true},
  {"r", &Features::rmode, Shape::kNumber, 0, true, true},
  {"site", &Features::site, Shape::kText, 25, false, true},
  {"lat", &Features::position, Shape::kReal, 0, false, true},
  {"long", &Features::position, Shape::kReal, 0, false, true},
  {"tz", &Features::site, Shape::kNumber, 0, false, true},
  {"report", &Features::site, Shape::kNumber, 0, false, true},
  {"build", &Features::build, Shape::kText, 16, false, true},
  {"apn", &Features::modem, Shape::kText, 35, false, true},
  {"user", &Features::modem, Shape::kText, 35, false, true},
  {"passwd", &Features::modem, Shape::kText, 35, false, true},
  {"host", &Features::modem, Shape::kText, 63, false, true},
  {"authkey", &Features::modem, Shape::kHexKey, 32, false, true},
  {"ipport", &Features::modem, Shape::kNumber, 0, false, true},
};
// clang-format on

bool Knows(InstrumentConsole& c, const Plain& p) {
  const Features f = FeaturesOf(c);
  if (p.feature != nullptr && !(f.*p.feature)) return false;
  return c.profile().oldConsole ? p.oldConsole : p.newConsole;
}

// A set value in the form the console keeps, or false when the firmware refuses it.
bool Accept(const Plain& p, const std::string& arg, std::string& stored) {
  std::vector<long> n;
  switch (p.shape) {
    case Shape::kText:
      if (arg.empty()) return false;
      stored = arg.substr(0, p.limit);
      return true;
    case Shape::kHexKey:
      if (arg.size() != p.limit || arg.find_first_not_of("0123456789abcdefABCDEF") != arg.npos) {
        return false;
      }
      stored = arg;
      return true;
    case Shape::kNumber:
      if (!ReadLongs(arg, n) || n.size() != 1) return false;
      stored = std::to_string(n[0]);
      return true;
    case Shape::kFive:
      if (!ReadLongs(arg, n) || n.size() != 5) return false;
      for (long v : n) {
        if (v < 0 || v > 255) return false;
      }
      stored = arg;
      return true;
    case Shape::kReal: {
      // An empty value clears the position.
      if (arg.find_first_not_of(' ') == arg.npos) {
        stored.clear();
        return true;
      }
      char* end = nullptr;
      double v = std::strtod(arg.c_str(), &end);
      if (end == arg.c_str()) return false;
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "%+.5f", v);
      stored = text.data();
      return true;
    }
  }
  return false;
}

void RegisterPlain(const Plain& p) {
  const std::string key = p.key;
  RegisterConsoleCommand(
      "get -" + key, [&p, key](InstrumentConsole& c, const ConsoleCommand&, ConsoleReply& reply) {
        reply.body = Knows(c, p) && !c.profile().oldConsole ? Value(c, key) : "ERROR";
      });
  RegisterConsoleCommand(
      "set -" + key,
      [&p, key](InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
        std::string stored;
        if (!Knows(c, p) || !Accept(p, command.Argument(), stored)) {
          reply.body = "ERROR";
          return;
        }
        c.SetSetting(key, stored);
        Acknowledge(c, reply);
      });
}

// ---------------------------------------------------------------------------------------------
// Trait and ADC tables.

void Trait(InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
  const Features f = FeaturesOf(c);
  if (command.words[0] == "get") {
    reply.body = f.trait ? Value(c, "trait") : "ERROR";
    return;
  }
  std::vector<long> n;
  if (!f.site || !ReadLongs(command.Argument(), n) || n.size() != 1 || n[0] < 0 || n[0] > 255) {
    reply.body = "ERROR";
    return;
  }
  c.SetSetting("trait", std::to_string(n[0]));
  reply.body = "OK";
}

void Adc(InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
  const Features f = FeaturesOf(c);
  const std::string key = command.words[1].substr(1) + (f.adcShort ? "-short" : "");
  if (!f.adc) {
    reply.body = "ERROR";
    return;
  }
  if (command.words[0] == "get") {
    reply.body = Value(c, key);
    return;
  }
  std::vector<long> n;
  const size_t count = f.adcShort ? 3 : 11;
  long sum = 0;
  bool ok = ReadLongs(command.Argument(), n) && n.size() == count;
  for (size_t i = 0; ok && i + 1 < count; ++i) {
    ok = n[i] >= 0 && n[i] <= 255;
    sum += n[i];
  }
  if (!ok || sum % 256 != n.back()) {
    reply.body = "ERROR";
    return;
  }
  c.SetSetting(key, command.Argument());
  reply.body = "OK";
}

// ---------------------------------------------------------------------------------------------
// The logger's radio.

// The radio keeps its channel and address as upper-case hex ("1A2B").
void SetHexSetting(InstrumentConsole& c, const std::string& key, long value) {
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "%lX", value);
  c.SetSetting(key, hex.data());
}

void Radio(InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
  const Features f = FeaturesOf(c);
  const std::string key = command.words[1].substr(1);  // rch, rsch, rver
  if (!f.radio) {
    reply.body = "No Radio";
    return;
  }
  if (command.words[0] == "get") {
    reply.body = "OK\r" + Value(c, key);
    return;
  }
  std::vector<long> n;
  const long most = key == "rch" ? 6 : 0xFFFF;
  if (key == "rver" || !ReadLongs(command.Argument(), n, 16) || n.size() != 1 || n[0] < 0 ||
      n[0] > most) {
    reply.body = "ERROR";
    return;
  }
  SetHexSetting(c, key, n[0]);
  reply.body = c.profile().device == "rx7" ? "OK\r\rOK" : "OK";
}

// The old console's radio modem, reached through "term": AT command mode after "+++", the
// same values as the new console's radio commands, and "term" to return to the console.
class TermPassThrough {
 public:
  explicit TermPassThrough(InstrumentConsole& console) : console_(console) {}

  bool Byte(char c, Line& line) {
    if (!active_) return false;
    if (c == '+' && !commandMode_) {
      if (++pluses_ == 3) {
        commandMode_ = true;
        pluses_ = 0;
        line.Send("OK\r", 100);
      }
      return true;
    }
    if (c != '\r') {
      if (text_.size() < 64) text_ += c;
      return true;
    }
    std::string command;
    command.swap(text_);
    if (command == "term") {
      active_ = false;
      commandMode_ = false;
      line.Send("\r>");
    } else if (commandMode_) {
      line.Send(At(command));
    }
    return true;
  }

 private:
  std::string At(const std::string& command) {
    if (command == "ATCN") commandMode_ = false;
    if (command == "ATCN" || command == "ATWR") return "OK\r";
    if (command == "ATVR") return Value(console_, "rver") + "\r";
    if (command.size() < 4) return "ERROR\r";
    const std::string key = command.substr(0, 4) == "ATHP"   ? "rch"
                            : command.substr(0, 4) == "ATDT" ? "rsch"
                                                             : "";
    if (key.empty()) return "ERROR\r";
    if (command.size() == 4) return Value(console_, key) + "\r";
    std::vector<long> n;
    if (!ReadLongs(command.substr(4), n, 16) || n.size() != 1) return "ERROR\r";
    SetHexSetting(console_, key, n[0]);
    return "OK\r";
  }

  InstrumentConsole& console_;
  bool active_ = true;
  bool commandMode_ = false;
  int pluses_ = 0;
  std::string text_;
};

void Term(InstrumentConsole& c, const ConsoleCommand&, ConsoleReply& reply) {
  if (!c.profile().oldConsole || !FeaturesOf(c).radio) {
    reply.body = "ERROR";
    return;
  }
  auto pass = std::make_shared<TermPassThrough>(c);
  c.SetByteTap([pass](char ch, Line& line) { return pass->Byte(ch, line); });
  reply.silent = true;
}

// ---------------------------------------------------------------------------------------------
// Clock: kept as TavoSeconds at a moment of the host's monotonic clock.

long SteadySeconds() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

long ClockNow(InstrumentConsole& c) {
  if (!c.HasSetting("clock")) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    long start =
        OptionOr(c.options(), "clock", static_cast<long>(now + local.tm_gmtoff - kTavoEpoch));
    c.SetSetting("clock", std::to_string(start));
    c.SetSetting("clock-at", std::to_string(SteadySeconds()));
  }
  return std::atol(c.Setting("clock").c_str()) + SteadySeconds() -
         std::atol(c.Setting("clock-at").c_str());
}

void SetClock(InstrumentConsole& c, long tavo) {
  c.SetSetting("clock", std::to_string(tavo));
  c.SetSetting("clock-at", std::to_string(SteadySeconds()));
}

struct tm Fields(long tavo) {
  time_t t = static_cast<time_t>(tavo + kTavoEpoch);
  struct tm f {};
  gmtime_r(&t, &f);
  return f;
}

long TavoOf(struct tm f) {
  return static_cast<long>(timegm(&f)) - kTavoEpoch;
}

std::string DateTimeText(long tavo) {
  struct tm f = Fields(tavo);
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%d-%d-%d %d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  return text.data();
}

void Clock(InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
  const Features f = FeaturesOf(c);
  const auto& w = command.words;
  const bool old = c.profile().oldConsole;
  reply.body = "ERROR";
  if (!f.clock) return;
  if (w[0] == "time") {
    if (old) reply.body = "Date\\Time: " + DateTimeText(ClockNow(c));
    return;
  }
  const std::string what = w[1];
  if (w[0] == "get") {
    if (what == "-sec" && f.seconds) reply.body = std::to_string(ClockNow(c));
    if (what == "-t" && !f.seconds && !old) reply.body = DateTimeText(ClockNow(c));
    return;
  }
  std::vector<long> n;
  std::string arg = command.Argument();
  if (what == "-sec") {
    if (!f.seconds || !ReadLongs(arg, n) || n.size() != 1 || n[0] < 0) return;
    SetClock(c, n[0]);
    reply.body = "OK";
    return;
  }
  char sep = what == "-t" ? ':' : what == "-d" ? '-' : '\0';
  if (sep == '\0' || f.seconds) return;
  for (char& ch : arg) {
    if (ch == sep) ch = ' ';
  }
  if (!ReadLongs(arg, n) || n.size() != 3) return;
  struct tm now = Fields(ClockNow(c));
  if (sep == ':') {
    if (n[0] < 0 || n[0] > 23 || n[1] < 0 || n[1] > 59 || n[2] < 0 || n[2] > 59) return;
    now.tm_hour = static_cast<int>(n[0]);
    now.tm_min = static_cast<int>(n[1]);
    now.tm_sec = static_cast<int>(n[2]);
  } else {
    if (n[0] < 2000 || n[1] < 1 || n[1] > 12 || n[2] < 1 || n[2] > 31) return;
    now.tm_year = static_cast<int>(n[0]) - 1900;
    now.tm_mon = static_cast<int>(n[1]) - 1;
    now.tm_mday = static_cast<int>(n[2]);
  }
  SetClock(c, TavoOf(now));
  Acknowledge(c, reply);
}

// ---------------------------------------------------------------------------------------------
// Data erase: the confirmation of an erase the logger has asked about.

void Erase(InstrumentConsole& c, const ConsoleCommand&, ConsoleReply& reply) {
  const bool broken = Flag(c, "dataflash-broken");
  const char* outcome = broken ? "DataFlash FAIL" : "OK";
  c.SetSetting("erased", broken ? "0" : "1");
  if (c.profile().oldConsole) {
    // The old console ends its erase report with "!".
    reply.raw = true;
    reply.body = std::string("\r") + outcome + "!\r>";
    return;
  }
  reply.body = outcome;
}

void AuthKeyByOldName(InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
  const bool teakey = Flag(c, "teakey");
  const bool asked = command.words[1] == "-teakey";
  reply.body = FeaturesOf(c).modem && teakey == asked && !c.profile().oldConsole
                   ? Value(c, "authkey")
                   : "ERROR";
}

const bool kRegistered = [] {
  for (const Plain& p : kPlain) RegisterPlain(p);
  // Replaces the plain get: the key may answer only under its former name.
  RegisterConsoleCommand("get -authkey", AuthKeyByOldName);
  RegisterConsoleCommand("get -teakey", AuthKeyByOldName);
  RegisterConsoleCommand(
      "hertz", [](InstrumentConsole& c, const ConsoleCommand&, ConsoleReply& reply) {
        reply.body = c.profile().oldConsole && FeaturesOf(c).wake ? Value(c, "p") : "ERROR";
      });
  for (const char* key : {"get -trait", "set -trait"}) RegisterConsoleCommand(key, Trait);
  for (const char* key : {"get -adc30", "set -adc30", "get -adc15", "set -adc15"}) {
    RegisterConsoleCommand(key, Adc);
  }
  for (const char* key : {"get -rver", "get -rch", "get -rsch", "set -rch", "set -rsch"}) {
    RegisterConsoleCommand(key, Radio);
  }
  for (const char* key : {"get -sec", "set -sec", "get -t", "set -t", "set -d", "time"}) {
    RegisterConsoleCommand(key, Clock);
  }
  RegisterConsoleCommand("term", Term);
  RegisterConsoleCommand("yes", Erase);
  return true;
}();

}  // namespace
}  // namespace sim
