// The parameter commands that follow the common get/set pattern. Every member is one row of
// kMembers (commands, limits, capability, parse rule, log texts); one engine runs them all, and
// the public functions only add what is peculiar to their setting.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/link_internal.h"
#include "console/settings.h"
#include "console/settings_internal.h"
#include "log/log.h"

namespace {

using console_detail::Tag;
using settings_internal::After;
using settings_internal::IsHexDigit;
using settings_internal::Ms;
using settings_internal::ParseLong;
using settings_internal::SkipSpace;

// Decides which pointer of a Slot a member uses, and how its value is formatted, read and logged:
// a text, one number, a real with five decimals, or five small numbers.
enum class Kind : uint8_t { kText, kNumber, kReal, kFive };

// How a get answer is read.
enum class Rule : uint8_t {
  kTrimmedText,    // white space skipped, ">" there means empty, text up to the line end
  kLineAfterCr,    // the text of the line after the first "\r"
  kWordAfterCr,    // one word after the first "\r"
  kNumberAfterCr,  // a number after the first "\r"
  kNumber,         // a number after white space
  kReal,           // a real number after white space
  kFive,           // five numbers
};

enum Flag : uint16_t {
  kOldConsoleOk = 1 << 0,     // the old console answers a set with its prompt only
  kNoNegative = 1 << 1,       // a negative value is not sent
  kNeedsModem = 1 << 2,       // runs only with HasModemTrait 1
  kSetNeedsNew = 1 << 3,      // set only on the new console
  kRepeatForText = 1 << 4,    // get repeats until the answer holds a text
  kZeroWithoutCap = 1 << 5,   // a get without the capability zeroes the values
  kEmptyIsNoName = 1 << 6,    // an empty get answer stops with kLinkEmptyName
  kPromptMeansEmpty = 1 << 7  // ">" after the first "\r" is an empty answer
};

// One table row holds everything the engine needs to get and set one setting. The log lines take
// the value first and the milliseconds last. The five-number not-found line instead takes the
// count found, then 5, then the milliseconds.
struct Member {
  const char* op;      // the operation's name, first word of its log lines
  const char* setKey;  // "site": "set -site VALUE\r"
  const char* get;     // the whole get command
  uint32_t cap;        // capability bit needed; 0: none
  uint16_t flags;
  Kind kind;
  Rule rule;
  uint8_t limit;      // text: characters kept and sent
  // The answerCap values in the table (32, 64, 96) stay within the 128-byte answer buffers of
  // SetValue and GetValue.
  uint8_t answerCap;  // answer buffer in bytes
  // This is kLinkBadAnswer for most rows. For latitude, longitude and ipport it is
  // kLinkEmptyAnswer, so an unreadable value is reported like a missing one.
  int notFound;       // result when a get answer does not read
  const char* setLine;
  const char* foundLine;
  const char* notFoundLine;  // null: only the failure line
};

// Row indexes into kMembers. This order must match the table's row order, and kMemberCount gives
// its size.
enum Id {
  kName,
  kSn,
  kWake,
  kPorts,
  kPadc,
  kPadcOld,
  kDeviceId,
  kDataParam,
  kRmode,
  kDepth,
  kSite,
  kLatitude,
  kLongitude,
  kTimeZone,
  kApn,
  kApnUser,
  kApnPasswd,
  kHost,
  kAuthKey,
  kTeaKey,
  kIpPort,
  kReport,
  kBuild,
  kMemberCount
};

constexpr int kBad = kLinkBadAnswer;
constexpr int kEmpty = kLinkEmptyAnswer;

// clang-format off
constexpr Member kMembers[kMemberCount] = {
  {"NameCommand", "i", "get -i\r", 0, kOldConsoleOk | kEmptyIsNoName, Kind::kText,
   Rule::kWordAfterCr, kDeviceNameMax, 32, kBad,
   "NameCommand set device name to \"%s\" (%d ms)",
   "NameCommand found device named \"%s\" (%d ms)",
   "NameCommand couldn't find device name (%d ms)"},
  {"SNCommand", "sn", "get -sn\r", 0, kSetNeedsNew | kRepeatForText, Kind::kText,
   Rule::kLineAfterCr, kSnSize - 1, 32, kBad,
   "SNCommand set device serial number to \"%s\" (%d ms)",
   "SNCommand found device serial number \"%s\" (%d ms)", nullptr},
  {"WakeCommand", "w", "get -w\r", kCapWake, kOldConsoleOk | kNoNegative, Kind::kNumber,
   Rule::kNumberAfterCr, 0, 32, kBad,
   "WakeCommand set device measurment interval to %d (%d ms)",
   "WakeCommand found device measurement interval %d (%d ms)",
   "WakeCommand could not find device measurement interval (%d ms)"},
  {"PortsCommand", "ports", "get -ports\r", kCapPorts, kZeroWithoutCap, Kind::kFive,
   Rule::kFive, 0, 32, kBad,
   "PortsCommand set ports to %d %d %d %d %d (%d ms)",
   "PortsCommand: ports are %d %d %d %d %d (%d ms)",
   "PortsCommand only found %d of %d ports (%d ms)"},
  {"PADCCommand", "padc", "get -padc\r", kCapWake, kOldConsoleOk | kNoNegative, Kind::kNumber,
   Rule::kNumberAfterCr, 0, 32, kBad,
   "PADCCommand set device PADC %d Hz (%d ms)",
   "PADCCommand found device PADC %d Hz (%d ms)",
   "PADCCommand could not find device PADC value (%d ms)"},
  {"PADCCommand", "p", "hertz\r", kCapWake, kOldConsoleOk | kNoNegative, Kind::kNumber,
   Rule::kNumberAfterCr, 0, 32, kBad,
   "PADCCommand set device PADC %d Hz (%d ms)",
   "PADCCommand found device PADC %d Hz (%d ms)",
   "PADCCommand could not find device PADC value (%d ms)"},
  {"DeviceIDCommand", "devid", "get -devid\r", kCapSiteGroup, 0, Kind::kText,
   Rule::kTrimmedText, kDeviceIdSize - 1, 32, kBad,
   "DeviceIDCommand set DeviceID to \"%s\" (%d ms)",
   "DeviceIDCommand found DeviceID \"%s\" (%d ms)", nullptr},
  {"DataParameterCommand", "data", "get -data\r", kCapDataParam, 0, Kind::kNumber,
   Rule::kNumber, 0, 32, kBad,
   "DataParameterCommand set data parameter to %d (%d ms)",
   "DataParameterCommand found data parameter %d (%d ms)",
   "DataParameterCommand could not find device data parameter (%d ms)"},
  {"RmodeCommand", "r", "get -r\r", kCapRmode, kOldConsoleOk, Kind::kNumber,
   Rule::kNumber, 0, 32, kBad,
   "RmodeCommand set rmode to %d (%d ms)",
   "RmodeCommand found rmode %d (%d ms)",
   "RmodeCommand could not find device rmode (%d ms)"},
  {"DepthCommand", "depth", "get -depth\r", kCapSiteGroup, 0, Kind::kFive,
   Rule::kFive, 0, 32, kBad,
   "DepthCommand set depths to %d %d %d %d %d (%d ms)",
   "DepthCommand: depths are %d %d %d %d %d (%d ms)",
   "DepthCommand only found %d of %d port depths (%d ms)"},
  {"SiteCommand", "site", "get -site\r", kCapSiteGroup, 0, Kind::kText,
   Rule::kTrimmedText, kSiteMax, 32, kBad,
   "SiteCommand set site to \"%s\" (%d ms)",
   "SiteCommand found site name \"%s\" (%d ms)", nullptr},
  {"LatitudeCommand", "lat", "get -lat\r", kCapPosition, 0, Kind::kReal,
   Rule::kReal, 0, 32, kEmpty,
   "LatitudeCommand set latitude to %+.5f (%d ms)",
   "LatitudeCommand found device latitude %+.5f (%d ms)",
   "LatitudeCommand could not find device latitude (%d ms)"},
  {"LongitudeCommand", "long", "get -long\r", kCapPosition, 0, Kind::kReal,
   Rule::kReal, 0, 32, kEmpty,
   "LongitudeCommand set longitude to %+.5f (%d ms)",
   "LongitudeCommand found device longitude %+.5f (%d ms)",
   "LongitudeCommand could not find device longitude (%d ms)"},
  {"TimeZoneCommand", "tz", "get -tz\r", kCapSiteGroup, 0, Kind::kNumber,
   Rule::kNumber, 0, 32, kBad,
   "TimeZoneCommand set time zone to %d (%d ms)",
   "TimeZoneCommand found device time zone %d (%d ms)",
   "TimeZoneCommand could not find device time zone (%d ms)"},
  {"APNCommand", "apn", "get -apn\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kApnSize - 1, 64, kBad,
   "APNCommand set APN to \"%s\" (%d ms)",
   "APNCommand found APN \"%s\" (%d ms)", nullptr},
  {"APNUserCommand", "user", "get -user\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kApnSize - 1, 64, kBad,
   "APNUserCommand set APN user name to \"%s\" (%d ms)",
   "APNUserCommand found APN user name \"%s\" (%d ms)", nullptr},
  {"APNPasswdCommand", "passwd", "get -passwd\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kApnSize - 1, 64, kBad,
   "APNPasswdCommand set APN password to \"%s\" (%d ms)",
   "APNPasswdCommand found APN password \"%s\" (%d ms)", nullptr},
  {"HostCommand", "host", "get -host\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kHostSize - 1, 96, kBad,
   "HostCommand set remote host name to \"%s\" (%d ms)",
   "HostCommand found the remote host name \"%s\" (%d ms)", nullptr},
  {"AuthKeyCommand", "authkey", "get -authkey\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kAuthKeySize - 1, 64, kBad,
   "AuthKeyCommand set authkey to \"%s\" (%d ms)",
   "AuthKeyCommand found authkey \"%s\" (%d ms)", nullptr},
  {"AuthKeyCommand", "authkey", "get -teakey\r", 0, kNeedsModem, Kind::kText,
   Rule::kTrimmedText, kAuthKeySize - 1, 64, kBad,
   "AuthKeyCommand set authkey to \"%s\" (%d ms)",
   "AuthKeyCommand found authkey (as teakey) \"%s\" (%d ms)", nullptr},
  {"IPPortCommand", "ipport", "get -ipport\r", 0, kNeedsModem, Kind::kNumber,
   Rule::kNumber, 0, 32, kEmpty,
   "IPPortCommand set ipport to %d (%d ms)",
   "IPPortCommand found device ipport %d (%d ms)",
   "IPPortCommand could not find device ipport (%d ms)"},
  {"ReportCommand", "report", "get -report\r", kCapSiteGroup, 0, Kind::kNumber,
   Rule::kNumber, 0, 32, kBad,
   "ReportCommand set report mode to %d (%d ms)",
   "ReportCommand found device report mode %d (%d ms)",
   "ReportCommand could not find device report mode (%d ms)"},
  {"TavoBuildCommand", "build", "get -build\r", kCapBuild, kPromptMeansEmpty, Kind::kText,
   Rule::kLineAfterCr, kBuildSize - 1, 32, kBad,
   "TavoBuildCommand set TavoBuild number to \"%s\" (%d ms)",
   "TavoBuildCommand found TavoBuild info \"%s\" (%d ms)", nullptr},
};
// clang-format on

// The value a member works on: exactly one of the pointers is set, matching the member's kind.
struct Slot {
  // capacity is the whole array size N, terminator included; only text slots use it.
  char* text = nullptr;
  size_t capacity = 0;
  int32_t* number = nullptr;
  double* real = nullptr;
  std::array<uint8_t, 5>* five = nullptr;
};

template <size_t N>
Slot TextSlot(std::array<char, N>* text) {
  // A null array gives an empty Slot, which Exchange answers with kLinkMissingArgument.
  return text == nullptr ? Slot{} : Slot{text->data(), N, nullptr, nullptr, nullptr};
}
// A null pointer leaves every field null, so HasValue fails here as well.
Slot NumberSlot(int32_t* number) {
  return Slot{nullptr, 0, number, nullptr, nullptr};
}
Slot RealSlot(double* real) {
  return Slot{nullptr, 0, nullptr, real, nullptr};
}
Slot FiveSlot(std::array<uint8_t, 5>* five) {
  return Slot{nullptr, 0, nullptr, nullptr, five};
}

bool HasValue(const Slot& v) {
  return v.text != nullptr || v.number != nullptr || v.real != nullptr || v.five != nullptr;
}

// Modem rows ignore their cap field and need HasModemTrait to be exactly 1, so an instrument whose
// traits are unknown (-1) is refused. Other rows need their bit, or nothing when cap is 0.
bool Allowed(const SettingsSnapshot& s, const Member& m) {
  if ((m.flags & kNeedsModem) != 0) return HasModemTrait(s) == 1;
  return m.cap == 0 || (s.capabilities & m.cap) != 0;
}

// The text argument is used only for the text kind, so callers logging a number, real or five
// values may pass null for it.
void LogValue(DeviceLink& link, const char* format, const Member& m, const Slot& v,
              const char* text, uint32_t ms) {
  switch (m.kind) {
    case Kind::kText:
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), format, text, Ms(ms));
      break;
    case Kind::kNumber:
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), format, *v.number, Ms(ms));
      break;
    case Kind::kReal:
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), format, *v.real, Ms(ms));
      break;
    case Kind::kFive: {
      const auto& f = *v.five;
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), format, f[0], f[1], f[2], f[3], f[4], Ms(ms));
      break;
    }
  }
}

