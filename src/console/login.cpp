// Connecting to an instrument's console: login, type and version, baud rate, disconnect.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/device_link.h"
#include "console/link_internal.h"
#include "log/log.h"

using console_detail::Contains;
using console_detail::Tag;

namespace {

// Every path that opens or closes a session goes through this rate: ConnectDevice opens the port
// at it, DeviceLogin brings the host back to it, and DisconnectDevice returns both ends to it.
constexpr uint32_t kHomeBaud = 9600;  // every connection starts and ends here
constexpr size_t kLoginAnswerSize = 10;
constexpr size_t kVerAnswerSize = 32;
constexpr size_t kShowAnswerSize = 180;
constexpr size_t kSetBaudAnswerSize = 32;
constexpr uint32_t kVerRetryPauseMs = 360;
constexpr uint32_t kBslWaitingPauseMs = 3000;  // a waiting bootloader needs time to give up
constexpr uint32_t kBaudSettleMs = 100;
constexpr uint32_t kLogoutPauseMs = 100;
constexpr size_t kLogoutAnswerSize = 31;
// Added to link.tries to give the number of "get -ver" attempts in VerCommand. For example, 2
// tries allow 5 attempts.
constexpr uint32_t kVerExtraAttempts = 3;
// VerCommand accepts this many bare answers ("\r" or ">") before it stops. Each bare answer
// restarts the attempt count, so this is the only limit on that loop.
constexpr int kMaxBareAnswers = 3;

// Console code of a baud rate for "set -baud", or -1 when the console has none.
int ConsoleBaudCode(uint32_t baud) {
  // The position in this list is the code the console takes. For example, 9600 is 0 and 115200 is
  // 4. Any other rate, such as 1200, gives -1.
  constexpr std::array<uint32_t, 7> kRates = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
  for (size_t i = 0; i < kRates.size(); ++i) {
    if (kRates[i] == baud) return static_cast<int>(i);
  }
  return -1;
}

// Forgets the type and version learnt by VerCommand, so a failed identification leaves no earlier
// type, name text or version figure in the snapshot.
void ClearIdentity(SettingsSnapshot& s) {
  s.newFirmware = 0;
  s.typeCode = kConsoleTypeUnknown;
  s.typeName[0] = '\0';
  s.versionText[0] = '\0';
  s.version = 0;
}

// A link counts as connected while its request carries any link type other than kLinkNone.
// MarkNotConnected is the only way this file sets it back.
bool LinkConnected(const DeviceLink& link) {
  return link.request.linkType != kLinkNone;
}

void MarkNotConnected(DeviceLink& link) {
  link.request.linkType = kLinkNone;
}

// major * 100 + minor * 10 + patch into `version`; false when a device's figure is too large for
// the field (the text then counts as unreadable instead of overflowing).
bool VersionNumber(int major, int minor, int patch, int32_t* version) {
  // The sum is computed in 64 bits, so a large figure cannot overflow before the range check. For
  // example, "1.64" read as 1, 6 and 4 gives 164, and "1.6" with no patch digit gives 160.
  const int64_t value = int64_t{major} * 100 + int64_t{minor} * 10 + patch;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *version = static_cast<int32_t>(value);
  return true;
}

// The value behind a "show" label: one character past the label, or null when the answer ends
// right there.
const char* ShowValue(const char* answer, const char* label) {
  const char* at = std::strstr(answer, label);
  if (at == nullptr) return nullptr;
  at += std::strlen(label);
  // Skips exactly one separator after the label, so "ID: ABC" yields "ABC". A label at the very
  // end yields the empty text, never a pointer past the terminator.
  return *at == '\0' ? at : at + 1;
}

}  // namespace

