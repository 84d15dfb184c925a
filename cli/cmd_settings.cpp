// tavobsl settings and tavobsl clock: back up a logger's configuration and write it back
// without updating it, and read or set its clock.
//
// The backup is one flat JSON object: the identity (type code, console, version, capabilities
// and the mask of held settings) and every held setting under the name the settings file uses.
// It is written and read here by hand, strictly: a file that is not exactly such an object is
// refused before anything is sent to the logger.
#include <time.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/connect.h"
#include "cli/json.h"
#include "console/device_link.h"
#include "console/settings.h"
#include "log/log.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The snapshot's fields as the backup names them.

enum class Type { kText, kInt, kUnsigned, kByte, kReal, kFive };

struct FieldRef {
  const char* key;
  uint32_t bit;  // settings bit that holds the field; 0: identity, always present
  Type type;
  void* value;
  size_t size;  // text: capacity with the terminator
};

template <size_t N>
FieldRef Text(const char* key, uint32_t bit, std::array<char, N>& text) {
  return {key, bit, Type::kText, text.data(), N};
}

std::vector<FieldRef> FieldsOf(SettingsSnapshot& s) {
  return {
      {"haveMask", 0, Type::kUnsigned, &s.haveMask, 0},
      {"capabilities", 0, Type::kUnsigned, &s.capabilities, 0},
      {"typeCode", 0, Type::kByte, &s.typeCode, 0},
      Text("type", 0, s.typeName),
      {"newFirmware", 0, Type::kByte, &s.newFirmware, 0},
      Text("versionText", 0, s.versionText),
      {"version", 0, Type::kInt, &s.version, 0},
      Text("deviceid", kSetDeviceId, s.deviceId),
      Text("name", kSetName, s.name),
      Text("sn", kSetSn, s.sn),
      {"trait", kSetTrait, Type::kUnsigned, &s.trait, 0},
      {"wake", kSetWake, Type::kInt, &s.wake, 0},
      {"padc", kSetPadc, Type::kInt, &s.padc, 0},
      {"ports", kSetPorts, Type::kFive, &s.ports, 0},
      {"depth", kSetDepth, Type::kFive, &s.depth, 0},
      {"ADC15 slopes", kSetAdc15, Type::kFive, &s.adc15Slope, 0},
      {"ADC15 offsets", kSetAdc15, Type::kFive, &s.adc15Offset, 0},
      {"ADC30 slopes", kSetAdc30, Type::kFive, &s.adc30Slope, 0},
      {"ADC30 offsets", kSetAdc30, Type::kFive, &s.adc30Offset, 0},
      {"rmode", kSetRmode, Type::kInt, &s.rmode, 0},
      {"rch", kRadioRch, Type::kInt, &s.rch, 0},
      {"rsch", kRadioRsch, Type::kInt, &s.rsch, 0},
      Text("rver", kRadioRver, s.rver),
      {"data", kSetDataParam, Type::kInt, &s.dataParam, 0},
      Text("site", kSetSite, s.site),
      {"lat", kSetLatitude, Type::kReal, &s.latitude, 0},
      {"lon", kSetLongitude, Type::kReal, &s.longitude, 0},
      {"timezone", kSetTimeZone, Type::kInt, &s.timeZone, 0},
      {"report", kSetReport, Type::kInt, &s.report, 0},
      Text("apn", kSetApn, s.apn),
      Text("user", kSetApnUser, s.apnUser),
      Text("passwd", kSetApnPasswd, s.apnPasswd),
      Text("host", kSetHost, s.host),
      Text("authkey", kSetAuthKey, s.authKey),
      {"ipport", kSetIpPort, Type::kInt, &s.ipPort, 0},
      Text("TavoBuild", kSetBuild, s.build),
  };
}

bool Held(const SettingsSnapshot& s, const FieldRef& f) {
  return f.bit == 0 || (s.haveMask & f.bit) != 0;
}

