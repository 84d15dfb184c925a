// SDI-12 channel and sensor operations.
#include "sdi12/sdi12.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "console/device_link.h"
#include "log/log.h"
#include "serial/serial.h"

namespace {

constexpr const char* kTag = "TavoSDI12";
constexpr char kBreak = '|';
// Index n of the last byte read is at most 255, so writing the terminator at answer[n] stays
// inside the 257-byte array.
constexpr size_t kReadMax = kSdiAnswerSize - 2;  // 255 bytes of answer
// SDISetSensorCalibration refuses texts of 257 characters or more, so the snprintf into this
// buffer never cuts a calibration command.
constexpr size_t kCommandSize = 300;             // "?X5" + 256 characters + "!"
// SDISetSensorSN formats into kSnCommandMax + 1 bytes and refuses the serial number when snprintf
// reports more characters than this.
constexpr size_t kSnCommandMax = 62;
constexpr uint32_t kAttentionTries = 3;
constexpr uint32_t kRecoverBreaks = 3;
// Passed as the second argument of every TSPurge call in this file.
constexpr uint32_t kPurgeDriver = 1;

using Command = std::array<char, kCommandSize>;

// Both strings must be NUL-terminated; an empty `part` matches any text.
bool Contains(const char* text, const char* part) {
  return std::strstr(text, part) != nullptr;
}

// The last TSWrite argument is always null here; callers treat a negative return as a serial
// failure.
int Write(SerialPort& port, const char* bytes, size_t count) {
  return TSWrite(port, bytes, count, nullptr);
}

// Three breaks and "?!": true when the sensor answered the attention command.
bool Recover(SDIChannel& ch) {
  // Reached only from SDISendCommand after its null check of link, so the dereference has a port
  // behind it.
  SerialPort& port = *ch.link;
  for (uint32_t i = 0; i < kRecoverBreaks; ++i) {
    Write(port, &kBreak, 1);
    WaitPumping(kSdiRecoverPauseMs);
  }
  TSPurge(port, kPurgeDriver);
  // Cleared before the attention command so that a failed read cannot leave the previous answer in
  // place.
  ch.answer[0] = '\0';
  if (Write(port, "?!", 2) < 0) return false;
  // The wait's result is not checked: the read that follows decides whether anything arrived.
  TSWait(port, kSdiAttentionWaitMs, '\r');
  const int n = TSRead(port, ch.answer.data(), kReadMax, nullptr);
  // Zero bytes counts as no attention, the same as a serial error.
  if (n <= 0) {
    ch.answer[0] = '\0';
    return false;
  }
  ch.answer[static_cast<size_t>(n)] = '\0';
  return true;
}

// Sends one set command with the attempt rule of the serial number and calibration writes:
// "OK" ends with 1, "ERROR" makes kSdiRefused and the next attempt follows, any other outcome
// kSdiNoReply. `lastCode` gets the last send's result.
int SendSetCommand(SDIChannel& ch, const char* command, int* lastCode) {
  // Stays 0 until the first attempt that does not get "OK".
  int result = 0;
  int rc = 0;
  // SDISendCommand itself retries a silent sensor up to ch.attempts times, so with the default 5 a
  // silent sensor can be sent the command up to 25 times. With attempts 0 the loop is skipped and
  // 0 is returned.
  for (uint32_t i = 0; i < ch.attempts; ++i) {
    rc = SDISendCommand(ch, command, nullptr, nullptr, nullptr);
    if (rc > 0 && Contains(ch.answer.data(), "OK")) return 1;
    // Once any attempt answers "ERROR" the result stays kSdiRefused; kSdiNoReply is set only while
    // no "ERROR" has been seen. Example: garbage, then "ERROR", then garbage gives kSdiRefused.
    if (rc > 0 && Contains(ch.answer.data(), "ERROR")) result = kSdiRefused;
    if (result == 0) result = kSdiNoReply;
  }
  *lastCode = rc;
  // A serial error of the last send wins over the attempt result.
  return rc < 0 ? rc : result;
}

// One command whose answer is wanted: an exchange that heard nothing counts as kSdiNoReply.
int Ask(SDIChannel& ch, const char* command) {
  const int rc = SDISendCommand(ch, command, nullptr, nullptr, nullptr);
  // Only 0 is mapped; negative codes and positive byte counts pass unchanged.
  return rc == 0 ? kSdiNoReply : rc;
}

void CopyValue(char* dest, size_t capacity, std::string_view value) {
  // `capacity` must be at least 1; the value is cut to capacity - 1 characters. Example: capacity
  // 32 and a 40-character value copy 31.
  const size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  std::memcpy(dest, value.data(), n);
  dest[n] = '\0';
}

}  // namespace