// Derives the capability mask from the type code, the firmware flag and the version figure. Types
// without a case keep the default mask. VerCommand calls it after each identification, so the mask
// always follows the last type and version read.
void UpdateCapabilities(DeviceLink& link) {
  SettingsSnapshot& s = link.snapshot;
  const int32_t v = s.version;
  uint32_t caps = 0x1005;
  switch (s.typeCode) {
    case kConsoleTypeRx7:
      caps = s.newFirmware ? 0x371F : 0x331C;
      break;
    case kConsoleTypeRx70:
      // The version thresholds add up. For example, version 118 gets the bits for 118, 114, 112,
      // 108 and 105, but not those for 119, 200 or 202.
      caps = 0x7737;
      if (v >= 202) caps |= 0x4000000;
      if (v >= 200) caps |= 0x1000000;
      if (v >= 119) caps |= 0x200000;
      if (v >= 118) caps |= 0xC00000;
      if (v >= 114) caps |= 0x70000;
      if (v >= 112) caps |= 0x8800;
      if (v >= 108) caps |= 0x40;
      if (v >= 105) caps |= 0x80;
      break;
    case kConsoleTypeWaypost:
      caps = 0x4503;
      if (v >= 109) caps |= 0x20000;
      if (v >= 105) caps |= 0x80;
      break;
    case kConsoleTypeRx7b:
      caps = 0x74BE;
      if (v >= 204) caps |= 0x40000;
      break;
    case kConsoleTypeCommDevice:
      caps = 0x3007;
      break;
    case kConsoleTypeCalibrator:
      caps = 0x10026;
      break;
    case kConsoleTypeProbex:
      caps = 0x1D3083;
      break;
    case kConsoleTypeZk3:
      caps = 0x5E3FFF7;
      break;
    case kConsoleTypeQtl6:
      caps = 0x7C3F6F7;
      break;
    default:
      break;
  }
  s.capabilities = caps;
}

// Sends "login" with the name, or bare "login" when the name is empty, and looks for the prompt.
// It returns 1 on success and also when the instrument sends back an empty answer. Other errors,
// such as kLinkNoAnswer, pass through unchanged; DeviceLogin uses that to decide on a second pass.
int LoginCommand(DeviceLink& link, const char* name) {
  if (name == nullptr) return kLinkMissingArgument;
  const size_t length = std::strlen(name);
  if (length > kDeviceNameMax) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "LoginCommand: Device name %s is wrong length (%d characters)", name,
             static_cast<int>(length));
    return kNameTooLong;
  }
  std::array<char, 16> command{};
  if (length == 0) {
    std::snprintf(command.data(), command.size(), "login\r");
  } else {
    std::snprintf(command.data(), command.size(), "login %s\r", name);
  }
  std::array<char, kLoginAnswerSize> answer{};
  size_t answerLength = answer.size();
  int rc = DeviceCommand(link, command.data(), '>', kLoginTimeoutMs, answer.data(), &answerLength,
                         nullptr);
  if (rc == kLinkEmptyAnswer) return 1;
  if (rc < 0) return rc;
  // The prompt is looked for in the whole answer: the short copy may have cut it off.
  return Contains(link.answer->data(), ">") ? 1 : kLinkBadAnswer;
}