// The value as the backup writes it: a number, or the text a JSON string holds.
std::string ValueText(const FieldRef& f) {
  std::array<char, 64> n{};
  switch (f.type) {
    case Type::kText:
      return static_cast<const char*>(f.value);
    case Type::kInt:
      std::snprintf(n.data(), n.size(), "%d", *static_cast<const int32_t*>(f.value));
      break;
    case Type::kUnsigned:
      std::snprintf(n.data(), n.size(), "%u", *static_cast<const uint32_t*>(f.value));
      break;
    case Type::kByte:
      std::snprintf(n.data(), n.size(), "%u", *static_cast<const uint8_t*>(f.value));
      break;
    case Type::kReal:
      std::snprintf(n.data(), n.size(), "%.5f", *static_cast<const double*>(f.value));
      break;
    case Type::kFive: {
      const auto& v = *static_cast<const std::array<uint8_t, 5>*>(f.value);
      std::snprintf(n.data(), n.size(), "%u %u %u %u %u", v[0], v[1], v[2], v[3], v[4]);
      break;
    }
  }
  return n.data();
}

bool IsString(Type t) {
  return t == Type::kText || t == Type::kFive;
}

std::string ToJson(SettingsSnapshot& s) {
  std::string out = "{\n";
  bool first = true;
  for (const FieldRef& f : FieldsOf(s)) {
    if (!Held(s, f)) continue;
    out += first ? "  " : ",\n  ";
    first = false;
    out += cli::JsonString(f.key) + ": ";
    out += IsString(f.type) ? cli::JsonString(ValueText(f)) : ValueText(f);
  }
  return out + "\n}\n";
}

std::string ToText(SettingsSnapshot& s) {
  std::string out;
  for (const FieldRef& f : FieldsOf(s)) {
    if (Held(s, f)) out += std::string(f.key) + ": " + ValueText(f) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The strict reader for exactly that flat object.

struct JsonValue {
  bool isString = false;
  std::string text;  // the string's characters, or the number's token
};

class FlatJsonReader {
 public:
  explicit FlatJsonReader(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}

  // The members in `out`; false with `error` set when the text is not one flat object of
  // strings and numbers with distinct names.
  bool Read(std::map<std::string, JsonValue>& out, std::string& error) {
    Space();
    if (!Take('{')) return Fail("expected '{'", error);
    Space();
    if (!Take('}')) {
      for (;;) {
        std::string key;
        JsonValue value;
        Space();
        if (!String(key)) return Fail("expected a member name", error);
        Space();
        if (!Take(':')) return Fail("expected ':'", error);
        Space();
        if (Peek() == '"') {
          value.isString = true;
          if (!String(value.text)) return Fail("bad string", error);
        } else if (!Number(value.text)) {
          return Fail("expected a string or a number", error);
        }
        if (!out.emplace(key, value).second) return Fail("\"" + key + "\" given twice", error);
        Space();
        if (Take('}')) break;
        if (!Take(',')) return Fail("expected ',' or '}'", error);
      }
    }
    Space();
    if (p_ != end_) return Fail("text after the object", error);
    return true;
  }

 private:
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool Take(char c) {
    if (Peek() != c || p_ == end_) return false;
    ++p_;
    return true;
  }
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Fail(const std::string& what, std::string& error) {
    error = what + " at offset " + std::to_string(p_ - start_);
    return false;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (p_ < end_ && *p_ != '"') {
      unsigned char c = static_cast<unsigned char>(*p_++);
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            char h = *p_++;
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= static_cast<unsigned>(h - 'A' + 10);
            else
              return false;
          }
          // Texts are 8-bit; a NUL would cut the field short.
          if (v == 0 || v > 0xFF) return false;
          out += static_cast<char>(v);
          break;
        }
        default:
          return false;
      }
    }
    return Take('"');
  }

  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool Number(std::string& out) {
    const char* start = p_;
    Take('-');
    if (Peek() == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++p_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    out.assign(start, p_);
    return true;
  }

  const char* p_;
  const char* end_;
  const char* start_ = p_;
};