// Set: formats the value into the member's command and expects "OK" (or the old console's
// prompt where the member allows it).
int SetValue(DeviceLink& link, const Member& m, const Slot& v, uint32_t* ms) {
  // The command buffer is 160 bytes; anything that would not fit is refused before sending.
  std::array<char, 160> command{};
  std::array<char, kHostSize> sent{};
  int n = 0;
  switch (m.kind) {
    case Kind::kText: {
      // A line break would end the command early and let the rest run as a console line.
      const size_t length = strnlen(v.text, v.capacity);
      if (std::memchr(v.text, '\r', length) != nullptr ||
          std::memchr(v.text, '\n', length) != nullptr) {
        return kLinkInvalidArgument;
      }
      // Cuts the text to the row's limit. For example, a site longer than kSiteMax is sent
      // shortened, and the shortened copy is what gets logged.
      CopyText(sent.data(), sent.size(), v.text, m.limit);
      n = std::snprintf(command.data(), command.size(), "set -%s %s\r", m.setKey, sent.data());
      break;
    }
    case Kind::kNumber:
      if ((m.flags & kNoNegative) != 0 && *v.number < 0) return kLinkInvalidArgument;
      n = std::snprintf(command.data(), command.size(), "set -%s %d\r", m.setKey, *v.number);
      break;
    case Kind::kReal:
      if (!std::isfinite(*v.real)) return kLinkInvalidArgument;
      // Zero clears the value on the instrument.
      n = *v.real == 0.0
              ? std::snprintf(command.data(), command.size(), "set -%s \r", m.setKey)
              : std::snprintf(command.data(), command.size(), "set -%s %+.5f\r", m.setKey, *v.real);
      break;
    case Kind::kFive: {
      const auto& f = *v.five;
      n = std::snprintf(command.data(), command.size(), "set -%s %d %d %d %d %d\r", m.setKey, f[0],
                        f[1], f[2], f[3], f[4]);
      break;
    }
  }
  // A negative n is a format error, and n of 160 or more means the command was cut off, losing its
  // "\r". Either way nothing is sent.
  if (n <= 0 || static_cast<size_t>(n) >= command.size()) return kLinkInvalidArgument;

  std::array<char, 128> answer{};
  // Tells DeviceCommand how much of the answer to keep: the row's answerCap, not the whole buffer.
  size_t length = m.answerCap;
  int rc =
      DeviceCommand(link, command.data(), '>', kParameterTimeoutMs, answer.data(), &length, ms);
  if (rc < 0) return rc;
  bool done = std::strstr(answer.data(), "OK") != nullptr;
  // Without "OK", the old console's bare prompt also counts, but only for rows flagged
  // kOldConsoleOk.
  if (!done && (m.flags & kOldConsoleOk) != 0 && link.snapshot.newFirmware == 0) {
    done = std::strstr(answer.data(), "\r>") != nullptr;
  }
  if (!done) return kLinkBadAnswer;
  LogValue(link, m.setLine, m, v, sent.data(), *ms);
  return kLinkOk;
}