// Reads the old console's "show" answer. With nameOut set, it only fetches the ID word into
// nameOut. Otherwise it fills the snapshot's name, version, radio mode and wake, and the link's
// reset count. A label that is present but unreadable sets a bit in `bits`, and any set bit makes
// the whole call kLinkBadAnswer; a label that is absent leaves its field as it was.
int ParseShowCommand(DeviceLink& link, std::array<char, kDeviceNameSize>* nameOut) {
  SettingsSnapshot& s = link.snapshot;
  if (s.typeCode != kConsoleTypeRx7 || s.newFirmware != 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "ParseShowCommand doesn't work with devices running \"new\" firmware.");
    return kLinkInvalidArgument;
  }
  std::array<char, kShowAnswerSize> answer{};
  size_t answerLength = answer.size();
  uint32_t elapsed = 0;
  const int rc =
      DeviceCommand(link, "show\r", '>', kShowTimeoutMs, answer.data(), &answerLength, &elapsed);
  int bits = 0;
  if (rc > 0) {
    // One word of at most 8 characters: the width keeps the read inside the name field.
    char format[8];
    // Builds the width-limited conversion from kDeviceNameMax (for a maximum of 8 this is "%8s"),
    // since a scanf width cannot come from an argument.
    std::snprintf(format, sizeof(format), "%%%ds", static_cast<int>(kDeviceNameMax));
    std::array<char, kDeviceNameSize> word{};
    const char* value = ShowValue(answer.data(), "ID:");
    if (nameOut != nullptr) {
      // In name-only mode, a missing or unreadable ID fails at once and nothing in the snapshot is
      // touched.
      if (value == nullptr || std::sscanf(value, format, word.data()) != 1) return kLinkBadAnswer;
      CopyText(*nameOut, word.data());
      return 1;
    }
    if (value != nullptr) {
      if (std::sscanf(value, format, word.data()) == 1) {
        CopyText(s.name, word.data());
      } else {
        bits |= 1;
      }
    }
    // A version that does not read (or is missing) is an unreadable answer, not an old one.
    value = ShowValue(answer.data(), "Version:");
    std::array<char, kVersionFieldSize> text{};
    int major = 0, minor = 0, patch = 0;
    if (value != nullptr && std::sscanf(value, "%20s", text.data()) == 1 &&
        std::sscanf(text.data(), "%d.%1d%1d", &major, &minor, &patch) >= 2 &&
        VersionNumber(major, minor, patch, &s.version)) {
      CopyText(s.versionText, text.data());
      // The version is stored before this check, so an instrument below 110 keeps its version in
      // the snapshot. The later fields are then not read, and the caller gets kLinkNotSupported.
      if (s.version < 110) return kLinkNotSupported;
    } else {
      bits |= 2;
    }
    value = ShowValue(answer.data(), "Radio:");
    if (value != nullptr && std::sscanf(value, "%d", &s.rmode) != 1) bits |= 4;
    value = ShowValue(answer.data(), "Wake:");
    if (value != nullptr && std::sscanf(value, "%d", &s.wake) != 1) bits |= 8;
    value = ShowValue(answer.data(), "Resets:");
    if (value != nullptr) {
      unsigned resets = 0;
      if (std::sscanf(value, "%u", &resets) == 1) {
        link.resetCount = resets;
      } else {
        bits |= 16;
      }
    }
  }
  // The serial number is cleared on every path that gets this far, because the show answer never
  // supplies it.
  s.sn[0] = '\0';
  const int ms = static_cast<int>(elapsed);
  // A failed exchange or any unreadable field resets the fields this function owns to their
  // unknown values: version and wake become -1, and radio mode becomes 0.
  if (rc <= 0 || bits != 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "ParseShowCommand failed with errors %d and %d (%d ms)", rc, bits, ms);
    s.name[0] = '\0';
    s.version = -1;
    s.versionText[0] = '\0';
    s.wake = -1;
    s.rmode = 0;
    return kLinkBadAnswer;
  }
  LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "ParseShowCommand found %s:%s:%d:%d:%d (%d ms)",
           s.name.data(), s.versionText.data(), s.rmode, s.wake, static_cast<int>(link.resetCount),
           ms);
  return 1;
}