std::unique_ptr<SDIChannel> SDIChannelCreate(LogChannel* log, DeviceLink* link) {
  auto channel = std::make_unique<SDIChannel>();
  channel->log = log;
  channel->link = link;
  channel->answerTimeout = kSdiAnswerTimeoutMs;
  channel->attempts = kSdiAttempts;
  return channel;
}

// A null unique_ptr returns at once; otherwise the links are forgotten before the channel is
// freed.
void SDIChannelDestroy(std::unique_ptr<SDIChannel>& channel) {
  if (!channel) return;
  channel->log = nullptr;
  channel->link = nullptr;
  channel.reset();
}

void SDIChannelFree(SDIChannel* channel) {
  // Adopts the raw pointer so that one teardown path serves both owners; a null pointer reaches
  // the early return in SDIChannelDestroy.
  std::unique_ptr<SDIChannel> owned(channel);
  SDIChannelDestroy(owned);
}

int SDISendCommand(SDIChannel& ch, const char* command, char* buffer, size_t* length,
                   uint32_t* elapsedMs) {
  // Taken before the argument checks, so elapsedMs is filled even when nothing is sent.
  const uint32_t start = MsClock();
  int result = 1;
  int received = 0;
  bool wake = true;
  if (ch.link == nullptr) result = kSdiNoAttention;
  // Both argument failures leave the loop condition false, so nothing is written.
  if (command == nullptr) result = -10;
  // The counter grows only at the end of a silent attempt; an answer or a serial error leaves
  // through break.
  for (uint32_t attempt = 0; result != kSdiNoAttention && result != -10 && attempt < ch.attempts;) {
    SerialPort& port = *ch.link;
    // True on the first attempt. After a successful Recover it flips, so the second attempt goes
    // without a break (Recover has just sent three), the third with one, and so on.
    if (wake) {
      Write(port, &kBreak, 1);
      WaitPumping(kSdiWakePauseMs);
      TSPurge(port, kPurgeDriver);
      ch.answer[0] = '\0';
    }
    // Only the command's characters go out, never its terminator.
    int rc = Write(port, command, std::strlen(command));
    if (rc < 0) {
      LogPrint(ch.log, LOG_DETAIL, kTag,
               "SDISendCommand got unexpected response (%d) from TCommWrite", rc);
      result = rc;
      break;
    }
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISendCommand sent \"%s\"", SdiLogText(command).c_str());
    // Waits up to answerTimeout for the carriage return; a negative value is a serial failure and
    // ends the exchange.
    rc = TSWait(port, ch.answerTimeout, '\r');
    if (rc < 0) {
      LogPrint(ch.log, LOG_DETAIL, kTag,
               "SDISendCommand got unexpected response (%d) from TCommWait", rc);
      result = rc;
      break;
    }
    rc = TSRead(port, ch.answer.data(), kReadMax, nullptr);
    if (rc < 0) {
      LogPrint(ch.log, LOG_DETAIL, kTag,
               "SDISendCommand got unexpected response (%d) from TCommRead", rc);
      result = rc;
      break;
    }
    // rc is at most kReadMax here, so the terminator stays inside the array.
    ch.answer[static_cast<size_t>(rc)] = '\0';
    if (rc > 0) {
      LogPrint(ch.log, LOG_DETAIL, kTag, "SDISendCommand recieved \"%s\"",
               SdiLogText(ch.answer.data()).c_str());
      received = rc;
      result = 1;
      break;
    }
    // Only the second silent attempt sets this. With attempts 1 it is never reached, so result
    // stays 1 and the function returns 0 bytes.
    if (attempt == 1) result = kSdiNoReply;
    // A failed recovery ends the exchange with kSdiNoAttention, even over an earlier kSdiNoReply.
    if (!Recover(ch)) {
      result = kSdiNoAttention;
      break;
    }
    // The sensor is there: try the command again, the other way round with the break.
    wake = !wake;
    ++attempt;
  }
  if (elapsedMs != nullptr) *elapsedMs = MsClock() - start;
  if (result < 0) {
    ch.answer[0] = '\0';
    // The caller's buffer is written only when it declared room for at least one byte.
    if (buffer != nullptr && length != nullptr && *length > 0) buffer[0] = '\0';
    if (length != nullptr) *length = 0;
    return result;
  }
  // The return is the number of bytes read, not the number copied to `buffer`.
  if (buffer == nullptr || length == nullptr || *length == 0) return received;
  // strlen stops at a NUL inside the answer, so fewer bytes can be copied than `received` reports.
  const size_t have = std::strlen(ch.answer.data());
  // Example: capacity 10 and a 12-character answer give fit 9, length 9 and a log of 3 more bytes.
  const size_t fit = have < *length - 1 ? have : *length - 1;
  std::memcpy(buffer, ch.answer.data(), fit);
  buffer[fit] = '\0';
  *length = fit;
  if (fit < have) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "DeviceCommand got %d more bytes than expected (%s)",
             static_cast<int>(have - fit), SdiLogText(command).c_str());
  }
  return received;
}

