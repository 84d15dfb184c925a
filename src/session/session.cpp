// The session's own operations: create and destroy, connect, service login, logout, the firmware
// self-test, battery, data erase, clock, and the two value reads the meter settings are built on.
#include "session/session.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sdi12/sdi12.h"
#include "session/session_internal.h"

using session_internal::Contains;
using session_internal::Ms;

namespace {

// Default answer length that Send passes to DeviceCommand for the short console replies; Send
// never asks for more than the 512-byte Exchange buffer.
constexpr size_t kShortAnswerSize = 32;
constexpr size_t kValueAnswerSize = 512;
// Sized so the command text (at most 510 characters), the appended "\r" and the terminating NUL
// fill the 512-byte line buffer exactly.
constexpr size_t kValueCommandMax = 511;

// One exchange with a short answer: the command's result, the answer text and its time.
struct Exchange {
  int result = 0;
  std::array<char, kValueAnswerSize> answer{};
  uint32_t elapsedMs = 0;
};

// Sends one console command and collects its answer into a fresh Exchange. `length` goes in as the
// buffer size and is updated by DeviceCommand. Callers judge `result` first and look at the answer
// text only when it is positive.
Exchange Send(TPSession& s, const char* command, uint32_t timeoutMs,
              size_t answerSize = kShortAnswerSize) {
  Exchange e;
  // Clamps the requested size to the array, so a caller's larger value cannot overrun `answer`;
  // without an argument this is 32.
  size_t length = std::min(answerSize, e.answer.size());
  e.result =
      DeviceCommand(*s.link, command, '>', timeoutMs, e.answer.data(), &length, &e.elapsedMs);
  return e;
}

// The five field-logger kinds whose settings and erase go through the link's snapshot and
// EraseData rather than console text commands.
bool IsFieldLogger(int type) {
  return type == kTypeRx7b || type == kTypeRx70 || type == kTypeWaypost || type == kTypeZK3 ||
         type == kTypeQTL6;
}

}  // namespace

namespace session_internal {

bool IsLoggerKind(int type) {
  return IsFieldLogger(type);
}

// Two contiguous ranges of the instrument-type enumeration plus two single kinds; it depends on
// the enumeration's order, so inserting a kind inside a range changes the result.
bool IsMeterKind(int type) {
  return (type >= kTypeSorbelMini && type <= kTypeLeafStomameter) ||
         (type >= kTypeSorbixQF && type <= kTypeMQ7D) || type == kTypeSorbelTor ||
         type == kTypeFernode;
}

}  // namespace session_internal

// Only the session's own codes get text here; every other code, including kSessionCorruptFirmware
// (not listed), falls through to LinkResultText.
const char* SessionResultText(int code) {
  switch (code) {
    case kSessionLoginFailed:
      return "the service login was not accepted";
    case kSessionNotSupported:
      return "this instrument or its firmware version is not supported";
    case kFileMissing:
      return "the settings file does not exist";
    case kFileDenied:
      return "the settings file may not be opened";
    case kFileBadHandle:
      return "the settings file could not be read";
    default:
      return LinkResultText(code);
  }
}

// The SDI-12 channel is made on the session's own link, so the link must outlive it. The released
// pointer is handed to an owner whose deleter is SDIChannelFree.
std::unique_ptr<TPSession> TPSessionCreate(LogChannel* log) {
  auto session = std::make_unique<TPSession>();
  session->log = log;
  session->link = DeviceLinkCreate(log);
  session->sdi =
      SDIChannelOwner(SDIChannelCreate(log, session->link.get()).release(), SDIChannelFree);
  return session;
}

// Order matters: the SDI-12 channel is freed before DeviceLinkDestroy because it was created on
// that link.
void TPSessionDestroy(std::unique_ptr<TPSession>& session) {
  if (!session) return;
  session->userRecords = {};
  session->eqnRecords = {};
  session->sdi.reset();
  DeviceLinkDestroy(session->link);
  session.reset();
}