// Identifies the instrument with "get -ver". A line with a dot, holding a type word and a version,
// marks the new console. A "+" line of four or more characters means a connected bootloader. A
// second "$" means a bootloader still waiting. A second refusal means the old console. It returns
// 1 only when the type was identified, and any negative result clears the identity.
int VerCommand(DeviceLink& link, bool atLogin) {
  SettingsSnapshot& s = link.snapshot;
  // Once the old console is known, its version comes from "show" instead of "get -ver".
  if (s.typeCode == kConsoleTypeRx7 && s.newFirmware == 0) {
    return ParseShowCommand(link, nullptr);
  }
  const uint32_t start = MsClock();
  const uint32_t timeout =
      link.request.linkType == kLinkRadio ? kVerTimeoutRadioMs : kVerTimeoutCableMs;
  // This counts attempts only; restarts caused by bare answers do not count against it.
  const int maxAttempts = static_cast<int>(link.tries + kVerExtraAttempts);
  int result = 1;
  bool identified = false;
  int bare = 0;
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    std::array<char, kVerAnswerSize> answer{};
    size_t answerLength = answer.size();
    const int rc =
        DeviceCommand(link, "get -ver\r", '>', timeout, answer.data(), &answerLength, nullptr);
    const char* text = answer.data();
    // With a single try, silence is not final here: the loop goes on through the extra attempts.
    // With more tries, the first silence ends the loop further down.
    if (link.tries == 1 && rc == kLinkNoAnswer) {
      result = kLinkNoAnswer;
      continue;
    }
    // A reply whose second character is the prompt is counted as an echo of the command, not as an
    // answer.
    if (text[0] != '\0' && text[1] == '>') {
      result = kLinkEcho;
      continue;
    }
    if (std::strcmp(text, "\r") == 0 || std::strcmp(text, ">") == 0) {
      result = kLinkBadAnswer;
      if (++bare >= kMaxBareAnswers) break;
      attempt = -1;  // a bare answer starts the count again
      WaitPumping(timeout);
      continue;
    }
    // A refusal is first checked for a version line or a bootloader mark. Only then is it treated
    // as a refusal further down.
    if (rc > 0 || rc == kLinkRefused) {
      if (std::strchr(text, '.') != nullptr) {
        const char* line = text;
        while (*line == '\r') ++line;
        if (std::strchr(line, '\r') == nullptr) {
          // The line is not complete yet.
          WaitPumping(kVerRetryPauseMs);
          continue;
        }
        // Keeps the line up to its "\r", cut to the field size minus one.
        CopyText(s.versionText, line, kVersionFieldSize - 1, "\r");
        std::array<char, kTypeNameFieldSize> word{};
        int major = 0, minor = 0, patch = 0;
        // At least the type word, the major number and the minor number must read, and the figure
        // must fit. For example, "NAME 2.04" gives version 204.
        if (std::sscanf(s.versionText.data(), "%31s %d.%1d%1d", word.data(), &major, &minor,
                        &patch) < 3 ||
            !VersionNumber(major, minor, patch, &s.version)) {
          result = kLinkBadAnswer;
          WaitPumping(kVerRetryPauseMs);
          continue;
        }
        // The snapshot is marked as new firmware only after a full parse, so a bad line changes
        // only the version text and figure, and the final clear wipes those too if no later
        // attempt succeeds.
        s.newFirmware = 1;
        s.typeCode = ConsoleTypeCode(word.data());
        CopyText(s.typeName, ConsoleTypeName(s.typeCode));
        UpdateCapabilities(link);
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "VerCommand found \"%s\" ver %d (%d ms)",
                 s.versionText.data(), s.version, ElapsedSince(start));
        result = 1;
        identified = true;
        break;
      }
      // A "+" line shorter than four characters is ignored, and the next attempt follows without a
      // pause.
      if (std::strchr(text, '+') != nullptr) {
        const char* line = text;
        while (*line == '\r') ++line;
        if (line[0] == '+' && std::strlen(line) >= 4) {
          result = kLinkBslConnected;
          break;
        }
        continue;
      }
      // The first "$" pauses so the bootloader can give up, then asks again. A second "$" ends the
      // loop with kLinkBslWaiting.
      if (std::strchr(text, '$') != nullptr) {
        if (result == kLinkBslWaiting) break;
        result = kLinkBslWaiting;
        WaitPumping(kBslWaitingPauseMs);
        continue;
      }
      // A refusal is retried only while result is still 1. A refusal that follows any other failed
      // attempt counts as the second one.
      if (rc == kLinkRefused) {
        if (result == 1) {
          result = kLinkBadAnswer;
          WaitPumping(kVerRetryPauseMs);
          continue;
        }
        // A second refusal: the old console, which only knows "show".
        s.newFirmware = 0;
        s.typeCode = kConsoleTypeRx7;
        CopyText(s.typeName, ConsoleTypeName(kConsoleTypeRx7));
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
                 "VerCommand found Rx7 with old firmware (%d ms)", ElapsedSince(start));
        result = 1;
        identified = true;
        // At login the show answer is not read here. Otherwise, a version below 110 makes this
        // kLinkNotSupported. Capabilities are computed after show has set the version.
        if (!atLogin && ParseShowCommand(link, nullptr) == kLinkNotSupported) {
          result = kLinkNotSupported;
        }
        UpdateCapabilities(link);
        break;
      }
      result = kLinkBadAnswer;
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "VerCommand couldn't deciper \"%s\" (%d ms)",
               text, ElapsedSince(start));
      continue;
    }
    // With more than one try, silence ends identification at once.
    if (rc == kLinkNoAnswer) {
      result = kLinkNoAnswer;
      break;
    }
    // Any other error is kept as the result, and the next attempt is made.
    result = rc;
  }
  // Running out of attempts without an identity is no success.
  if (result == 1 && !identified) result = kLinkBadAnswer;
  if (result < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "VerCommand failed with error %d (%d ms)", result,
             ElapsedSince(start));
    ClearIdentity(s);
  }
  return result;
}