bool ReadInteger(const std::string& token, long long lo, long long hi, long long& out) {
  if (token.find_first_of(".eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(token.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ReadFive(const std::string& text, std::array<uint8_t, 5>& out) {
  std::istringstream in(text);
  std::string word;
  size_t n = 0;
  while (in >> word) {
    long long v = 0;
    if (n == out.size() || !ReadInteger(word, 0, 255, v)) return false;
    out[n++] = static_cast<uint8_t>(v);
  }
  return n == out.size();
}

bool Store(const FieldRef& f, const JsonValue& v) {
  if (v.isString != IsString(f.type)) return false;
  long long n = 0;
  switch (f.type) {
    case Type::kText:
      if (v.text.size() >= f.size) return false;
      CopyText(static_cast<char*>(f.value), f.size, v.text.c_str());
      return true;
    case Type::kFive:
      return ReadFive(v.text, *static_cast<std::array<uint8_t, 5>*>(f.value));
    case Type::kInt:
      if (!ReadInteger(v.text, INT32_MIN, INT32_MAX, n)) return false;
      *static_cast<int32_t*>(f.value) = static_cast<int32_t>(n);
      return true;
    case Type::kUnsigned:
      if (!ReadInteger(v.text, 0, UINT32_MAX, n)) return false;
      *static_cast<uint32_t*>(f.value) = static_cast<uint32_t>(n);
      return true;
    case Type::kByte:
      if (!ReadInteger(v.text, 0, 255, n)) return false;
      *static_cast<uint8_t*>(f.value) = static_cast<uint8_t>(n);
      return true;
    case Type::kReal: {
      double d = std::strtod(v.text.c_str(), nullptr);
      if (!std::isfinite(d)) return false;
      *static_cast<double*>(f.value) = d;
      return true;
    }
  }
  return false;
}

// Reads a backup into `s`. False with `error` set for anything but a complete, well-formed one.
bool ReadBackup(const std::string& path, SettingsSnapshot& s, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, JsonValue> members;
  if (!FlatJsonReader(text.str()).Read(members, error)) return false;

  s = SettingsSnapshot{};
  std::vector<FieldRef> fields = FieldsOf(s);
  for (const auto& [key, value] : members) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&key](const FieldRef& f) { return key == f.key; });
    if (it == fields.end()) {
      error = "unknown setting \"" + key + "\"";
      return false;
    }
    if (!Store(*it, value)) {
      error = "bad value for \"" + key + "\"";
      return false;
    }
  }
  for (const FieldRef& f : fields) {
    if (Held(s, f) && members.count(f.key) == 0) {
      error = "\"" + std::string(f.key) + "\" is missing";
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The subcommands.

struct Options {
  std::string port;
  std::string logPath;
  std::string mask;
  std::string from;
  bool json = false;
  bool set = false;
};

// A connected link for the life of the object; disconnects at the end.
class Session {
 public:
  explicit Session(const Options& o) {
    if (!o.logPath.empty()) log_ = LogOpen(o.logPath.c_str(), LOG_DETAIL, false);
    link_ = DeviceLinkCreate(log_.get());
  }
  ~Session() {
    if (connected_) DisconnectDevice(*link_, false);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int Connect(const std::string& port) {
    if (link_->status < 0) return link_->status;
    int rc = cli::ConnectCable(*link_, port);
    connected_ = rc > 0;
    return rc;
  }
  DeviceLink& link() { return *link_; }

 private:
  std::unique_ptr<LogChannel> log_;
  std::unique_ptr<DeviceLink> link_;
  bool connected_ = false;
};

int ExitFor(int rc, uint32_t asked, uint32_t done, const char* what) {
  if (rc == kLinkOk) return 0;
  if (rc == kLinkPartial) {
    std::fprintf(stderr, "settings: some settings could not be %s (asked 0x%08X, done 0x%08X)\n",
                 what, asked, done);
    return -rc;
  }
  return cli::ReportFailure("settings", what, rc);
}

int SettingsGet(const Options& o) {
  std::optional<uint32_t> mask;
  if (!o.mask.empty()) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(o.mask.c_str(), &end, 16);
    if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) {
      return cli::ReportFailure("settings", "--mask", kLinkInvalidArgument);
    }
    mask = static_cast<uint32_t>(v);
  }
  Session session(o);
  int rc = session.Connect(o.port);
  if (rc < 0) return cli::ReportFailure("settings", "connect", rc);
  DeviceLink& link = session.link();
  SettingsSnapshot s;
  uint32_t asked = 0;
  uint32_t done = 0;
  if (!mask) {
    // The trait tells whether the radio and the modem settings exist.
    done = kSetTrait;
    rc = DeviceSettings(link, &s, &done, kGetSetting);
    if (rc < 0 && rc != kLinkPartial) return cli::ReportFailure("settings", "read", rc);
    mask = SupportedSettings(link.snapshot);
  }
  asked = done = *mask;
  rc = DeviceSettings(link, &s, &done, kGetSetting);
  if (rc < 0 && rc != kLinkPartial) return cli::ReportFailure("settings", "read", rc);
  std::fputs(o.json ? ToJson(s).c_str() : ToText(s).c_str(), stdout);
  std::fflush(stdout);
  return ExitFor(rc, asked, done, "read");
}

int SettingsSet(const Options& o) {
  SettingsSnapshot s;
  std::string error;
  if (!ReadBackup(o.from, s, error)) {
    std::fprintf(stderr, "settings: %s: %s\n", o.from.c_str(), error.c_str());
    return -kLinkInvalidArgument;
  }
  Session session(o);
  int rc = session.Connect(o.port);
  if (rc < 0) return cli::ReportFailure("settings", "connect", rc);
  const SettingsSnapshot& attached = session.link().snapshot;
  // Another kind of logger would be sent commands it does not know.
  if (attached.typeCode != s.typeCode || attached.newFirmware != s.newFirmware) {
    std::fprintf(stderr, "settings: the file is from a %s, the port has a %s\n", s.typeName.data(),
                 attached.typeName.data());
    return -kLinkIdentity;
  }
  const uint32_t asked = WritableSettings(s);
  uint32_t done = asked;
  rc = DeviceSettings(session.link(), &s, &done, kSetSetting);
  if (rc == kLinkOk || rc == kLinkPartial) {
    std::printf("restored %d settings\n", std::popcount(done));
    std::fflush(stdout);
  }
  return ExitFor(rc, asked, done, "written");
}

std::string ClockText(int64_t tavo) {
  time_t t = static_cast<time_t>(tavo + kTavoEpoch);
  struct tm f {};
  gmtime_r(&t, &f);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d (%lld)", f.tm_year + 1900,
                f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec,
                static_cast<long long>(tavo));
  return text.data();
}