int SDIGetSensorVersion(SDIChannel& ch) {
  int rc = Ask(ch, "?I!");
  uint32_t version = 0;
  // Example: "013VENDOR01MODEL1340\r" has "340" at positions 17 to 19, so version is 340.
  if (rc > 0 && !ParseSdiVersion(ch.answer.data(), version)) rc = kSdiBadAnswer;
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorVersion recieved error %i", rc);
    return rc;
  }
  // The first character of the answer is taken as the address even when it is not one of 0-9, A-Z,
  // a-z.
  ch.address = ch.answer[0];
  std::string_view rest(ch.answer.data() + 1);
  // Text after the address up to the carriage return; the identification array keeps at most 36 of
  // its characters.
  rest = rest.substr(0, rest.find('\r'));
  CopyValue(ch.identification.data(), ch.identification.size(), rest);
  ch.version = version;
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorVersion found sensor info: %s",
           ch.identification.data());
  return static_cast<int>(version);
}

int SDIGetSensorType(SDIChannel& ch) {
  // Unlike Ask, an exchange that heard nothing is not mapped to an error here; it goes to the
  // identification fallback like a failure.
  const int rc = SDISendCommand(ch, "?X8!", nullptr, nullptr, nullptr);
  if (rc < 0) LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorType recieved error %i", rc);
  const std::string_view value = rc > 0 ? SdiValuePart(ch.answer.data()) : std::string_view();
  int result = kSdiUndetermined;
  if (!value.empty()) {
    ch.typeLetter = static_cast<uint8_t>(value[0]);
    result = 1;
  } else {
    // The identification is read only when empty; if that read fails it stays empty, nothing
    // matches and the result is kSdiUndetermined.
    if (ch.identification[0] == '\0') SDIGetSensorVersion(ch);
    const char* id = ch.identification.data();
    if (Contains(id, "7QA")) {
      ch.typeLetter = 'z';
    } else if (Contains(id, "GQ-RB")) {
      ch.typeLetter = '}';
    } else if (Contains(id, "GQ-RA")) {
      ch.typeLetter = 127;
    }
    // When no name matches, typeLetter keeps whatever value it had.
    if (Contains(id, "7QA") || Contains(id, "GQ-RB") || Contains(id, "GQ-RA")) result = 1;
  }
  if (result == 1) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorType found sensor type as \"%c\"",
             static_cast<char>(ch.typeLetter));
  } else {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorType couldn't detirmine sensor type");
  }
  return result;
}