// Asks a new-firmware console to switch to `baud`, and returns 1 when "OK" comes back. An unknown
// rate is sent as code 0, which is 9600. The host's own rate is not changed here; the caller does
// that afterwards.
int SetBaudCommand(DeviceLink& link, uint32_t baud) {
  SettingsSnapshot& s = link.snapshot;
  if (s.newFirmware == 0) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "SetBaudCommand: device (%s) can't change baud rate", s.name.data());
    return kLinkNoCapability;
  }
  const uint32_t start = MsClock();
  int code = ConsoleBaudCode(baud);
  if (code < 0) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "SetBaudCommand: unsupported baud rate %d, using 9600", static_cast<int>(baud));
    code = 0;
  }
  std::array<char, 24> command{};
  std::snprintf(command.data(), command.size(), "set -baud %d\r", code);
  int result = kLinkNoAnswer;
  // With zero tries nothing is sent, and the result stays kLinkNoAnswer.
  for (uint32_t attempt = 0; attempt < link.tries; ++attempt) {
    std::array<char, kSetBaudAnswerSize> answer{};
    size_t answerLength = answer.size();
    const int rc = DeviceCommand(link, command.data(), 'K', kSetBaudTimeoutMs, answer.data(),
                                 &answerLength, nullptr);
    if (rc == kLinkNoAnswer) {
      if (baud == kHomeBaud) {
        // The instrument went back to 9600 before its reply reached a host still at the old rate.
        result = 1;
        break;
      }
      result = kLinkNoAnswer;
      // When the host is at 9600, a silent instrument gets a further full timeout before the next
      // try.
      if (link.baudRate == kHomeBaud) WaitPumping(kSetBaudTimeoutMs);
      continue;
    }
    if (rc < 0) {
      result = rc;
      continue;
    }
    if (Contains(answer.data(), "OK")) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "SetBaudCommand set device baud rate to %d (%d ms)", static_cast<int>(baud),
               ElapsedSince(start));
      result = 1;
      break;
    }
    // An answer with neither "OK" nor "\r>" ends the loop at once. A bare prompt is retried.
    if (!Contains(answer.data(), "\r>")) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "SetBaudCommand failed: heard: %s (%d ms)",
               answer.data(), ElapsedSince(start));
      result = kLinkBadAnswer;
      break;
    }
    result = kLinkBadAnswer;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "SetBaudCommand failed (heard prompt): trying again (%d ms)", ElapsedSince(start));
  }
  if (result < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "SetBaudCommand failed with error %d (%d ms)",
             result, ElapsedSince(start));
  }
  // Gives the instrument time to switch before the caller switches the host.
  WaitPumping(kBaudSettleMs);
  return result;
}

