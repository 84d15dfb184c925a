// The settings snapshot (every setting read or written in one fixed order), the instrument's
// clock and the erasure of its logged data.
#include <time.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "console/link_internal.h"
#include "console/settings.h"
#include "console/settings_internal.h"
#include "log/log.h"

namespace {

using console_detail::Tag;
using settings_internal::ParseLong;
using settings_internal::SkipSpace;

// Only these three settings make a get reach ServeShow; the serial number and version are dropped
// by it but never bring it in.
constexpr uint32_t kShowBits = kSetName | kSetWake | kSetRmode;  // what "show" answers
// Show also reports the version, so a successful show marks the version done, although the version
// bit alone never routes a request to ServeShow.
constexpr uint32_t kShowDone = kSetName | kSetVersion | kSetWake | kSetRmode;
constexpr uint32_t kShowClears = kShowBits | kSetSn;  // the old console has no serial number
constexpr uint32_t kFailurePauseMs = 100;
constexpr uint32_t kClockTimeoutMs = 2200;
constexpr uint32_t kEraseTimeoutMs = 17000;
// ServeNext treats this result as "go on to the next step", so it must differ from every result a
// command can return.
constexpr int kNotServed = INT_MIN;   // a step that does not apply to this pass
constexpr long kFieldMost = 1000000;  // largest date or time field a clock answer may carry

// All three of type code, version text and version number must be set; any one left at zero means
// the version has to be asked for.
bool VersionKnown(const SettingsSnapshot& s) {
  return s.typeCode != 0 && s.versionText[0] != '\0' && s.version != 0;
}

// The pass state a step may change besides its own bit.
struct Pass {
  // References to DeviceSettings' own want and done, so a step's changes reach the caller's loop
  // directly, and resetting `want` there also resets it here.
  uint32_t& want;
  uint32_t& done;
  int direction;
  bool stop = false;  // end the whole run at once with the step's result
};

// On a set the version is never written: its bit is dropped and 0 returned. On a get with a known
// version it counts as done without a command.
int ServeVersion(DeviceLink& link, Pass& p) {
  SettingsSnapshot& s = link.snapshot;
  if (p.direction == kSetSetting || VersionKnown(s)) {
    p.want &= ~kSetVersion;
    if (p.direction == kGetSetting) p.done |= kSetVersion;
    return p.direction == kGetSetting ? kLinkOk : 0;
  }
  int rc = VerCommand(link, false);
  // The one result that ends the whole run at once, through `stop`, instead of letting the loop go
  // on to other settings.
  if (rc == kLinkNotSupported) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "DeviceSettings: old SafeKeep model 007 not supported");
    p.stop = true;
    return rc;
  }
  // New firmware answered the version alone. On the old console the same answer also covered name,
  // wake and rmode, and there is no serial number to ask, so all of them leave the request.
  if (s.newFirmware != 0) {
    p.want &= ~kSetVersion;
    if (rc > 0) p.done |= kSetVersion;
  } else {
    // VerCommand has asked the old console's "show", which answers these too.
    p.want &= ~(kShowClears | kSetVersion);
    if (rc > 0) p.done |= kShowDone;
  }
  return rc;
}

int ServeShow(DeviceLink& link, Pass& p) {
  // On a set or on new firmware the show bits fall through to the name, wake and rmode steps
  // further down, each with its own command.
  if (p.direction != kGetSetting || link.snapshot.newFirmware != 0) return kNotServed;
  int rc = ParseShowCommand(link, nullptr);
  p.want &= ~kShowClears;
  if (rc > 0) p.done |= kShowDone;
  return rc;
}

int ServeRadio(DeviceLink& link, Pass& p) {
  SettingsSnapshot& s = link.snapshot;
  // The command receives the requested radio bits and reports through the same mask; whatever bits
  // it leaves there count as done.
  uint32_t radioMask = p.want & kSetRadio;
  p.want &= ~kSetRadio;
  // Only a result of exactly 0 skips the command; the radio bits have already left the request, so
  // they are not asked again.
  if (p.direction == kGetSetting && HasRadioTrait(s) == 0) return kLinkModemSetup;
  int rc = MSRadioCommand(link, &s.rch, &s.rsch, &s.rver, p.direction, &radioMask);
  p.done |= radioMask;
  return rc;
}