int SDIGetSensorSN(SDIChannel& ch) {
  int rc = Ask(ch, "?X#!");
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorSN recieved error %i looking for X#", rc);
    return rc;
  }
  // An answer of the address and a carriage return only means the sensor holds no serial number;
  // sn is left unchanged.
  if (ch.answer[1] == '\r') return 0;
  // Capacity kSdiSnMax + 1 = 32, so at most 31 characters reach sn.
  CopyValue(ch.sn.data(), kSdiSnMax + 1, SdiValuePart(ch.answer.data()));
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorSN found SN \"%s\"", ch.sn.data());
  return 1;
}

int SDISetSensorSN(SDIChannel& ch) {
  if (ch.sn[0] == '\0') {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorSN didn't find a valid serial number");
    return 0;
  }
  Command command{};
  // n is the length snprintf would have written: "?X#", the serial number and "!", so a cut shows
  // as n above kSnCommandMax.
  const int n = std::snprintf(command.data(), kSnCommandMax + 1, "?X#%s!", ch.sn.data());
  if (!SdiTextAllowed(ch.sn.data()) || n < 0 || static_cast<size_t>(n) > kSnCommandMax) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorSN recieved error %i setting serial number.",
             kSdiBadValue);
    return kSdiBadValue;
  }
  int last = 0;
  const int result = SendSetCommand(ch, command.data(), &last);
  if (result == 1) {
    LogPrint(ch.log, LOG_DETAIL, kTag,
             "SDISetSensorSN successfully set sensor serial number to \"%s\"", ch.sn.data());
  } else if (last < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorSN recieved error %i setting serial number.",
             last);
  }
  return result;
}

int SDISetSensorAddress(SDIChannel& ch, char address) {
  if (!SdiAddressAllowed(address)) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorAddress could not set sensor address to '%c'",
             SdiTextAllowed(std::string_view(&address, 1)) ? address : '?');
    return kSdiBadValue;
  }
  Command command{};
  std::snprintf(command.data(), command.size(), "0A%c!", address);
  int rc = Ask(ch, command.data());
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorAddress recieved error %i", rc);
    return rc;
  }
  // Success is judged only by the first character of the answer, the address the sensor now
  // answers with.
  if (ch.answer[0] == address) {
    LogPrint(ch.log, LOG_DETAIL, kTag,
             "SDISetSensorAddress successfully set sensor address to '%c'", address);
    return 1;
  }
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorAddress could not set sensor address to '%c'",
           address);
  return kSdiBadAnswer;
}

int SDIGetSensorCalibration(SDIChannel& ch) {
  int rc = 0;
  // Up to three attention commands; their failure is only logged and the "?X4!" query follows
  // anyway.
  for (uint32_t i = 0; i < kAttentionTries; ++i) {
    rc = SDISendCommand(ch, "?!", nullptr, nullptr, nullptr);
    if (rc > 0) break;
  }
  if (rc <= 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag,
             "SDIGetSensorCalibration \"attention sequence\" recieved error %i", rc);
  }
  rc = Ask(ch, "?X4!");
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorCalibration recieved error %i looking for X4",
             rc);
    return rc;
  }
  // typeLetter comes from an earlier SDIGetSensorType; at 0 there is no -1 clean-up and no "?Xa!"
  // query.
  const uint8_t letter = ch.typeLetter;
  if ((letter == 'z' || letter == 'x') && CleanX4Answer(ch.answer.data())) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorCalibration updated X4 to remove '-1'");
  }
  CopyValue(ch.calibration.data(), ch.calibration.size(), SdiValuePart(ch.answer.data()));
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorCalibration found calibration X4 \"%s\"",
           ch.calibration.data());
  if (!SdiHasSecondCalibration(letter)) return 1;

  rc = Ask(ch, "?Xa!");
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorCalibration recieved error %i looking for Xa",
             rc);
    // Only a 'y' sensor stops here; the others go on with an empty answer, which XaNeedsBuiltIn
    // may replace.
    if (letter == 'y') return rc;
  }
  std::string_view xa = rc > 0 ? std::string_view(ch.answer.data()) : std::string_view();
  const bool builtIn = XaNeedsBuiltIn(letter, ch.version, xa);
  // The built-in text begins with 'a', which SdiValuePart drops as if it were the address: "a 1
  // ..." is stored as "1 ...".
  if (builtIn) xa = BuiltInXaAnswer(letter, ch.version);
  CopyValue(ch.calibration2.data(), ch.calibration2.size(), SdiValuePart(xa));
  // Reached only for letters with a second calibration; calibration is cut at its first line feed.
  char* lineFeed = std::strchr(ch.calibration.data(), '\n');
  if (lineFeed != nullptr) *lineFeed = '\0';
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDIGetSensorCalibration %s calibration Xa \"%s\"",
           builtIn ? "set" : "found", ch.calibration2.data());
  return 1;
}