// Logs in on a port already open. Over radio, it finds the name (asking with QueryCommand when
// none is given) and sends login. Over cable, it identifies the instrument with VerCommand and
// then tries to move both ends to the rate in *baudCode. Whenever the rate stays as it is,
// *baudCode is set to kBaudCode9600.
int DeviceLogin(DeviceLink& link, std::array<char, kDeviceNameSize>* deviceName,
                const char* secondText, uint8_t* baudCode) {
  (void)secondText;  // carried for the caller; the console has no use for it
  if (deviceName == nullptr || baudCode == nullptr) return kLinkMissingArgument;
  (*deviceName)[kDeviceNameSize - 1] = '\0';
  // The console is addressed at 9600 at login, so a host left at another rate is brought back
  // first.
  if (link.baudRate != kHomeBaud) {
    const int rc = TSHostBaud(link, kHomeBaud);
    if (rc < 0) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceLogin: host reports it can't change baud (error %d)", rc);
      return rc;  // the port's own code: nothing was tried on the line yet
    }
  }
  SettingsSnapshot& s = link.snapshot;
  if (link.request.linkType == kLinkRadio) {
    int result = 0;
    // At most two passes, with a wake sent after the first. A name learnt in the first pass is
    // kept, so the query is not repeated.
    for (int pass = 0; pass < 2; ++pass) {
      bool haveName = (*deviceName)[0] != '\0';
      if (!haveName) {
        std::array<char, kDeviceNameSize> heard{};
        const int rc = QueryCommand(link, heard.data(), heard.size(), 1);
        if (rc == 1) {
          *deviceName = heard;
          haveName = true;
        } else if (rc == kLinkNoAnswer || rc == kLinkOnlyEmpty) {
          result = rc;
        } else if (rc == kLinkCancelled) {
          return kLinkCancelled;
        } else {
          result = rc;
          break;
        }
      }
      if (haveName) {
        const int rc = LoginCommand(link, deviceName->data());
        result = rc;
        if (rc == 1) {
          CopyText(s.name, deviceName->data(), kDeviceNameMax);
          break;
        }
        // Only silence to login earns the second pass. Any other result, error or not, ends the
        // loop.
        if (rc != kLinkNoAnswer) break;
      }
      if (pass == 0 && SendWake(link) == kLinkCancelled) return kLinkCancelled;
    }
    if (result == kLinkNoAnswer || result == kLinkOnlyEmpty) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceLogin: nothing is listening over the radio");
      return kLinkNothingListening;
    }
    if (result == kLinkEcho) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "DeviceLogin thinks a relay must be active");
      return kLinkRelay;
    }
    if (result < 0) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "DeviceLogin failed with error %d", result);
      return result;
    }
    // A non-negative result with no stored name is reported as nothing listening. A radio login
    // always reports 9600.
    if (s.name[0] != '\0') {
      *baudCode = kBaudCode9600;
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceLogin communicating with a device running %s at %d baud",
               s.versionText.data(), static_cast<int>(link.baudRate));
      return result;
    }
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "DeviceLogin: nothing is listening over the radio");
    return kLinkNothingListening;
  }

  const int rc = VerCommand(link, true);
  if (rc == kLinkNoAnswer) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "DeviceLogin: nothing is listening over the serial port");
    return kLinkNothingListening;
  }
  if (rc < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "DeviceLogin failed with error %d", rc);
    return rc;
  }
  // Baud is negotiated only when the capabilities from VerCommand include kCapBaud. Otherwise the
  // caller is told 9600.
  if (s.capabilities & kCapBaud) {
    const uint32_t wanted = BaudOfCode(*baudCode);
    if (wanted == link.baudRate) {
      *baudCode = kBaudCode9600;
    } else if (ConsoleBaudCode(wanted) < 0) {
      // A rate the console cannot take (1200, or no rate at all) would leave the two ends apart.
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceLogin: device didn't change baud rate (error %d)", kLinkInvalidArgument);
      *baudCode = kBaudCode9600;
    } else {
      const int baudRc = SetBaudCommand(link, wanted);
      if (baudRc < 0) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
                 "DeviceLogin: device didn't change baud rate (error %d)", baudRc);
        *baudCode = kBaudCode9600;
        // The change may have taken with only its reply lost: then the two ends are apart and
        // nothing more would be understood. The instrument must still answer at the old rate.
        std::array<char, kVerAnswerSize> answer{};
        size_t answerLength = answer.size();
        const int check = DeviceCommand(link, "get -ver\r", '>', kVerTimeoutCableMs, answer.data(),
                                        &answerLength, nullptr);
        // Silence or only empty lines at the old rate give kLinkBaudLost. Any other answer, even
        // an error, lets login succeed at the old rate.
        if (check == kLinkNoAnswer || check == kLinkOnlyEmpty) {
          LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
                   "DeviceLogin: device is silent at %d baud after a failed baud change",
                   static_cast<int>(link.baudRate));
          return kLinkBaudLost;
        }
      } else {
        // The host follows only after the instrument answered OK; SetBaudCommand has already
        // paused so the instrument can switch.
        const int hostRc = TSHostBaud(link, wanted);
        if (hostRc < 0) {
          LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
                   "DeviceLogin: host reports it can't change baud (error %d)", hostRc);
          return hostRc;
        }
      }
    }
  } else {
    *baudCode = kBaudCode9600;
  }
  LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
           "DeviceLogin communicating with a device running %s at %d baud", s.versionText.data(),
           static_cast<int>(link.baudRate));
  return 1;
}