void LogNotFound(DeviceLink& link, const Member& m, uint32_t ms) {
  if (m.notFoundLine != nullptr) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), m.notFoundLine, Ms(ms));
  }
}

// Reads one get answer into the value. kLinkOk, or the member's not-found code.
int ReadAnswer(DeviceLink& link, const Member& m, const Slot& v, const char* answer, uint32_t ms) {
  // The first switch moves p to where the value starts. For the "after CR" rules, an answer such
  // as "x\r600\r>" is read from "600".
  const char* p = answer;
  switch (m.rule) {
    case Rule::kTrimmedText:
      p = SkipSpace(p);
      // For trimmed text, a leading prompt means the instrument holds no value. This gives
      // kLinkEmptyAnswer, not the row's not-found code.
      if (*p == '>') return kLinkEmptyAnswer;
      break;
    case Rule::kLineAfterCr:
    case Rule::kWordAfterCr:
    case Rule::kNumberAfterCr:
      p = After(p, '\r');
      if ((m.flags & kPromptMeansEmpty) != 0 && *p == '>') return kLinkEmptyAnswer;
      break;
    default:
      break;
  }

  switch (m.kind) {
    case Kind::kText: {
      // A value never holds a line break, nor (for a word) white space or the prompt.
      const char* stop = m.rule == Rule::kWordAfterCr ? " \t\r\n>" : "\r\n";
      if (m.rule == Rule::kWordAfterCr) p = SkipSpace(p);
      std::array<char, kHostSize> text{};
      // A zero result from the copy is taken as no value found, so an empty line gives the row's
      // not-found code.
      if (CopyText(text.data(), text.size(), p, m.limit, stop) == 0) {
        LogNotFound(link, m, ms);
        return m.notFound;
      }
      // Copying through the local buffer cuts the value to the row's limit and to the caller's
      // capacity.
      CopyText(v.text, v.capacity, text.data(), m.limit);
      LogValue(link, m.foundLine, m, v, v.text, ms);
      return kLinkOk;
    }
    case Kind::kNumber: {
      long value = 0;
      // A figure beyond the int32 range counts as unreadable rather than wrapping.
      if (!ParseLong(p, &value, 10) || value < INT32_MIN || value > INT32_MAX) {
        LogNotFound(link, m, ms);
        return m.notFound;
      }
      *v.number = static_cast<int32_t>(value);
      break;
    }
    case Kind::kReal: {
      char* end = nullptr;
      // errno is cleared first, so an ERANGE seen after the call comes from this strtod.
      errno = 0;
      double value = std::strtod(p, &end);
      if (end == p || errno == ERANGE || !std::isfinite(value)) {
        LogNotFound(link, m, ms);
        return m.notFound;
      }
      *v.real = value;
      break;
    }
    case Kind::kFive: {
      std::array<long, 5> values{};
      int count = 0;
      while (count < 5 && ParseLong(p, &values[count], 10)) ++count;
      // Fewer than five numbers fails, with a line such as "only found 3 of 5". The caller's five
      // values are then left unchanged.
      if (count < 5) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), m.notFoundLine, count, 5, Ms(ms));
        return m.notFound;
      }
      // Each value is stored in a byte. Anything below 0 or above 255, such as -1 or 300, is
      // stored as 255.
      for (int i = 0; i < 5; ++i) {
        (*v.five)[i] = values[i] < 0 || values[i] > 255 ? 255 : static_cast<uint8_t>(values[i]);
      }
      break;
    }
  }
  LogValue(link, m.foundLine, m, v, nullptr, ms);
  return kLinkOk;
}