// One setting of the snapshot: the bits it serves, and either a plain command on its snapshot
// field or a step that keeps the masks itself.
struct Step {
  // Each entry sets exactly one of `command` and `special`; ServeNext calls `command` when
  // `special` is null.
  uint32_t bits;
  int (*command)(DeviceLink& link, int direction);
  int (*special)(DeviceLink& link, Pass& pass);
  // Set for latitude, longitude and site only.
  bool forgetOnFailure;  // a failure also drops the bit from haveMask
};

using L = DeviceLink;
// clang-format off
constexpr Step kSteps[] = {
  {kSetVersion, nullptr, ServeVersion, false},
  {kShowBits, nullptr, ServeShow, false},
  {kSetName, [](L& l, int d) { return NameCommand(l, &l.snapshot.name, d); }, nullptr, false},
  {kSetDeviceId, [](L& l, int d) { return DeviceIDCommand(l, &l.snapshot.deviceId, d); }, nullptr, false},
  {kSetReport, [](L& l, int d) { return ReportCommand(l, &l.snapshot.report, d); }, nullptr, false},
  {kSetDepth, [](L& l, int d) { return DepthCommand(l, &l.snapshot.depth, d); }, nullptr, false},
  {kSetLatitude, [](L& l, int d) { return LatitudeCommand(l, &l.snapshot.latitude, d); }, nullptr, true},
  {kSetLongitude, [](L& l, int d) { return LongitudeCommand(l, &l.snapshot.longitude, d); }, nullptr, true},
  {kSetTimeZone, [](L& l, int d) { return TimeZoneCommand(l, &l.snapshot.timeZone, d); }, nullptr, false},
  {kSetSite, [](L& l, int d) { return SiteCommand(l, &l.snapshot.site, d); }, nullptr, true},
  {kSetSn, [](L& l, int d) { return SNCommand(l, &l.snapshot.sn, d); }, nullptr, false},
  {kSetWake, [](L& l, int d) { return WakeCommand(l, &l.snapshot.wake, d); }, nullptr, false},
  {kSetPadc, [](L& l, int d) { return PADCCommand(l, &l.snapshot.padc, d); }, nullptr, false},
  {kSetPorts, [](L& l, int d) { return PortsCommand(l, &l.snapshot.ports, d); }, nullptr, false},
  {kSetTrait, [](L& l, int d) { return TraitCommand(l, &l.snapshot.trait, d); }, nullptr, false},
  {kSetRmode, [](L& l, int d) { return RmodeCommand(l, &l.snapshot.rmode, d); }, nullptr, false},
  {kSetRadio, nullptr, ServeRadio, false},
  {kSetDataParam, [](L& l, int d) { return DataParameterCommand(l, &l.snapshot.dataParam, d); }, nullptr, false},
  {kSetBuild, [](L& l, int d) { return TavoBuildCommand(l, &l.snapshot.build, d); }, nullptr, false},
  {kSetAdc30, [](L& l, int d) { return ADCcalCommand(l, 1, &l.snapshot.adc30Slope, &l.snapshot.adc30Offset, d); }, nullptr, false},
  {kSetAdc15, [](L& l, int d) { return ADCcalCommand(l, 2, &l.snapshot.adc15Slope, &l.snapshot.adc15Offset, d); }, nullptr, false},
  {kSetApn, [](L& l, int d) { return APNCommand(l, &l.snapshot.apn, d); }, nullptr, false},
  {kSetApnUser, [](L& l, int d) { return APNUserCommand(l, &l.snapshot.apnUser, d); }, nullptr, false},
  {kSetApnPasswd, [](L& l, int d) { return APNPasswdCommand(l, &l.snapshot.apnPasswd, d); }, nullptr, false},
  {kSetAuthKey, [](L& l, int d) { return AuthKeyCommand(l, &l.snapshot.authKey, d); }, nullptr, false},
  {kSetHost, [](L& l, int d) { return HostCommand(l, &l.snapshot.host, d); }, nullptr, false},
  {kSetIpPort, [](L& l, int d) { return IPPortCommand(l, &l.snapshot.ipPort, d); }, nullptr, false},
};
// clang-format on