// Clears the link's identity, picks the try count for the link type, and opens the port at 9600
// when needed. It then sets up the radio channels when the request has them, and logs in. On
// failure, unless options.keepPortOpen is set, the port is closed and the link marked not
// connected. On success, the link's request keeps the name and baud code that login settled on.
int ConnectDevice(DeviceLink& link, ConnectRequest* request) {
  if (request == nullptr) return kLinkMissingArgument;
  if (!link.answer) return kLinkNoMemory;
  link.snapshot = SettingsSnapshot{};
  link.resetCount = 0;
  // Only cable and radio are handled. The other listed type values are refused as not supported,
  // and anything else as a missing argument.
  switch (request->linkType) {
    case kLinkNone:
      return kLinkInvalidArgument;
    case kLinkCable:
      link.tries = link.options.serialTries;
      break;
    case kLinkRadio:
      link.tries = link.options.radioTries;
      break;
    case 20:
    case 40:
    case 100:
    case 110:
    case 120:
      return kLinkNotSupported;
    default:
      return kLinkMissingArgument;
  }
  // A zero code is taken as 9600.
  if (request->baudCode == 0) request->baudCode = kBaudCode9600;
  // Terminates the request's texts in place, so the strcmp below and the later copies stay inside
  // their arrays.
  request->portName.back() = '\0';
  request->deviceName.back() = '\0';
  request->secondText.back() = '\0';
  // A port kept open from the last connection is used as it is, but only for the same port:
  // a request for another one reopens (TSOpen closes the old port first).
  const bool samePort = std::strcmp(link.portName.data(), request->portName.data()) == 0;
  if (!LinkConnected(link) || link.portHandle < 0 || !samePort) {
    const int rc = TSOpen(link, request->portName.data(), kHomeBaud);
    if (rc < 0) {
      MarkNotConnected(link);
      return rc;
    }
  }
  // Copied before the radio setup, because Rq1Config writes the channels into link.request.
  link.request = *request;
  auto giveUp = [&link]() {
    if (!link.options.keepPortOpen) {
      MarkNotConnected(link);
      TSClose(link);
    }
  };
  if (request->linkType == kLinkRadio && request->radioKnown) {
    // The modem setup uses three tries whatever the options say; the radio count is restored
    // afterwards for login.
    link.tries = 3;
    uint32_t mask = kRadioRch | kRadioRsch;
    const int rc = Rq1Config(link, &link.request.rch, &link.request.rsch, nullptr, 1, &mask);
    if (rc != 1) {
      giveUp();
      return kLinkModemSetup;
    }
    link.tries = link.options.radioTries;
  }
  const int rc =
      DeviceLogin(link, &request->deviceName, request->secondText.data(), &request->baudCode);
  if (rc < 0) {
    giveUp();
    return rc;
  }
  // The link's copy follows what login learned (the name heard, the rate in use).
  link.request.deviceName = request->deviceName;
  link.request.baudCode = request->baudCode;
  return rc;
}

// Ends a session. On cable, the instrument is put back to 9600. On radio, "logout" followed by a
// login with the stored name is repeated until the instrument stays silent. The snapshot is
// cleared in every case. Returns 0 when nothing was connected and 1 on success. Returns
// kLinkOnlyEmpty when the radio instrument kept answering, when a write or read failed, or when
// the logout was skipped.
int DisconnectDevice(DeviceLink& link, bool skipLogout) {
  if (!LinkConnected(link)) return 0;
  int result = 1;
  if (link.request.linkType == kLinkCable) {
    // The result of this rate change is not checked; disconnecting goes on either way.
    if (link.baudRate != kHomeBaud) SetBaudCommand(link, kHomeBaud);
  } else {
    result = kLinkOnlyEmpty;
    std::array<char, 24> login{};
    std::snprintf(login.data(), login.size(), "login %s\r", link.snapshot.name.data());
    for (uint32_t attempt = 0; attempt < link.tries && !skipLogout; ++attempt) {
      TSPurge(link, 1);
      (*link.answer)[0] = '\0';
      TraceCommand(link, "logout\r");
      if (TSWrite(link, "logout\r", 7, nullptr) < 0) break;
      WaitPumping(kLogoutPauseMs);
      TraceCommand(link, login.data());
      if (TSWrite(link, login.data(), std::strlen(login.data()), nullptr) < 0) break;
      size_t got = 0;
      if (TSRead(link, link.answer->data(), kLogoutAnswerSize, &got) < 0) break;
      (*link.answer)[got] = '\0';
      if (got == 0) {
        // A logger that went back to sleep no longer hears its name.
        result = 1;
        break;
      }
      TraceAnswer(link, link.answer->data());
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DisconnectDevice: Device didn't disconnect, retrying");
    }
  }
  link.snapshot = SettingsSnapshot{};
  link.resetCount = 0;
  // With the port kept open, the host must be back at 9600 for the next ConnectDevice. If that
  // fails, the port is closed instead.
  if (link.options.keepPortOpen) {
    const int rc = TSHostBaud(link, kHomeBaud);
    if (rc < 0) {
      TSClose(link);
      MarkNotConnected(link);
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DisconnectDevice: Error setting host baud rate; can't keep port open (error %d)",
               rc);
    }
  } else {
    TSClose(link);
    MarkNotConnected(link);
  }
  if (result > 0) LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "DisconnectDevice successful");
  return result;
}