// Sends the row's get command once, or for kRepeatForText rows up to link.tries times (at least
// once), until an answer reads. *ms ends as the time since the first send. The result is that of
// the last attempt: an exchange error, the row's not-found code, or kLinkOk.
int GetValue(DeviceLink& link, const Member& m, const Slot& v, uint32_t* ms) {
  uint32_t attempts = (m.flags & kRepeatForText) != 0 ? std::max<uint32_t>(link.tries, 1) : 1;
  uint32_t start = MsClock();
  int rc = kLinkBadAnswer;
  for (uint32_t i = 0; i < attempts; ++i) {
    std::array<char, 128> answer{};
    size_t length = m.answerCap;
    rc = DeviceCommand(link, m.get, '>', kParameterTimeoutMs, answer.data(), &length, ms);
    *ms = MsClock() - start;
    // For the name row, an empty answer stops at once with kLinkEmptyName, without another attempt
    // or a read.
    if (rc == kLinkEmptyAnswer && (m.flags & kEmptyIsNoName) != 0) return kLinkEmptyName;
    if (rc < 0) continue;
    rc = ReadAnswer(link, m, v, answer.data(), *ms);
    // A failed read leads to another attempt only for repeating rows; with one attempt, its code
    // is returned.
    if (rc == kLinkOk) break;
  }
  return rc;
}