int SDISetSensorCalibration(SDIChannel& ch, const char* text) {
  // A null `text` sends the channel's own calibration.
  const char* x5 = text != nullptr ? text : ch.calibration.data();
  if (x5[0] == '\0') {
    LogPrint(ch.log, LOG_DETAIL, kTag,
             "SDISetSensorCalibration doesn't have a valid X5 calibration string");
    return 0;
  }
  // Only calibration2 holds a second text; a sensor without one gets no "?Xb!".
  const bool second = ch.calibration2[0] != '\0';
  // calibration2 needs no length check: its 257-byte array holds at most 256 characters, and "?Xb"
  // plus 256 plus "!" fits the 300-byte command.
  if (!SdiTextAllowed(x5) || (second && !SdiTextAllowed(ch.calibration2.data())) ||
      std::strlen(x5) >= kSdiCalibrationSize) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorCalibration did not set sensor calibration");
    return kSdiBadValue;
  }
  Command command{};
  std::snprintf(command.data(), command.size(), "?X5%s!", x5);
  int last = 0;
  int result = SendSetCommand(ch, command.data(), &last);
  if (result == 1) {
    LogPrint(ch.log, LOG_DETAIL, kTag,
             "SDISetSensorCalibration successfully set sensor X5 calibration to \"%s\"", x5);
  } else if (last < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorCalibration recieved error %i for X5", last);
  }
  // "?Xb" is sent even when the X5 write failed.
  if (second) {
    std::snprintf(command.data(), command.size(), "?Xb%s!", ch.calibration2.data());
    const int xb = SendSetCommand(ch, command.data(), &last);
    if (xb == 1) {
      LogPrint(ch.log, LOG_DETAIL, kTag,
               "SDISetSensorCalibration successfully set sensor Xb calibration to \"%s\"",
               ch.calibration2.data());
    } else {
      if (last < 0) {
        LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorCalibration recieved error %i for Xb",
                 last);
      }
      // A failed Xb replaces the result; a failed X5 followed by a good Xb keeps the X5 code.
      result = xb;
    }
  }
  if (result != 1) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorCalibration did not set sensor calibration");
  }
  return result;
}

int SDIConvertCalibration(SDIChannel& ch) {
  // A version of 0, as left by a failed identification, counts as below 340.
  if ((ch.typeLetter != 'u' && ch.typeLetter != 't') || ch.version >= 340) return 0;
  std::string converted;
  if (!ConvertNineNumberCalibration(ch.calibration.data(), converted)) return kSdiBadAnswer;
  // The converted text is cut to 256 characters.
  CopyValue(ch.calibration.data(), ch.calibration.size(), converted);
  return 1;
}

int SDICheckBinary(SDIChannel& ch) {
  int rc = Ask(ch, "?post!");
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDICheckBinary recieved error %i", rc);
    return rc;
  }
  // "Code Good" is checked first, so an answer holding both texts counts as good.
  if (Contains(ch.answer.data(), "Code Good")) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDICheckBinary found good firmware");
    return 1;
  }
  if (Contains(ch.answer.data(), "Code Corrupt")) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDICheckBinary found corrupt firmware");
    return kSdiCorrupt;
  }
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDICheckBinary unable to check firmware");
  return kSdiUndetermined;
}