// Serves the first requested setting in the fixed order; its bit leaves the request whatever
// the outcome. Returns the step's result, 0 when no step applied.
int ServeNext(DeviceLink& link, Pass& p) {
  // Table order is serving order. On a get with an unknown version, the version step comes first,
  // so the old console's show fills name, wake and rmode before their own entries are reached.
  for (const Step& step : kSteps) {
    if ((p.want & step.bits) == 0) continue;
    if (step.special != nullptr) {
      int rc = step.special(link, p);
      // A special step keeps the masks itself. Only kNotServed lets the search go on to later
      // steps, even though the step's bits are still in `want`.
      if (rc != kNotServed) return rc;
      continue;
    }
    int rc = step.command(link, p.direction);
    // The bit leaves the request even on failure, so a failed setting is served again only when a
    // reconnect restores the saved mask.
    p.want &= ~step.bits;
    if (rc == kLinkOk) {
      p.done |= step.bits;
    } else if (rc < 0 && step.forgetOnFailure) {
      link.snapshot.haveMask &= ~step.bits;
    }
    return rc;
  }
  return 0;
}

// Puts the running instrument's type, version and capabilities back over a snapshot a set has
// copied in, and its name, serial number and device ID where the set did not write them.
void RestoreIdentity(SettingsSnapshot& s, const SettingsSnapshot& running, uint32_t done) {
  // Type, version and capabilities always come from the running instrument, because the copied-in
  // snapshot may describe another one.
  s.typeCode = running.typeCode;
  s.typeName = running.typeName;
  s.newFirmware = running.newFirmware;
  s.versionText = running.versionText;
  s.version = running.version;
  s.capabilities = running.capabilities;
  if ((done & kSetName) == 0) s.name = running.name;
  if ((done & kSetSn) == 0) s.sn = running.sn;
  if ((done & kSetDeviceId) == 0) s.deviceId = running.deviceId;
  // What the running instrument was known to hold, plus every setting this set wrote.
  s.haveMask = running.haveMask | done;
}

// These three results end the run with that result at once: no pause, no reconnect, no further
// steps.
bool Stops(int last) {
  return last == kLinkEcho || last == kLinkRelay || last == kLinkEmptyName;
}

// Reads up to `count` numbers, each behind the separator before it (0: none, ' ': any white
// space), the way a scanf format of numbers and literals does. Returns how many were read.
int ReadFields(const char* p, const char* separators, long* out, int count) {
  // GetTime passes "\0-- ::" with six fields: Y, then -M, -D, any white space and h, then :m and
  // :s.
  for (int i = 0; i < count; ++i) {
    char sep = separators[i];
    if (sep == ' ') {
      p = SkipSpace(p);
    } else if (sep != 0) {
      // A missing literal separator stops the read, and the count so far is returned.
      if (*p != sep) return i;
      ++p;
    }
    if (!ParseLong(p, &out[i], 10)) return i;
  }
  return count;
}

// Sends one clock line and checks its answer: "OK", or the old console's `oldMark`.
int ClockExchange(DeviceLink& link, const char* command, const char* oldMark) {
  // The buffer starts zeroed, so strstr sees an empty answer when nothing was stored.
  std::array<char, 48> answer{};
  size_t length = answer.size();
  int rc = DeviceCommand(link, command, '>', kParameterTimeoutMs, answer.data(), &length, nullptr);
  if (rc < 0) return rc;
  if (std::strstr(answer.data(), "OK") != nullptr) return kLinkOk;
  // The old-console mark is accepted only when newFirmware is 0; new firmware must answer "OK".
  if (link.snapshot.newFirmware == 0 && std::strstr(answer.data(), oldMark) != nullptr) {
    return kLinkOk;
  }
  return kLinkBadAnswer;
}