// Steps run only while rc stays positive: configure, connect, read the device settings into a
// scratch snapshot, then parse its version text into `info`. The first failing step's code is then
// mapped below. The unsupported-version check comes first and applies only to a fully successful
// parse.
int TPConnect(TPSession& s, const char* portName, uint8_t baudCode, uint32_t tries,
              InstrumentInfo* info) {
  if (portName == nullptr || portName[0] == '\0' || info == nullptr) return kLinkMissingArgument;
  DeviceLink& link = *s.link;

  LinkOptions options{};
  options.serialTries = tries;
  options.radioTries = 0;
  int rc = LinkConfigure(link, options, true);
  if (rc < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPConnect received error %d trying to configure GEOSN_Prototcol", rc);
    return rc;
  }

  ConnectRequest request{};
  CopyText(request.portName, portName);
  request.linkType = kLinkCable;
  request.baudCode = baudCode;
  // A local snapshot, so the session's own snapshot is overwritten only after every check has
  // passed.
  SettingsSnapshot scratch{};
  rc = ConnectDevice(link, &request);
  if (rc > 0) {
    uint32_t mask = 0;
    rc = DeviceSettings(link, &scratch, &mask, kGetSetting);
  }
  if (rc > 0) rc = ParseVersionText(scratch.versionText.data(), info);

  if (rc > 0 && info->supported == 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPConnect this firmware version is not supported");
    return kSessionNotSupported;
  }
  if (rc == kLinkNothingListening) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPConnect couldn't connect.");
    return rc;
  }
  if (rc == kLinkBslConnected || rc == kLinkBslWaiting) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "TPConnect found the TavoBSL listening (%d)", rc);
    return rc;
  }
  // A garbled or echoed reply is reported as an instrument this updater cannot serve, not as a
  // link fault.
  if (rc == kLinkBadAnswer || rc == kLinkEcho) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPConnect this device must not be supported");
    return kSessionNotSupported;
  }
  if (rc < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPConnect received error %d trying to connect to device", rc);
    return rc;
  }

  // Only reached with a non-negative rc; here the session learns the instrument's type, version
  // and identity.
  s.snapshot.newFirmware = 1;
  s.snapshot.typeCode = scratch.typeCode;
  s.snapshot.version = scratch.version;
  s.snapshot.versionText = scratch.versionText;
  s.typeCode = static_cast<uint8_t>(info->type);
  s.identity = *info;
  LogPrint(s.log, LOG_INFO, kSessionTag, "TPConnect successfully connected to device");
  return rc;
}

int TPLogin(TPSession& s) {
  DeviceLink& link = *s.link;
  char typed[32];
  // Builds "login *6094" (11 characters), which fits the 32-byte buffer.
  const int typedLength = std::snprintf(typed, sizeof typed, "login %s", kServiceCode);
  // Stays negative unless an attempt breaks out with 1, which the check after the loop relies on.
  int result = kSessionLoginFailed;
  Exchange last;
  for (uint32_t attempt = 0; attempt < kLoginAttempts; ++attempt) {
    // Discards anything left from an earlier attempt so it is not read as this attempt's answer.
    TSPurge(link, 1);
    // The console's line editor drops characters typed faster than it reads them.
    for (int i = 0; i < typedLength; ++i) {
      TSWrite(link, &typed[i], 1, nullptr);
      WaitPumping(kLoginCharPauseMs);
    }
    // Two 100 ms waits, 200 ms in all, before the line end is sent.
    WaitPumping(kLoginSettleMs);
    WaitPumping(kLoginSettleMs);
    last = Send(s, "\n\r", kLoginAnswerTimeoutMs);
    if (last.result > 0 &&
        (Contains(last.answer.data(), "OK") || Contains(last.answer.data(), "6094"))) {
      result = 1;
      break;
    }
  }
  if (result < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPConnect couldn't log into the device (%d ms)",
             Ms(last.elapsedMs));
    return kSessionLoginFailed;
  }
  LogPrint(s.log, LOG_ERROR, kSessionTag, "TPConnect successfully loged into the device (%d ms)",
           Ms(last.elapsedMs));
  return result;
}

int TPLogout(TPSession& s, bool sendLogout) {
  // The logout's answer is ignored; only the disconnect's result is returned, followed by a 100 ms
  // pause.
  if (s.identity.needsLogin != 0 && sendLogout) Send(s, "logout\r", kLogoutTimeoutMs);
  const int rc = DisconnectDevice(*s.link, false);
  WaitPumping(kDisconnectPauseMs);
  return rc;
}

int TPCheckFirmware(TPSession& s, bool init) {
  Exchange e = Send(s, init ? "post -init\r" : "post\r", kPostTimeoutMs);
  if (e.result <= 0) {
    // Nothing heard is no verdict on the firmware: never let it pass as good.
    const int rc = e.result < 0 ? e.result : kLinkNoAnswer;
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPCheckFirmware can't determine firmware code status (error %d)", rc);
    return rc;
  }
  // Checked before "Code Corrupt!", so an answer holding both counts as good.
  if (Contains(e.answer.data(), "Code Good!")) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "TPCheckFirmware: Device reports good firmware code!");
    return 1;
  }
  if (Contains(e.answer.data(), "Code Corrupt!")) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPCheckFirmware: Device reports corrupt firmware code!");
    return kSessionCorruptFirmware;
  }
  LogPrint(s.log, LOG_ERROR, kSessionTag, "TPCheckFirmware can't determine firmware code status");
  return kLinkBadAnswer;
}

