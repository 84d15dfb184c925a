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
#include <cstring>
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
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "console/device_link.h"
#include "console/settings.h"
#include "log/log.h"
#include "session/settings_file.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The snapshot's fields as the backup names them.

enum class Type { kText, kInt, kUnsigned, kByte, kReal, kFive };

// One snapshot field seen by the backup: value points into that snapshot, type tells how to read
// it, and size is used only for text.
struct FieldRef {
  const char* key;
  uint32_t bit;  // settings bit that holds the field; 0: identity, always present
  Type type;
  void* value;
  size_t size;  // text: capacity with the terminator
};

// N comes from the array, so the recorded capacity always matches the field.
template <size_t N>
FieldRef Text(const char* key, uint32_t bit, std::array<char, N>& text) {
  return {key, bit, Type::kText, text.data(), N};
}

// The pointers refer to s, so the list is valid only while s lives; the order here is the order of
// ToJson and ToText, and one bit can govern several entries, such as the ADC15 slopes and offsets.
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

// Identity entries (bit 0) are always held, and any other entry only when its bit is in haveMask.
bool Held(const SettingsSnapshot& s, const FieldRef& f) {
  return f.bit == 0 || (s.haveMask & f.bit) != 0;
}

// The value as the backup writes it: a number, or the text a JSON string holds.
std::string ValueText(const FieldRef& f) {
  std::array<char, 64> n{};
  switch (f.type) {
    case Type::kText:
      // Text is returned up to its terminator.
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
      // Reals keep five decimals: 47.1234567 is written as "47.12346".
      std::snprintf(n.data(), n.size(), "%.5f", *static_cast<const double*>(f.value));
      break;
    case Type::kFive: {
      const auto& v = *static_cast<const std::array<uint8_t, 5>*>(f.value);
      // The five bytes become one space-separated string: {1,2,3,4,5} gives "1 2 3 4 5".
      std::snprintf(n.data(), n.size(), "%u %u %u %u %u", v[0], v[1], v[2], v[3], v[4]);
      break;
    }
  }
  return n.data();
}

// Five-byte lists go into JSON strings, which ReadFive splits again when the backup is read.
bool IsString(Type t) {
  return t == Type::kText || t == Type::kFive;
}

// The output is one member per line, such as {"haveMask": 4095, ..., "sn": "A12"}; fields that are
// not held are left out entirely.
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

// The listing for people: secrets (the APN password, the authkey) show as stars, so a screen
// or a terminal log does not give them away. The backup keeps them.
std::string ToText(SettingsSnapshot& s) {
  std::string out;
  for (const FieldRef& f : FieldsOf(s)) {
    if (!Held(s, f)) continue;
    std::string value = ValueText(f);
    // Only a non-empty secret is masked, so an unset one still shows as empty.
    if ((f.bit == kSetApnPasswd || f.bit == kSetAuthKey) && !value.empty()) value = "********";
    out += std::string(f.key) + ": " + value + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The strict reader for exactly that flat object.

struct JsonValue {
  bool isString = false;
  std::string text;  // the string's characters, or the number's token
};

// It holds pointers into the text and copies nothing, so the string must outlive every call to
// Read.
class FlatJsonReader {
 public:
  explicit FlatJsonReader(const std::string& text) : p_(text.c_str()), end_(p_ + text.size()) {}

  // The members in `out`; false with `error` set when the text is not one flat object of
  // strings and numbers with distinct names.
  bool Read(std::map<std::string, JsonValue>& out, std::string& error) {
    Space();
    // Only an object is accepted at the top, and leading white space is skipped.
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
        // emplace keeps the first value for a name, so a second one is refused rather than
        // silently replacing it.
        if (!out.emplace(key, value).second) return Fail("\"" + key + "\" given twice", error);
        Space();
        if (Take('}')) break;
        if (!Take(',')) return Fail("expected ',' or '}'", error);
      }
    }
    Space();
    // Anything but white space after the closing brace makes the whole file invalid.
    if (p_ != end_) return Fail("text after the object", error);
    return true;
  }

 private:
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool Take(char c) {
    // Peek returns '\0' at the end, and the p_ == end_ test keeps Take('\0') from matching there.
    if (Peek() != c || p_ == end_) return false;
    ++p_;
    return true;
  }
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Fail(const std::string& what, std::string& error) {
    // The offset counts bytes from the start of the text, for the error message.
    error = what + " at offset " + std::to_string(p_ - start_);
    return false;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (p_ < end_ && *p_ != '"') {
      unsigned char c = static_cast<unsigned char>(*p_++);
      // Raw control characters are not allowed inside a string.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last byte cannot start an escape.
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
    // A string that reaches the end without a closing quote fails here.
    return Take('"');
  }

  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // This follows the JSON number grammar and keeps the raw token: "-12.5e+3" is taken whole, "1."
  // and ".5" fail, and in "012" only "0" is taken, so Read then stops at '1'.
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
    // The token is kept as text; Store converts it later according to each field's type.
    out.assign(start, p_);
    return true;
  }

  const char* p_;
  const char* end_;
  // This must stay declared after p_, since members are initialized in declaration order.
  const char* start_ = p_;
};