int SetTime(DeviceLink& link, int64_t* value, uint32_t start) {
  int64_t tavo = 0;
  struct tm fields {};
  // A nonzero count is broken down as UTC after adding kTavoEpoch. Zero or null uses the host
  // clock broken down as local time, and the count taken from it is written back when there is
  // somewhere to put it.
  if (value != nullptr && *value != 0) {
    tavo = *value;
    // Keeps tavo + kTavoEpoch from overflowing int64 before the cast.
    if (tavo > INT64_MAX - kTavoEpoch) return kLinkInvalidArgument;
    time_t t = static_cast<time_t>(tavo + kTavoEpoch);
    if (gmtime_r(&t, &fields) == nullptr) return kLinkInvalidArgument;
  } else {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceTime failed to get system time with error %d", errno);
      return kLinkBadAnswer;
    }
    tavo = TavoSecondsOf(now, LocalUtcOffset());
    if (value != nullptr) *value = tavo;
    localtime_r(&now, &fields);
  }

  std::array<char, 48> command{};
  // Instruments with this capability take the count in one command; the others take time of day
  // and date as two separate commands.
  if ((link.snapshot.capabilities & kCapTavoSeconds) != 0) {
    // The instrument keeps the count in 32 bits and reads one beyond 2^31 as negative.
    if (tavo < 0 || tavo > INT32_MAX) return kLinkInvalidArgument;
    std::snprintf(command.data(), command.size(), "set -sec %lld\r", static_cast<long long>(tavo));
    int rc = ClockExchange(link, command.data(), ">");
    if (rc == kLinkOk) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceTime set device tavoseconds to %d (%d ms)", static_cast<int>(tavo),
               ElapsedSince(start));
    }
    return rc;
  }

  std::snprintf(command.data(), command.size(), "set -t %d:%d:%d\r", fields.tm_hour, fields.tm_min,
                fields.tm_sec);
  // The old console's time answer is matched on a carriage return followed by the prompt, the date
  // answer on the prompt alone.
  const int timeSet = ClockExchange(link, command.data(), "\r>");
  if (timeSet == kLinkOk) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "DeviceTime set device time to %d:%02d:%02d (%d ms)", fields.tm_hour, fields.tm_min,
             fields.tm_sec, ElapsedSince(start));
  }

  // struct tm counts years from 1900 and months from 0, so both are shifted back before sending.
  const int year = fields.tm_year + 1900;
  const int month = fields.tm_mon + 1;
  std::snprintf(command.data(), command.size(), "set -d %d-%d-%d\r", year, month, fields.tm_mday);
  // The date is sent even when the time was refused; the result is chosen at the return.
  const int dateSet = ClockExchange(link, command.data(), ">");
  if (dateSet == kLinkOk) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "DeviceTime set device date to %d-%d-%d (%d ms)",
             year, month, fields.tm_mday, ElapsedSince(start));
  }
  // A clock whose time of day was refused is hours off even when the date took: the set failed.
  return timeSet != kLinkOk ? timeSet : dateSet;
}

int GetTime(DeviceLink& link, int64_t* value, uint32_t start) {
  // The command depends on the instrument: "get -sec" with the seconds capability, "get -t" on new
  // firmware, otherwise the old console's "time".
  const bool seconds = (link.snapshot.capabilities & kCapTavoSeconds) != 0;
  const char* command = seconds                          ? "get -sec\r"
                        : link.snapshot.newFirmware != 0 ? "get -t\r"
                                                         : "time\r";
  std::array<char, 48> answer{};
  size_t length = answer.size();
  // Uses kClockTimeoutMs, not the parameter timeout used when setting.
  int rc = DeviceCommand(link, command, '>', kClockTimeoutMs, answer.data(), &length, nullptr);
  // Every link error is reported as a bad answer, not passed on.
  if (rc < 0) return kLinkBadAnswer;

  if (seconds) {
    const char* p = answer.data();
    long count = 0;
    if (!ParseLong(p, &count, 10)) return kLinkBadAnswer;
    // The instrument counts in 32 bits: a count beyond that is as good as negative.
    bool valid = count >= 0 && count <= INT32_MAX;
    *value = valid ? count : 0;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "DeviceTime found device date/timr %ld TavoSeconds (%d ms)", static_cast<long>(*value),
             ElapsedSince(start));
    return valid ? kLinkOk : kLinkBadAnswer;
  }

  // The label holds a literal backslash. Parsing starts after the label when it is found,
  // otherwise at the start of the answer; `sizeof kLabel - 1` leaves out the terminator.
  static constexpr char kLabel[] = "Date\\Time:";
  const char* p = std::strstr(answer.data(), kLabel);
  p = p != nullptr ? p + sizeof kLabel - 1 : answer.data();
  std::array<long, 6> f{};
  // All six fields must be read; five or fewer fail the whole answer.
  if (ReadFields(p, "\0-- ::", f.data(), 6) < 6) return kLinkBadAnswer;

  // Fields far beyond any calendar would overflow the broken-down time: not convertible.
  for (long field : f) {
    // The bound keeps the int casts and mktime's arithmetic in range. Fields inside it but off the
    // calendar are normalized by mktime; for example, minute 61 becomes minute 1 of the next hour.
    if (field < -kFieldMost || field > kFieldMost) {
      *value = 0;
      return kLinkBadAnswer;
    }
  }
  // The instrument keeps local time: read it as the host's local time now, summer time as now.
  time_t now = time(nullptr);
  struct tm current {};
  localtime_r(&now, &current);
  struct tm local {};
  local.tm_year = static_cast<int>(f[0]) - 1900;
  local.tm_mon = static_cast<int>(f[1]) - 1;
  local.tm_mday = static_cast<int>(f[2]);
  local.tm_hour = static_cast<int>(f[3]);
  local.tm_min = static_cast<int>(f[4]);
  local.tm_sec = static_cast<int>(f[5]);
  local.tm_isdst = current.tm_isdst;
  time_t t = mktime(&local);
  // mktime returns -1 when the time cannot be represented.
  if (t == static_cast<time_t>(-1)) {
    *value = 0;
    return kLinkBadAnswer;
  }
  *value = TavoSecondsOf(t, LocalUtcOffset());
  LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
           "DeviceTime found device date/time %d-%d-%d %d:%02d:%02d or %ld (%d ms)",
           static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]),
           static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]),
           static_cast<long>(*value), ElapsedSince(start));
  return kLinkOk;
}

}  // namespace