// With *percent set to -1 only when nothing came back, a caller can tell a missing answer from an
// unparsable one, which leaves *percent unchanged.
int TPCheckBattery(TPSession& s, int* percent) {
  if (percent == nullptr) return kLinkMissingArgument;
  Exchange e = Send(s, "get -batt\r", kBatteryTimeoutMs);
  if (e.result <= 0) {
    *percent = -1;
    return e.result < 0 ? e.result : kLinkNoAnswer;
  }
  long value = 0;
  // ParseLeadingLong skips leading CR/LF and stops at the first non-digit, so "\r\n87%" gives 87.
  // The range test keeps the cast to int exact.
  if (!session_internal::ParseLeadingLong(e.answer.data(), &value) || value < INT32_MIN ||
      value > INT32_MAX) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPCheckBattery failed to parse battery power (%d ms)",
             Ms(e.elapsedMs));
    return kLinkBadAnswer;
  }
  *percent = static_cast<int>(value);
  LogPrint(s.log, LOG_INFO, kSessionTag, "TPCheckBattery: %d%% battery (%d ms)", *percent,
           Ms(e.elapsedMs));
  return 1;
}

int TPEraseData(TPSession& s) {
  const int type = s.typeCode;
  if (IsFieldLogger(type)) {
    DeviceLink& link = *s.link;
    // EraseData checks the attached device against the name the link holds; after a restore
    // that sent no name (or none at all) the link has not learnt it yet.
    if (link.snapshot.name[0] == '\0' && link.snapshot.newFirmware != 0) {
      const int rc = NameCommand(link, &link.snapshot.name, kGetSetting);
      if (rc < 0) return rc;
    }
    return EraseData(link);
  }
  // Meter kinds that accept the erase confirmation; any other kind gets nothing sent.
  switch (type) {
    case kTypeTQ8Pro:
    case kTypePH40:
    case kTypeLeafStomameter:
    case kTypeSorbixQF:
    case kTypeProbex:
    case kTypeSorbel7:
    case kTypeSorbelQXR:
      break;
    default:
      return kLinkNotSupported;
  }
  Exchange e = Send(s, "yes\r", kMeterEraseTimeoutMs);
  int rc = e.result;
  if (rc > 0) {
    // "OK" is tested first, so an answer with both texts counts as erased.
    rc = Contains(e.answer.data(), "OK")               ? 1
         : Contains(e.answer.data(), "DataFlash FAIL") ? kLinkDataFlashBroken
                                                       : kLinkBadAnswer;
  } else if (rc == 0) {
    rc = kLinkNoAnswer;
  }
  if (rc == 1) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "TPEraseData erased device data (%d ms)",
             Ms(e.elapsedMs));
  } else if (rc == kLinkDataFlashBroken) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPEraseData failed due to a broken DataFlash (%d ms)",
             Ms(e.elapsedMs));
  } else {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPEraseData failed with error %d (%d ms)", rc,
             Ms(e.elapsedMs));
  }
  return rc;
}

int TPSetTime(TPSession& s) {
  if (s.identity.hasClock == 0) return kLinkNotSupported;
  const int type = s.typeCode;
  // These kinds take the clock as a seconds count over the console; the other kinds with a clock
  // go through DeviceTime.
  const bool seconds = type == kTypePH40 || type == kTypeSorbixQF || type == kTypeSorbel7 ||
                       type == kTypeSorbelQXR || type == kTypeFernode;
  if (!seconds) {
    int64_t value = 0;
    // With kSetSetting the link chooses the time itself; `value` receives what was set, which is
    // only logged.
    const int rc = DeviceTime(*s.link, &value, kSetSetting);
    if (rc > 0) {
      LogPrint(s.log, LOG_DETAIL, kSessionTag, "TPSetTime set the time to: %ld",
               static_cast<long>(value));
    } else {
      LogPrint(s.log, LOG_DETAIL, kSessionTag, "TPSetTime got error %d (%d ms)", rc, 0);
    }
    return rc;
  }
  const time_t now = std::time(nullptr);
  // std::time reports failure as (time_t)-1.
  if (now == static_cast<time_t>(-1)) {
    LogPrint(s.log, LOG_ERROR, kSessionTag, "TPSetTime failed to get system time with error %d",
             errno);
    return kLinkBadAnswer;
  }
  const long tavoSeconds = static_cast<long>(TavoSecondsOf(now, LocalUtcOffset()));
  char command[48];
  std::snprintf(command, sizeof command, "set -sec %ld\r", tavoSeconds);
  Exchange e = Send(s, command, kSetSecondsTimeoutMs);
  // An answer that does not say "OK" did not set the clock.
  int rc = e.result;
  if (rc > 0) rc = Contains(e.answer.data(), "OK") ? 1 : kLinkBadAnswer;
  if (rc == 0) rc = kLinkNoAnswer;
  if (rc > 0) {
    LogPrint(s.log, LOG_DETAIL, kSessionTag, "TPSetTime set the time to: %ld", tavoSeconds);
  } else {
    LogPrint(s.log, LOG_DETAIL, kSessionTag, "TPSetTime got error %d (%d ms)", rc, Ms(e.elapsedMs));
  }
  return rc;
}