// The checks and the exchange of a member, without the failure line.
int Exchange(DeviceLink& link, const Member& m, const Slot& v, int direction, uint32_t* ms) {
  // The checks run in this order: direction, value, capability, and for a set the firmware.
  // SetValue's own value checks come last.
  if (direction != kGetSetting && direction != kSetSetting) return kLinkInvalidArgument;
  if (!HasValue(v)) return kLinkMissingArgument;
  if (!Allowed(link.snapshot, m)) {
    // Only the ports row carries kZeroWithoutCap, and it uses five values, so v.five is set here.
    if (direction == kGetSetting && (m.flags & kZeroWithoutCap) != 0) v.five->fill(0);
    return kLinkNoCapability;
  }
  if (direction == kGetSetting) return GetValue(link, m, v, ms);
  // kSetNeedsNew is checked only for sets, so the old console can still read a serial number but
  // not write one.
  if ((m.flags & kSetNeedsNew) != 0 && link.snapshot.newFirmware == 0) return kLinkNoCapability;
  return SetValue(link, m, v, ms);
}

// Any negative result gets the failure line under the row's op name; zero and positive results
// return without a log line.
int Finish(DeviceLink& link, const Member& m, int rc, uint32_t ms) {
  if (rc < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "%s failed with error %d (%d ms)", m.op, rc,
             Ms(ms));
  }
  return rc;
}