int Clock(const Options& o) {
  Session session(o);
  int rc = session.Connect(o.port);
  if (rc < 0) return cli::ReportFailure("clock", "connect", rc);
  int64_t value = 0;
  rc = DeviceTime(session.link(), &value, o.set ? kSetSetting : kGetSetting);
  if (rc < 0) return cli::ReportFailure("clock", o.set ? "set" : "read", rc);
  std::printf("clock: %s%s\n", ClockText(value).c_str(), o.set ? " set" : "");
  std::fflush(stdout);
  return 0;
}

void CommonOptions(CLI::App* cmd, Options& o) {
  cmd->add_option("--port", o.port, "serial port (device path)")->required();
  cmd->add_option("--log", o.logPath, "diagnostic log file");
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* settings = app.add_subcommand("settings", "back up or restore a logger's settings");
  settings->require_subcommand(1);
  CLI::App* get = settings->add_subcommand("get", "read the logger's settings and print them");
  CommonOptions(get, *o);
  get->add_option("--mask", o->mask, "settings bits to read, hexadecimal (default: all it has)");
  get->add_flag("--json", o->json, "print a backup that `settings set` reads");
  get->callback([o] { cli::SetExitStatus(SettingsGet(*o)); });
  CLI::App* set = settings->add_subcommand("set", "write a backup's settings to the logger");
  CommonOptions(set, *o);
  set->add_option("--from", o->from, "backup written by `settings get --json`")->required();
  set->callback([o] { cli::SetExitStatus(SettingsSet(*o)); });

  CLI::App* clock = app.add_subcommand("clock", "read the logger's clock, or set it to now");
  CommonOptions(clock, *o);
  clock->add_flag("--set", o->set, "set the clock to the computer's local time");
  clock->callback([o] { cli::SetExitStatus(Clock(*o)); });
});

}  // namespace