// A fraction or exponent is refused even when its value is whole: "1e2" fails, and "300" fails for
// a byte's range of 0 to 255.
bool ReadInteger(const std::string& token, long long lo, long long hi, long long& out) {
  if (token.find_first_of(".eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(token.c_str(), &end, 10);
  // *end must be the terminator, so a token with trailing text is refused.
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
    // The check on n stops at a sixth word before it can write past the array.
    if (n == out.size() || !ReadInteger(word, 0, 255, v)) return false;
    out[n++] = static_cast<uint8_t>(v);
  }
  // Exactly five words are needed: "1 2 3 4" fails.
  return n == out.size();
}

bool Store(const FieldRef& f, const JsonValue& v) {
  // The JSON kind must match the field: a quoted "5" is refused for an integer field.
  if (v.isString != IsString(f.type)) return false;
  long long n = 0;
  switch (f.type) {
    case Type::kText:
      // The capacity includes the terminator, so a field of 16 takes at most 15 characters.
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
      // Number has already checked the token, and isfinite refuses an overflow such as "1e999".
      double d = std::strtod(v.text.c_str(), nullptr);
      if (!std::isfinite(d)) return false;
      *static_cast<double*>(f.value) = d;
      return true;
    }
  }
  return false;
}

// Reads a backup into `s`. kExitOk, or with `error` set kExitFileError (the file cannot be
// read) or kExitBadFile (anything but a complete, well-formed backup).
int ReadBackup(const std::string& path, SettingsSnapshot& s, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return cli::kExitFileError;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, JsonValue> members;
  // The temporary from text.str() lives until the end of this full statement, which covers the
  // whole Read.
  if (!FlatJsonReader(text.str()).Read(members, error)) return cli::kExitBadFile;

  // The reset leaves every field that the file does not name at zero.
  s = SettingsSnapshot{};
  std::vector<FieldRef> fields = FieldsOf(s);
  // The map yields names in sorted order, so haveMask may be stored after the fields it governs,
  // which is why the presence check waits for the loop to end.
  for (const auto& [key, value] : members) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&key](const FieldRef& f) { return key == f.key; });
    if (it == fields.end()) {
      error = "unknown setting \"" + key + "\"";
      return cli::kExitBadFile;
    }
    if (!Store(*it, value)) {
      error = "bad value for \"" + key + "\"";
      return cli::kExitBadFile;
    }
  }
  // haveMask has bit 0, so it is always required; once it is loaded, every field it marks must be
  // present.
  for (const FieldRef& f : fields) {
    if (Held(s, f) && members.count(f.key) == 0) {
      error = "\"" + std::string(f.key) + "\" is missing";
      return cli::kExitBadFile;
    }
  }
  return cli::kExitOk;
}