int Run(DeviceLink& link, Id id, const Slot& v, int direction) {
  uint32_t ms = 0;
  // The exchange fills in `ms`: it must run before the failure line reads it.
  const int rc = Exchange(link, kMembers[id], v, direction, &ms);
  return Finish(link, kMembers[id], rc, ms);
}

}  // namespace

// A set is checked with CheckDeviceName before anything is sent. A rejected name is logged through
// a terminated copy, and the check's code is returned through Finish.
int NameCommand(DeviceLink& link, std::array<char, kDeviceNameSize>* name, int direction) {
  if (name != nullptr && direction == kSetSetting) {
    // A name filling the whole array has no terminator: too long, and never read past its end.
    const bool terminated = std::memchr(name->data(), '\0', name->size()) != nullptr;
    int check = terminated ? CheckDeviceName(name->data()) : kNameTooLong;
    if (check != 1) {
      std::array<char, kDeviceNameSize> shown{};
      CopyText(shown, name->data());
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "NameCommand: \"%s\" is an illegal device name (error %d)", shown.data(), check);
      return Finish(link, kMembers[kName], check, 0);
    }
  }
  // A null name or a get skips the check and goes straight to the engine.
  return Run(link, kName, TextSlot(name), direction);
}

int SNCommand(DeviceLink& link, std::array<char, kSnSize>* sn, int direction) {
  return Run(link, kSn, TextSlot(sn), direction);
}