// Up to kValueAttempts tries; each failed try records its code and retries, and the last try's
// code is returned. For the answer "\r\nABC123\r\n>" one CR and one LF are skipped and "ABC123" is
// copied (n = 6); with maximum 4 it would be "ABC1". `dest` must hold maximum + 1 bytes for the
// NUL.
int GetValueString(TPSession& s, const char* command, uint32_t timeoutMs, char* dest,
                   size_t maximum) {
  if (command == nullptr || dest == nullptr) return kLinkMissingArgument;
  dest[0] = '\0';
  char line[kValueCommandMax + 1];
  std::snprintf(line, sizeof line, "%.*s\r", static_cast<int>(kValueCommandMax - 1), command);
  const uint32_t start = MsClock();
  int result = kLinkNoAnswer;
  for (uint32_t attempt = 0; attempt < kValueAttempts; ++attempt) {
    Exchange e = Send(s, line, timeoutMs, kValueAnswerSize);
    if (e.result <= 0) {
      result = e.result < 0 ? e.result : kLinkNoAnswer;
      continue;
    }
    // "Error" anywhere in the answer fails the try, even after a value line.
    if (Contains(e.answer.data(), "Error")) {
      result = kLinkBadAnswer;
      continue;
    }
    const char* p = e.answer.data();
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    size_t n = 0;
    // Copying ends at the first CR, at the NUL or after `maximum` characters; a LF after the value
    // is not a stop.
    while (n < maximum && p[n] != '\0' && p[n] != '\r') {
      dest[n] = p[n];
      ++n;
    }
    dest[n] = '\0';
    // A first character of '>' means the answer held the prompt where the value should be.
    if (dest[0] == '>') {
      result = kLinkBadAnswer;
      LogPrint(s.log, LOG_ERROR, kSessionTag,
               "GetValueString found a leading prompt character executing command \"%s\" (%d ms)",
               command, ElapsedSince(start));
      continue;
    }
    if (n == 0) {
      result = kLinkBadAnswer;
      continue;
    }
    result = 1;
    break;
  }
  if (result == 1) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetValueString found %s \"%s\" (%d ms)", command, dest,
             ElapsedSince(start));
  } else {
    // A prompt or a partial line must never be kept as the setting's value.
    dest[0] = '\0';
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "GetValueString received error %d executing command \"%s\" (%d ms)", result, command,
             ElapsedSince(start));
  }
  return result;
}

// Same retry scheme as GetValueString, but the number is read after the answer's first CR. For
// "\r\n42\r\n>" p lands after the CR, the LF is skipped and 42 is read. With no CR at all, parsing
// starts at the answer's start. Text before the first CR is never parsed, so "12\r\n>" yields no
// number.
int GetValueLong(TPSession& s, const char* command, uint32_t timeoutMs, long* value) {
  if (command == nullptr || value == nullptr) return kLinkMissingArgument;
  char line[kValueCommandMax + 1];
  std::snprintf(line, sizeof line, "%.*s\r", static_cast<int>(kValueCommandMax - 1), command);
  const uint32_t start = MsClock();
  int result = kLinkNoAnswer;
  long read = 0;
  for (uint32_t attempt = 0; attempt < kValueAttempts; ++attempt) {
    Exchange e = Send(s, line, timeoutMs, kValueAnswerSize);
    if (e.result <= 0) {
      result = e.result < 0 ? e.result : kLinkNoAnswer;
      continue;
    }
    const char* p = std::strchr(e.answer.data(), '\r');
    p = p != nullptr ? p + 1 : e.answer.data();
    if (*p == '\n') ++p;
    if (session_internal::ParseLeadingLong(p, &read)) {
      result = 1;
      break;
    }
    result = kLinkBadAnswer;
  }
  // *value is written only on success; on failure the caller's value is left unchanged.
  if (result == 1) {
    *value = read;
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetValueLong found %s \"%ld\" (%d ms)", command, read,
             ElapsedSince(start));
  } else {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "GetValueLong received error %d executing command \"%s\" (%d ms)", result, command,
             ElapsedSince(start));
  }
  return result;
}