// ---------------------------------------------------------------------------------------------
// The subcommands.

// The device's own identity, which a backup from another unit must not overwrite unasked.
constexpr uint32_t kIdentityBits = kSetName | kSetSn | kSetDeviceId;

// Flags shared by settings get, settings set and clock; only the callback of the subcommand that
// runs reads them.
struct Options {
  std::string port;
  std::string mask;
  std::string from;
  std::string output;
  bool json = false;
  bool set = false;
  bool includeIdentity = false;
  cli::CommonOptions common;
};

// A connected link for the life of the object; disconnects at the end.
class Session {
 public:
  // The link is created at once; a creation failure is only seen later, through its status, in
  // Connect.
  explicit Session(const cli::Run& run) : link_(DeviceLinkCreate(run.log())) {}
  ~Session() {
    if (connected_) DisconnectDevice(*link_, false);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int Connect(const std::string& port) {
    // A link that failed to be created returns its status without trying the cable.
    if (link_->status < 0) return link_->status;
    int rc = cli::ConnectCable(*link_, port);
    // connected_ is set only for a positive rc, so the destructor disconnects only a link that is
    // really connected.
    connected_ = rc > 0;
    return rc;
  }
  DeviceLink& link() { return *link_; }

 private:
  std::unique_ptr<DeviceLink> link_;
  bool connected_ = false;
};

// The exit status of a settings run that ended with `rc`, after saying which settings failed.
int SettingsOutcome(const cli::Run& run, int rc, uint32_t asked, uint32_t done, const char* verb) {
  // Partial results name the settings that were asked for but not completed: asked & ~done.
  if (rc == kLinkOk) return cli::kExitOk;
  if (rc == kLinkPartial) {
    return run.Error(cli::kExitPartial, std::string("some settings could not be ") + verb + ": " +
                                            SettingNames(asked & ~done));
  }
  return run.Fail(verb, rc, cli::Domain::kConsole);
}

int SettingsGet(const Options& o) {
  cli::Run run("settings get", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  std::optional<uint32_t> mask;
  if (!o.mask.empty()) {
    char* end = nullptr;
    errno = 0;
    // The mask is read as hex, so "1f" and "0x1F" both give 31; text after the digits or a value
    // above 32 bits is a usage error.
    unsigned long v = std::strtoul(o.mask.c_str(), &end, 16);
    if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) {
      return run.Error(cli::kExitUsage, "--mask \"" + o.mask + "\" is not a hexadecimal mask");
    }
    mask = static_cast<uint32_t>(v);
  }
  Session session(run);
  int rc = session.Connect(o.port);
  if (rc < 0) return run.Fail("connect", rc, cli::Domain::kConsole);
  DeviceLink& link = session.link();
  SettingsSnapshot s;
  uint32_t done = 0;
  if (!mask) {
    // The trait tells whether the radio and the modem settings exist.
    done = kSetTrait;
    // done is both input and output: it goes in as the bits to read and comes back as the ones
    // that were read.
    rc = DeviceSettings(link, &s, &done, kGetSetting);
    if (rc < 0 && rc != kLinkPartial) return run.Fail("read", rc, cli::Domain::kConsole);
    // SupportedSettings builds the full mask from the link's snapshot after the trait read.
    mask = SupportedSettings(link.snapshot);
  }
  // asked keeps the request, so the missing names can still be found after done is overwritten.
  const uint32_t asked = done = *mask;
  rc = DeviceSettings(link, &s, &done, kGetSetting);
  if (rc < 0 && rc != kLinkPartial) return run.Fail("read", rc, cli::Domain::kConsole);
  if (!o.output.empty()) {
    // A backup holds passwords and keys: readable by its owner only, replaced in one step.
    if (int written = ReplaceFile(o.output.c_str(), ToJson(s)); written < 0) {
      // ReplaceFile returns a negative errno, which is negated back for strerror.
      return run.Error(cli::kExitFileError,
                       "cannot write " + o.output + ": " + std::strerror(-written));
    }
    // The count is the number of setting bits that were read, not the number of JSON members.
    run.Say("wrote %d settings to %s\n", std::popcount(done), o.output.c_str());
  } else {
    std::fputs(o.json ? ToJson(s).c_str() : ToText(s).c_str(), stdout);
    std::fflush(stdout);
  }
  // A partial read still prints or writes what it got, and only then returns the partial status.
  return SettingsOutcome(run, rc, asked, done, "read");
}

// The identity settings of `wanted` whose backup value differs from the device's own; each is
// named in a note. The device's values are read first (a value that cannot be read counts as
// different: it is kept too).
uint32_t KeepOwnIdentity(const cli::Run& run, DeviceLink& link, const SettingsSnapshot& backup,
                         uint32_t wanted) {
  SettingsSnapshot own;
  // Only identity bits are read, and with none of them wanted nothing is sent.
  uint32_t read = wanted & kIdentityBits;
  if (read == 0) return 0;
  // The return code is ignored: a bit that stays clear in read counts as different, and its value
  // shows as "?".
  DeviceSettings(link, &own, &read, kGetSetting);
  struct Field {
    uint32_t bit;
    const char* mine;
    const char* theirs;
  };
  const Field fields[] = {
      {kSetName, own.name.data(), backup.name.data()},
      {kSetSn, own.sn.data(), backup.sn.data()},
      {kSetDeviceId, own.deviceId.data(), backup.deviceId.data()},
  };
  for (const Field& f : fields) {
    if ((wanted & f.bit) == 0) continue;
    // A note is printed only for a setting that differs or could not be read.
    if ((read & f.bit) != 0 && std::strcmp(f.mine, f.theirs) == 0) continue;
    run.Say(
        "keeping the device's own %s \"%s\" (the backup has \"%s\"; --include-identity "
        "writes it)\n",
        SettingName(f.bit), (read & f.bit) != 0 ? f.mine : "?", f.theirs);
  }
  // Every wanted identity bit is returned, including matching ones, so the caller drops all of
  // them from the write.
  return wanted & kIdentityBits;
}

int SettingsSet(const Options& o) {
  // Ctrl-C stops between two settings, never inside one (from the start: a stop during the
  // connect is taken before the first setting).
  cli::InterruptGuard interrupts;
  cli::Run run("settings set", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  SettingsSnapshot s;
  std::string error;
  // The backup is fully checked before the port is opened, so a bad file never reaches the logger.
  if (int status = ReadBackup(o.from, s, error); status != cli::kExitOk) {
    return run.Error(status, o.from + ": " + error);
  }
  Session session(run);
  int rc = session.Connect(o.port);
  if (rc < 0) return run.Fail("connect", rc, cli::Domain::kConsole);
  DeviceLink& link = session.link();
  // Another kind of logger would be sent commands it does not know.
  if (link.snapshot.typeCode != s.typeCode || link.snapshot.newFirmware != s.newFirmware) {
    // Both the type code and the newFirmware flag must match, and the message names both kinds.
    return run.Error(cli::kExitWrongDevice, std::string("the file is from a ") + s.typeName.data() +
                                                ", the port has a " +
                                                link.snapshot.typeName.data());
  }
  // asked starts from what the backup can write, and identity bits are removed unless
  // --include-identity is given.
  uint32_t asked = WritableSettings(s);
  if (!o.includeIdentity) asked &= ~KeepOwnIdentity(run, link, s, asked);

  cli::ProgressLine progress(run);
  link.options.reportProgress = 1;
  // The callback draws the progress line while settings are written, and returns false once a stop
  // is requested; the run then checks for kLinkCancelled.
  link.linkProgress = [&progress](uint32_t total, uint32_t done, int stage) {
    if (stage == kProgressRunning) progress.Show("writing settings", total, done);
    return !cli::StopRequested();
  };
  // done goes in as the request and comes back as what was written, which is also what a cancel
  // reports.
  uint32_t done = asked;
  rc = DeviceSettings(link, &s, &done, kSetSetting);
  progress.End();
  if (rc == kLinkCancelled) {
    // After a stop, both the written and the unwritten settings are listed, so the user knows
    // where the logger stands.
    const std::string written = done != 0 ? SettingNames(done) : "nothing";
    const std::string left = SettingNames(asked & ~done);
    return run.Error(cli::kExitCancelled, "stopped by Ctrl-C; written: " + written +
                                              (left.empty() ? "" : "; not written: " + left));
  }
  if (rc == kLinkOk || rc == kLinkPartial) {
    run.Say("restored %d settings\n", std::popcount(done));
  }
  return SettingsOutcome(run, rc, asked, done, "written");
}

std::string ClockText(int64_t tavo) {
  // The device's count plus kTavoEpoch gives a time_t, shown as UTC with the raw count in
  // parentheses; 0 is shown as the instant kTavoEpoch, followed by "(0)".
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
  // A set is one exchange (two on the oldest consoles): Ctrl-C is taken before it starts.
  std::optional<cli::InterruptGuard> interrupts;
  // Only setting the clock installs the Ctrl-C guard; a plain read can be stopped at any time.
  if (o.set) interrupts.emplace();
  cli::Run run("clock", o.common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  Session session(run);
  int rc = session.Connect(o.port);
  if (rc < 0) return run.Fail("connect", rc, cli::Domain::kConsole);
  // A stop that arrives during the connection is honoured here, before the single exchange that
  // sets the clock.
  if (o.set && cli::StopRequested()) {
    return run.Error(cli::kExitCancelled,
                     "stopped by Ctrl-C before the clock was set: nothing "
                     "was written");
  }
  int64_t value = 0;
  // value receives the device's clock as its count, which ClockText then formats; "set" is
  // appended when it was written.
  rc = DeviceTime(session.link(), &value, o.set ? kSetSetting : kGetSetting);
  if (rc < 0) return run.Fail(o.set ? "set" : "read", rc, cli::Domain::kConsole);
  std::printf("clock: %s%s\n", ClockText(value).c_str(), o.set ? " set" : "");
  std::fflush(stdout);
  return 0;
}

void PortOptions(CLI::App* cmd, Options& o) {
  cmd->add_option("--port", o.port, "serial port (device path)")->required();
  cli::AddCommonOptions(cmd, o.common);
}

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  // One shared options object serves get, set and clock, since only one of them runs per
  // invocation.
  auto o = std::make_shared<Options>();
  CLI::App* settings = cli::SubcommandGroup(app, "settings", "back up or restore settings");
  CLI::App* get = settings->add_subcommand("get", "read the logger's settings and print them");
  PortOptions(get, *o);
  // An empty --mask means everything the logger supports, found through its trait.
  get->add_option("--mask", o->mask, "settings bits to read, hexadecimal (default: all it has)");
  get->add_flag("--json", o->json, "print a backup that `settings set` reads");
  get->add_option("--output", o->output,
                  "write the backup to FILE (readable by you only; an existing file is replaced)");
  get->callback([o] { cli::SetExitStatus(SettingsGet(*o)); });
  CLI::App* set = settings->add_subcommand("set", "write a backup's settings to the logger");
  PortOptions(set, *o);
  set->add_option("--from", o->from, "backup written by `settings get --json` or --output")
      ->required();
  set->add_flag("--include-identity", o->includeIdentity,
                "also write the backup's name, serial number and device ID");
  set->callback([o] { cli::SetExitStatus(SettingsSet(*o)); });

  CLI::App* clock = app.add_subcommand("clock", "read the logger's clock, or set it to now");
  PortOptions(clock, *o);
  clock->add_flag("--set", o->set, "set the clock to the computer's local time");
  clock->callback([o] { cli::SetExitStatus(Clock(*o)); });
});

}  // namespace