// `bit` must have exactly one bit set. Its index is the number of trailing zeros; for example, 0x8
// gives 3, "trait". Bits from 28 up have no name and yield nullptr.
const char* SettingName(uint32_t bit) {
  // Indexed by bit number.
  static constexpr const char* kNames[] = {
      "name",     "sn",      "version", "trait",    "wake",  "ports", "padc",
      "deviceid", "data",    "rmode",   "rch",      "rsch",  "rver",  "depth",
      "site",     "lat",     "lon",     "timezone", "apn",   "user",  "passwd",
      "host",     "authkey", "ipport",  "report",   "ADC30", "ADC15", "TavoBuild",
  };
  if (!std::has_single_bit(bit)) return nullptr;
  const auto index = static_cast<size_t>(std::countr_zero(bit));
  return index < std::size(kNames) ? kNames[index] : nullptr;
}

std::string SettingNames(uint32_t mask) {
  std::string names;
  // `rest & (~rest + 1)` isolates the lowest set bit and `rest &= rest - 1` clears it, so names
  // come out low bit first; for example, mask 0x5 gives "name, version".
  for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
    const char* name = SettingName(rest & (~rest + 1));
    // Bits without a name are skipped silently, so an all-unnamed mask gives an empty string.
    if (name == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

uint32_t SupportedSettings(const SettingsSnapshot& s) {
  const uint32_t caps = s.capabilities;
  // Name, version and trait are offered by every instrument; the serial number only with new
  // firmware.
  uint32_t mask = kSetName | kSetVersion | kSetTrait;
  if (s.newFirmware != 0) mask |= kSetSn;
  if ((caps & kCapWake) != 0) {
    mask |= kSetWake;
    // Padc needs the wake capability and either new firmware or an old-console version above 164.
    if (s.newFirmware != 0 || s.version > 164) mask |= kSetPadc;
  }
  if ((caps & kCapPorts) != 0) mask |= kSetPorts;
  if ((caps & kCapSiteGroup) != 0) {
    mask |= kSetDeviceId | kSetReport | kSetDepth | kSetSite | kSetTimeZone;
  }
  if ((caps & kCapDataParam) != 0) mask |= kSetDataParam;
  if ((caps & kCapRmode) != 0) mask |= kSetRmode;
  // Radio settings need both the capability and a trait check returning exactly 1; the other
  // checks here look at capabilities alone.
  if ((caps & kCapRadio) != 0 && HasRadioTrait(s) == 1) mask |= kSetRadio;
  if ((caps & kCapPosition) != 0) mask |= kSetLatitude | kSetLongitude;
  if (HasModemTrait(s) == 1) {
    mask |= kSetApn | kSetApnUser | kSetApnPasswd | kSetHost | kSetAuthKey | kSetIpPort;
  }
  if ((caps & kCapAdc) != 0) mask |= kSetAdc30 | kSetAdc15;
  if ((caps & kCapBuild) != 0) mask |= kSetBuild;
  return mask;
}

uint32_t WritableSettings(const SettingsSnapshot& s) {
  // Only settings the snapshot holds and the instrument supports; the version and kRadioRver are
  // never written back.
  uint32_t mask = s.haveMask & SupportedSettings(s) & ~(kSetVersion | kRadioRver);
  if ((s.capabilities & kCapSiteGroup) == 0) mask &= ~kSetTrait;
  return mask;
}

int DeviceSettings(DeviceLink& link, SettingsSnapshot* snapshot, uint32_t* mask, int direction) {
  // Direction is checked before the pointers, so a bad direction with null pointers reports
  // kLinkInvalidArgument.
  if (direction != kGetSetting && direction != kSetSetting) return kLinkInvalidArgument;
  if (snapshot == nullptr || mask == nullptr) return kLinkMissingArgument;
  SettingsSnapshot& s = link.snapshot;
  uint32_t want = *mask;
  uint32_t done = 0;
  // A set runs on the backup's snapshot; the running instrument's identity comes back at every
  // exit, so what follows (clock, data erase) decides from the instrument that is there.
  const SettingsSnapshot running = s;
  // Its destructor runs on every return, including cancel and a stopping step. It reads `done` by
  // reference, so it restores with the final value. On a get it does nothing.
  struct IdentityBack {
    SettingsSnapshot& link;
    const SettingsSnapshot& running;
    const uint32_t& done;
    bool active;
    ~IdentityBack() {
      if (active) RestoreIdentity(link, running, done);
    }
  } identityBack{s, running, done, direction == kSetSetting};
  if (direction == kSetSetting) {
    // A set serves the caller's snapshot through the link's own, since each step command works on
    // link.snapshot.
    s = *snapshot;
  } else {
    // On a get the version is counted done when already known; otherwise it is asked for first.
    if (s.version != 0) {
      done |= kSetVersion;
    } else {
      want |= kSetVersion;
    }
    // The radio step needs to know whether there is a radio.
    if ((want & kSetRadio) != 0 && (s.haveMask & kSetTrait) == 0) want |= kSetTrait;
  }

  // Counts the bits added above as well, so progress can reach `total` only when those are served
  // too.
  const uint32_t total = static_cast<uint32_t>(std::popcount(want));
  Pass pass{want, done, direction, false};
  int last = 0;
  int result = kLinkOk;
  uint32_t savedMask = ~want;  // differs from the first pass's mask
  int savedResult = kLinkOk;
  uint32_t reconnects = 0;
  for (;;) {
    // Bits no longer wanted, whether served or failed, measured against the starting count.
    const uint32_t gone = total - static_cast<uint32_t>(std::popcount(want));
    // A false return means the user cancelled. The mask then reports only what was done so far,
    // and a get does not copy the snapshot back.
    if (!LinkProgress(link, total, gone, kProgressRunning)) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceSettings canceled by user after getting %d of %d settings",
               static_cast<int>(gone), static_cast<int>(total));
      LinkProgress(link, total, gone, kProgressFinished);
      *mask = done;
      return kLinkCancelled;
    }
    if (Stops(last)) {
      result = last;
      break;
    }
    bool retry = false;
    // Any failed step downgrades the run to partial and pauses before the next step is served.
    if (last < 0) {
      result = kLinkPartial;
      WaitPumping(kFailurePauseMs);
    }
    if (last == kLinkNoAnswer) {
      // Reconnects are capped at link.tries per stretch without progress, since the count resets
      // whenever the mask moves on. They are never tried over a radio link.
      if (reconnects >= link.tries || link.request.linkType == kLinkRadio) {
        result = kLinkNoAnswer;
        break;
      }
      ++reconnects;
      int login = DeviceLogin(link, &link.request.deviceName, link.request.secondText.data(),
                              &link.request.baudCode);
      if (login > 0) {
        LogPrint(link.cmdLog, LOG_DETAIL, "******", "DeviceSettings re-connected to device");
        // Restoring the mask and result from before the step that got no answer lets that step be
        // served again.
        want = savedMask;
        result = savedResult;
        retry = true;
      } else if (login == kLinkNothingListening) {
        result = kLinkNoAnswer;
        break;
      }
    }
    if (!retry) {
      // The loop ends when nothing is left, or when `want` did not change since the previous turn;
      // that happens when ServeNext found no step for the remaining bits.
      if (want == 0 || want == savedMask) break;
      savedMask = want;
      savedResult = result;
      reconnects = 0;
    }
    last = ServeNext(link, pass);
    // A stopping step returns its own result at once; progress is not finished, and on a get the
    // snapshot is not copied back.
    if (pass.stop) {
      *mask = done;
      return last;
    }
  }

  // Nothing was served although something was asked, and no step failed: the instrument offers
  // none of it.
  if (result == kLinkOk && done == 0 && total != 0) result = kLinkNoCapability;
  *mask = done;
  // Only a get merges what was read into haveMask and copies the snapshot out. After a set, the
  // caller's snapshot is left untouched.
  if (direction == kGetSetting) {
    s.haveMask |= done;
    *snapshot = s;
  }
  LinkProgress(link, total, total, kProgressFinished);
  return result;
}