int WakeCommand(DeviceLink& link, int32_t* wake, int direction) {
  return Run(link, kWake, NumberSlot(wake), direction);
}

int PortsCommand(DeviceLink& link, std::array<uint8_t, 5>* ports, int direction) {
  return Run(link, kPorts, FiveSlot(ports), direction);
}

int PADCCommand(DeviceLink& link, int32_t* padc, int direction) {
  // New firmware uses the "get -padc" row. The old console uses the "hertz" row, unless its
  // version and capabilities rule it out below.
  if (link.snapshot.newFirmware != 0) return Run(link, kPadc, NumberSlot(padc), direction);
  // The old console learnt the PADC rate only after version 1.64.
  if (padc != nullptr && (direction == kGetSetting || direction == kSetSetting) &&
      link.snapshot.version <= 164 && (link.snapshot.capabilities & kCapWake) != 0) {
    *padc = -1;
    // *padc is set to -1 and kLinkNoCapability is returned without sending anything.
    return Finish(link, kMembers[kPadcOld], kLinkNoCapability, 0);
  }
  return Run(link, kPadcOld, NumberSlot(padc), direction);
}

int DeviceIDCommand(DeviceLink& link, std::array<char, kDeviceIdSize>* deviceId, int direction) {
  return Run(link, kDeviceId, TextSlot(deviceId), direction);
}

int DataParameterCommand(DeviceLink& link, int32_t* dataParam, int direction) {
  return Run(link, kDataParam, NumberSlot(dataParam), direction);
}

int RmodeCommand(DeviceLink& link, int32_t* rmode, int direction) {
  constexpr int32_t kZk3Mode = 16;  // a zK3's radio mode cannot change
  // For a zK3, a get reports 16 and a set is accepted without sending anything; both return
  // kLinkOk.
  if (rmode != nullptr && link.snapshot.typeCode == kConsoleTypeZk3 &&
      (direction == kGetSetting || direction == kSetSetting)) {
    if (direction == kGetSetting) *rmode = kZk3Mode;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "RmodeCommand found an zK3 that is always mode %d",
             kZk3Mode);
    return kLinkOk;
  }
  return Run(link, kRmode, NumberSlot(rmode), direction);
}

int DepthCommand(DeviceLink& link, std::array<uint8_t, 5>* depth, int direction) {
  return Run(link, kDepth, FiveSlot(depth), direction);
}

int SiteCommand(DeviceLink& link, std::array<char, kSiteSize>* site, int direction) {
  return Run(link, kSite, TextSlot(site), direction);
}