int SDISetSensorType(SDIChannel& ch, uint32_t type) {
  // Accepts 1 to 254 and kSdiOpxFamily only.
  if (type == 0 || type == 255 || (type > 255 && type != kSdiOpxFamily)) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorType didn't get a valid sensor type (%c)",
             static_cast<char>(type));
    return kSdiBadValue;
  }
  char letter = static_cast<char>(type);
  if (type == kSdiOpxFamily) {
    // The family value relies on typeLetter from an earlier SDIGetSensorType.
    const uint8_t own = ch.typeLetter;
    if (own != 's' && own != 'r' && own != 'o' && own != 'n') {
      LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorType didn't get a valid OPX type (%c)",
               static_cast<char>(type));
      return kSdiBadAnswer;
    }
    letter = static_cast<char>(own);
  }
  Command command{};
  // Example: letter 's' gives "?X9 s!".
  std::snprintf(command.data(), command.size(), "?X9 %c!", letter);
  int rc = Ask(ch, command.data());
  if (rc < 0) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorType recieved error %i", rc);
    return rc;
  }
  if (Contains(ch.answer.data(), "OK")) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorType successfully set sensor type to \"%c\"",
             letter);
    return 1;
  }
  LogPrint(ch.log, LOG_DETAIL, kTag, "SDISetSensorType could not set sensor type to \"%c\"",
           letter);
  return kSdiBadAnswer;
}

int SDIInvokeTavoBSL(SDIChannel& ch) {
  // Overridden for this one exchange and then set back to the defaults, not to the values held
  // before.
  ch.attempts = 1;
  ch.answerTimeout = kSdiBslAnswerTimeoutMs;
  // The send's result is not used: a failed exchange clears answer, so "No BSL" cannot match and
  // the bridge characters are still written when a link exists.
  SDISendCommand(ch, "?B!", nullptr, nullptr, nullptr);
  ch.attempts = kSdiAttempts;
  ch.answerTimeout = kSdiAnswerTimeoutMs;
  if (Contains(ch.answer.data(), "No BSL")) {
    LogPrint(ch.log, LOG_DETAIL, kTag, "SDIInvokeTavoBSL: sensor reported a missing TavoBSL");
    return kSdiNoBootloader;
  }
  if (ch.link == nullptr) return kSdiNoAttention;
  Write(*ch.link, "]", 1);
  WaitPumping(kSdiBridgePauseMs);
  Write(*ch.link, "P", 1);
  WaitPumping(kSdiBridgePauseMs);
  return 1;
}

int SDISaveInfo(SDIChannel& ch) {
  // Every field is reset first so that nothing from an earlier sensor survives a read that stops
  // partway.
  ch.identification.fill('\0');
  ch.calibration.fill('\0');
  ch.calibration2.fill('\0');
  ch.sn.fill('\0');
  ch.version = 0;
  ch.address = '0';
  ch.typeLetter = 0;
  int rc = SDIGetSensorVersion(ch);
  if (rc < 0) return rc;
  // A type failure is not fatal; typeLetter then stays 0, which skips the X4 clean-up and the
  // "?Xa!" query.
  SDIGetSensorType(ch);
  // A serial number that cannot be read would be lost with the information memory.
  rc = SDIGetSensorSN(ch);
  if (rc < 0) return rc;
  rc = SDIGetSensorCalibration(ch);
  if (rc < 0) return rc;
  // The conversion's result is ignored; calibration is only changed when it succeeds.
  SDIConvertCalibration(ch);
  return 1;
}

int SDIRestoreInfo(SDIChannel& ch) {
  // All three writes are tried whatever the earlier ones returned; a serial number result of 0
  // (none held) does not count as a failure.
  const int sn = SDISetSensorSN(ch);
  const int address = SDISetSensorAddress(ch, ch.address);
  const int calibration = SDISetSensorCalibration(ch, ch.calibration.data());
  if (calibration < 0) return calibration;
  if (address < 0) return address;
  if (sn < 0) return sn;
  return 1;
}