int DeviceTime(DeviceLink& link, int64_t* value, int direction) {
  // Taken before validation, so the logged times cover the whole call.
  const uint32_t start = MsClock();
  if (direction != kGetSetting && direction != kSetSetting) return kLinkInvalidArgument;
  // Without a clock the result is -1 in both directions.
  if ((link.snapshot.capabilities & kCapClock) == 0) {
    if (value != nullptr) *value = -1;
    return kLinkNoCapability;
  }
  // A get with a null `value` returns this unchanged; a set with a null `value` uses the host
  // clock.
  int rc = kLinkMissingArgument;
  if (direction == kSetSetting) {
    rc = SetTime(link, value, start);
  } else if (value != nullptr) {
    rc = GetTime(link, value, start);
  }
  if (rc < 0) {
    // A failed get always leaves -1, even when GetTime had stored 0.
    if (direction == kGetSetting && value != nullptr) *value = -1;
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "DeviceTime failed with error %d (%d ms)", rc,
             ElapsedSince(start));
  }
  return rc;
}

int EraseData(DeviceLink& link) {
  const uint32_t start = MsClock();
  const bool newConsole = link.snapshot.newFirmware != 0;
  std::array<char, kDeviceNameSize> attached{};
  // The attached instrument's name is read first: by NameCommand on new firmware, by show on the
  // old console. Any result below 1 counts as a failed identity check.
  int rc =
      newConsole ? NameCommand(link, &attached, kGetSetting) : ParseShowCommand(link, &attached);
  if (rc < 1) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "EraseData failed checking the identity of device (error %d)", rc);
    return kLinkIdentity;
  }
  // Compares at most kDeviceNameMax characters, so names that differ only beyond that count as the
  // same instrument.
  if (std::strncmp(attached.data(), link.snapshot.name.data(), kDeviceNameMax) != 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "EraseData: Identity mismatch. Class: %s, Device: %s", link.snapshot.name.data(),
             attached.data());
    return kLinkIdentity;
  }

  std::array<char, 32> answer{};
  size_t length = answer.size();
  // The reply ends at '>' on new firmware and at '!' on the old console, and the long
  // kEraseTimeoutMs applies.
  rc = DeviceCommand(link, "yes\r", newConsole ? '>' : '!', kEraseTimeoutMs, answer.data(), &length,
                     nullptr);
  // "OK" anywhere in the answer wins over "DataFlash FAIL"; any other answer is a bad answer.
  if (rc >= 0) {
    rc = std::strstr(answer.data(), "OK") != nullptr               ? kLinkOk
         : std::strstr(answer.data(), "DataFlash FAIL") != nullptr ? kLinkDataFlashBroken
                                                                   : kLinkBadAnswer;
  } else if (rc == kLinkRefused || rc == kLinkOnlyEmpty || rc == kLinkNoAnswer) {
    rc = kLinkDataFlashBroken;
  }
  const int ms = ElapsedSince(start);
  if (rc == kLinkOk) {
    LogPrint(link.cmdLog, LOG_INFO, Tag(link), "InitializeDevice erased device data (%d ms)", ms);
  } else if (rc == kLinkDataFlashBroken) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "EraseData failed due to a broken DataFlash (%d ms)", ms);
  } else {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "EraseData failed with error %d (%d ms)", rc, ms);
  }
  return rc;
}