int LatitudeCommand(DeviceLink& link, double* latitude, int direction) {
  return Run(link, kLatitude, RealSlot(latitude), direction);
}

int LongitudeCommand(DeviceLink& link, double* longitude, int direction) {
  return Run(link, kLongitude, RealSlot(longitude), direction);
}

int TimeZoneCommand(DeviceLink& link, int32_t* timeZone, int direction) {
  constexpr int32_t kHostZone = -2;  // asks for the host's own offset
  // Only a set of -2 is replaced. The offset from LocalUtcOffset is divided by 900, so 3600
  // becomes 4 and -18000 becomes -20.
  if (timeZone != nullptr && direction == kSetSetting && *timeZone == kHostZone) {
    *timeZone = LocalUtcOffset() / 900;
  }
  return Run(link, kTimeZone, NumberSlot(timeZone), direction);
}

int APNCommand(DeviceLink& link, std::array<char, kApnSize>* apn, int direction) {
  return Run(link, kApn, TextSlot(apn), direction);
}

int APNUserCommand(DeviceLink& link, std::array<char, kApnSize>* apnUser, int direction) {
  return Run(link, kApnUser, TextSlot(apnUser), direction);
}

int APNPasswdCommand(DeviceLink& link, std::array<char, kApnSize>* apnPasswd, int direction) {
  return Run(link, kApnPasswd, TextSlot(apnPasswd), direction);
}

int HostCommand(DeviceLink& link, std::array<char, kHostSize>* host, int direction) {
  return Run(link, kHost, TextSlot(host), direction);
}

// A set must hold exactly kAuthKeySize - 1 hex digits in its first places, and the terminator is
// forced right after them. A get refused under "authkey" is repeated once with "get -teakey". The
// time and the failure line then come from the last exchange, under the AuthKeyCommand name.
int AuthKeyCommand(DeviceLink& link, std::array<char, kAuthKeySize>* authKey, int direction) {
  const Member& m = kMembers[kAuthKey];
  if (authKey != nullptr && direction == kSetSetting) {
    constexpr size_t kDigits = kAuthKeySize - 1;
    for (size_t i = 0; i < kDigits; ++i) {
      if (!IsHexDigit((*authKey)[i])) return Finish(link, m, kLinkInvalidArgument, 0);
    }
    (*authKey)[kDigits] = '\0';
  }
  uint32_t ms = 0;
  int rc = Exchange(link, m, TextSlot(authKey), direction, &ms);
  // Older consoles know the same key under its former name.
  if (rc == kLinkRefused && direction == kGetSetting) {
    rc = Exchange(link, kMembers[kTeaKey], TextSlot(authKey), direction, &ms);
  }
  return Finish(link, m, rc, ms);
}

int IPPortCommand(DeviceLink& link, int32_t* ipPort, int direction) {
  return Run(link, kIpPort, NumberSlot(ipPort), direction);
}

int ReportCommand(DeviceLink& link, int32_t* report, int direction) {
  return Run(link, kReport, NumberSlot(report), direction);
}

int TavoBuildCommand(DeviceLink& link, std::array<char, kBuildSize>* build, int direction) {
  return Run(link, kBuild, TextSlot(build), direction);
}

// Returns -1 while the traits are unknown; otherwise 1 or 0 from the radio bit.
int HasRadioTrait(const SettingsSnapshot& snapshot) {
  if ((snapshot.trait & kTraitKnown) == 0) return -1;
  return (snapshot.trait & kTraitRadio) != 0 ? 1 : 0;
}

// A modem counts only on an Rx70. Once traits are known, every other type gives 0, which is what
// Allowed requires of modem rows.
int HasModemTrait(const SettingsSnapshot& snapshot) {
  if ((snapshot.trait & kTraitKnown) == 0) return -1;
  return snapshot.typeCode == kConsoleTypeRx70 && (snapshot.trait & kTraitModem) != 0 ? 1 : 0;
}
