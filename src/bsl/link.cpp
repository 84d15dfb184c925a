// The link to a device's resident TavoBSL bootloader: getting it started and connected, and
// the framed, checksummed command exchange.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bsl/bsl.h"
#include "bsl/link_frame.h"
#include "log/log.h"

namespace {

constexpr const char* kTag = "TavoBSL";

constexpr uint32_t kConsoleBaud = 9600;      // the running application's console
constexpr uint32_t kAfterOpenMs = 1000;      // the device settles after the port opens
constexpr uint32_t kAfterBootMs = 750;       // the application answers and starts TavoBSL
constexpr uint32_t kPhaseTwoStepMs = 100;    // after each carriage return and "P" when invoking
constexpr uint32_t kAttachWakeMs = 200;      // after a bare carriage return (attach, check)
constexpr uint32_t kAttachConnectMs = 175;   // after "P" when attaching
constexpr uint32_t kRetryPauseMs = 175;      // between attempts
constexpr uint32_t kAfterCloseMs = 100;      // the driver lets go of the port
constexpr uint32_t kAnswerTimeoutMs = 1000;  // longest wait for a command's answer
constexpr size_t kAnswerMax = 20;            // answer bytes a command reads
constexpr size_t kHandshakeSize = 32;        // handshake answers: 31 bytes and terminator
constexpr size_t kMaxValues = 128;
constexpr size_t kMaxData = 512;
constexpr uint16_t kChecksumStart = '.';
constexpr uint32_t kChecksumModulus = 0xFFFF;

using Handshake = std::array<char, kHandshakeSize>;

// Reads at most 31 bytes of a handshake answer into `answer` and terminates it. Returns the
// byte count or the serial code.
int ReadHandshake(HostBSL& bsl, Handshake& answer) {
  answer.fill('\0');
  size_t got = 0;
  int n = TSRead(bsl, answer.data(), answer.size() - 1, &got);
  if (n < 0) return n;
  answer[got] = '\0';
  return static_cast<int>(got);
}

int WriteText(HostBSL& bsl, const char* text) {
  size_t length = std::strlen(text);
  int n = TSWrite(bsl, text, length, nullptr);
  if (n < 0) return n;
  return static_cast<size_t>(n) == length ? n : kPortClosed;
}

// Writes `text`, gives the device `waitMs` to answer and reads its answer into `answer`.
// Returns the answer's byte count, or the serial code of the step that failed.
int AskHandshake(HostBSL& bsl, const char* text, uint32_t waitMs, Handshake& answer) {
  int serial = WriteText(bsl, text);
  if (serial < 0) return serial;
  WaitPumping(waitMs);
  return ReadHandshake(bsl, answer);
}

bool Contains(const Handshake& answer, const char* text) {
  return std::strstr(answer.data(), text) != nullptr;
}

// The line is framed in commandBuffer by the caller; this sends it and collects the answer.
int Exchange(HostBSL& bsl, BslAnswerForm form, size_t lineLength, char waitFor, char* answer,
             uint32_t* ms) {
  uint32_t start = MsClock();
  TSPurge(bsl, 1);
  int serialCode = 0;
  int n = TSWrite(bsl, bsl.commandBuffer.data(), lineLength, nullptr);
  if (n < 0 || static_cast<size_t>(n) != lineLength) {
    // A line that left only in part is as good as lost: the bootloader will refuse it.
    serialCode = n < 0 ? n : kPortClosed;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLCommand got unexpected response (%d) from TCommWrite",
             serialCode);
  }
  n = TSWait(bsl, kAnswerTimeoutMs, waitFor);
  if (n < 0) {
    serialCode = n;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLCommand got unexpected response (%d) from TCommWait",
             n);
  }
  size_t got = 0;
  n = TSRead(bsl, answer, kAnswerMax, &got);
  if (n < 0) {
    serialCode = n;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLCommand got unexpected response (%d) from TCommRead",
             n);
    got = 0;
  }
  answer[got] = '\0';
  bsl.lastAnswerSilent = got == 0 && serialCode == 0;
  if (got == 0) serialCode = kBslNoAnswer;
  if (ms != nullptr) *ms = MsClock() - start;
  return BSLClassifyAnswer(form, answer, got, serialCode);
}

// Drops a lent port without touching it: the lender keeps the descriptor and its buffer.
void ForgetPort(HostBSL& bsl) {
  bsl.portHandle = kNoPort;
  bsl.readBuffer = nullptr;
  bsl.readPending = false;
  bsl.ownsReadBuffer = false;
  bsl.portOwned = false;
  bsl.portLent = false;
}

}  // namespace

uint16_t BSLChecksum(const char* text, size_t length) {
  uint32_t sum = kChecksumStart;
  for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
  return static_cast<uint16_t>(sum % kChecksumModulus);
}

int BSLParseVersion(const char* answer, size_t length) {
  if (answer == nullptr) return 0;
  // NUL bytes a reset or a rate change left on the line come before the answer proper.
  size_t at = 0;
  while (at < length && answer[at] == '\0') ++at;
  if (at >= length || answer[at] != '+') return 0;
  ++at;
  bool negative = false;
  if (at < length && answer[at] == '-') {
    negative = true;
    ++at;
  }
  const size_t digitsStart = at;
  int64_t value = 0;
  while (at < length && answer[at] >= '0' && answer[at] <= '9') {
    if (value < INT32_MAX) value = value * 10 + (answer[at] - '0');
    ++at;
  }
  if (at == digitsStart || at >= length || answer[at] != '+') return 0;
  if (negative || value < 1) return kBslDeviceError;
  return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

namespace {

// Appends "." and the checksum of out[0..length) and the carriage return.
int FinishLine(char* out, size_t capacity, size_t length) {
  constexpr size_t kTrailer = 6;  // ".XXXX\r"
  if (length + kTrailer + 1 > capacity) return kBslOutOfRange;
  std::snprintf(out + length, capacity - length, ".%04X\r", BSLChecksum(out, length));
  return static_cast<int>(length + kTrailer);
}

}  // namespace

int BSLFrameValues(char command, const uint32_t* values, uint32_t count, bool fiveDigit, char* out,
                   size_t capacity) {
  if (count > 0 && values == nullptr) return kBslMissingArgument;
  if (out == nullptr || capacity < 2) return kBslOutOfRange;
  const size_t digits = fiveDigit ? 5 : 4;
  const uint32_t limit = fiveDigit ? 0xFFFFFu : 0xFFFFu;
  size_t length = 0;
  out[length++] = command;
  for (uint32_t i = 0; i < count; ++i) {
    // A value wider than its field would shift every later field: refuse it.
    if (values[i] > limit || length + digits + 1 > capacity) return kBslOutOfRange;
    std::snprintf(out + length, capacity - length, fiveDigit ? "%05X" : "%04X", values[i]);
    length += digits;
  }
  return FinishLine(out, capacity, length);
}

int BSLFrameData(char command, const char* data, uint32_t length, char* out, size_t capacity) {
  if (length > 0 && data == nullptr) return kBslMissingArgument;
  if (out == nullptr || size_t{length} + 2 > capacity) return kBslOutOfRange;
  out[0] = command;
  if (length > 0) std::memcpy(out + 1, data, length);
  return FinishLine(out, capacity, size_t{length} + 1);
}

int BSLClassifyAnswer(BslAnswerForm form, const char* answer, size_t length, int serialCode) {
  const int accepted = static_cast<int>(length);
  const unsigned char first = length >= 1 ? static_cast<unsigned char>(answer[0]) : 0;
  if (length >= 1 && first == '+' && serialCode == 0) return accepted;
  if (length >= 2 && answer[1] == '+') return accepted;
  if (length >= 1) {
    if (form == BslAnswerForm::kValues) {
      if (first == '-' || first == '?') return kBslRefused;
      if (std::string_view(answer, length).find("ERROR") != std::string_view::npos) {
        return kBslRefused;
      }
      if (first == 'e' || first == ';') return accepted;
    } else {
      if (first == '?' || first == '-' || first == '\r') return kBslRefused;
      if (first == 'e' || first == 0xC3 || first == 0xF0) return accepted;
    }
  }
  return serialCode < 0 ? serialCode : kBslRefused;
}

int BSLCommand(HostBSL& bsl, char command, const uint32_t* values, uint32_t count, char waitFor,
               char* answer, uint32_t* ms, bool fiveDigit) {
  if (!bsl.portOwned) return kBslNoAnswer;
  if (count > kMaxValues) return kBslOutOfRange;
  if (answer == nullptr) return kBslMissingArgument;
  int length = BSLFrameValues(command, values, count, fiveDigit, bsl.commandBuffer.data(),
                              bsl.commandBuffer.size());
  if (length < 0) return length;
  return Exchange(bsl, BslAnswerForm::kValues, static_cast<size_t>(length), waitFor, answer, ms);
}

int BSLDataCommand(HostBSL& bsl, char command, const char* data, uint32_t length, char waitFor,
                   char* answer, uint32_t* ms) {
  if (!bsl.portOwned) return kBslNoAnswer;
  if (length > kMaxData) return kBslOutOfRange;
  if (answer == nullptr || (data == nullptr && command != 'g')) return kBslMissingArgument;
  if (data == nullptr) length = 0;
  int lineLength =
      BSLFrameData(command, data, length, bsl.commandBuffer.data(), bsl.commandBuffer.size());
  if (lineLength < 0) return lineLength;
  return Exchange(bsl, BslAnswerForm::kData, static_cast<size_t>(lineLength), waitFor, answer, ms);
}

int BSLInvocation(HostBSL& bsl, uint32_t bslBaud) {
  Handshake answer{};
  int result = 1;
  bool stopped = false;
  int serial = 0;
  // Phase 1: the application, at its console rate, is told to start the bootloader.
  for (uint32_t attempt = 0; attempt < bsl.retryCount && !stopped; ++attempt) {
    TSPurge(bsl, 1);
    answer.fill('\0');
    if (bslBaud != kConsoleBaud) {
      serial = TSHostBaud(bsl, kConsoleBaud);
      if (serial < 0) break;
    }
    serial = AskHandshake(bsl, "boot DEJV\r", kAfterBootMs, answer);
    if (serial < 0) break;
    serial = 0;
    if (Contains(answer, "ERROR")) {
      result = kBslDeviceError;
      WaitPumping(kRetryPauseMs);
    } else if (Contains(answer, "TavoBSL MISSING")) {
      result = kBslMissing;
      stopped = true;
    } else if (Contains(answer, "?")) {
      result = kBslAlreadyConnected;
      stopped = true;
    } else if (answer[0] == '\0') {
      result = kBslMissing;
      WaitPumping(kRetryPauseMs);
    } else {
      if (Contains(answer, "OK") || Contains(answer, "$$")) result = 1;
      stopped = true;
    }
  }
  if (serial < 0) {
    result = serial;
  } else if (bsl.retryCount == 0) {
    result = kBslNoAttempt;
  }

  // Phase 2: the bootloader, at its own rate, is woken and connected.
  int tries = 0;
  if (serial >= 0 && stopped && result > 0) {
    if (bslBaud != kConsoleBaud) serial = TSHostBaud(bsl, bslBaud);
    for (uint32_t attempt = 1; attempt <= bsl.retryCount && serial >= 0; ++attempt) {
      tries = static_cast<int>(attempt);
      serial = AskHandshake(bsl, "\r", kPhaseTwoStepMs, answer);
      if (serial < 0) break;
      if (answer[0] != '$') {
        result = kBslMissing;
        continue;
      }
      TSPurge(bsl, 1);
      serial = AskHandshake(bsl, "P", kPhaseTwoStepMs, answer);
      if (serial < 0) break;
      if (Contains(answer, "#")) {
        result = 1;
        break;
      }
      result = kBslDeviceError;
      WaitPumping(kRetryPauseMs);
    }
    if (serial < 0) result = serial;
  }

  if (result == kBslAlreadyConnected) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLInvocation found the TavoBSL already active");
    return 1;
  }
  if (result > 0) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLInvocation successful (%d tries)", tries);
    return 1;
  }
  LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLInvocation failed with error %d", result);
  return result;
}

int BSLAttach(HostBSL& bsl) {
  Handshake answer{};
  int result = kBslNoAttempt;
  int tries = 0;
  for (uint32_t attempt = 1; attempt <= bsl.retryCount; ++attempt) {
    tries = static_cast<int>(attempt);
    TSPurge(bsl, 1);
    int serial = AskHandshake(bsl, "\r", kAttachWakeMs, answer);
    if (serial < 0) {
      result = serial;
      break;
    }
    if (Contains(answer, "?\r")) {
      result = kBslAlreadyConnected;
      break;
    }
    TSPurge(bsl, 1);
    serial = AskHandshake(bsl, "P", kAttachConnectMs, answer);
    if (serial < 0) {
      result = serial;
      break;
    }
    if (answer[0] == '#') {
      result = 1;
      break;
    }
    result = kBslDeviceError;
    WaitPumping(kRetryPauseMs);
  }
  if (result == kBslAlreadyConnected) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLAttach found the TavoBSL already active");
    return 1;
  }
  if (result > 0) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLAttach successful (%d tries)", tries);
    return 1;
  }
  LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLAttach failed with error %d", result);
  return result;
}

int BSLCheck(HostBSL& bsl, const char* portName, uint32_t baud) {
  if (bsl.portOwned) {
    int changed = TSHostBaud(bsl, baud);
    if (changed < 0) return changed;
  } else {
    int opened = TSOpen(bsl, portName, baud);
    if (opened < 0) {
      LogPrint(bsl.bslLog, LOG_ERROR, kTag,
               "BSLCheck received error while opening serial port (%d)", opened);
      return opened;
    }
    bsl.portOwned = true;
    bsl.portLent = false;
  }
  WaitPumping(kAfterOpenMs);
  TSPurge(bsl, 1);
  Handshake answer{};
  const int serial = AskHandshake(bsl, "\r", kAttachWakeMs, answer);
  if (serial < 0) return serial;
  if (Contains(answer, "?")) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLCheck found the TavoBSL already active");
    return kBslAlreadyConnected;
  }
  if (Contains(answer, "$")) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLCheck found the TavoBSL waiting for a connection");
    return kBslWaitingForHost;
  }
  LogPrint(bsl.bslLog, LOG_DETAIL, kTag, "BSLCheck didn't get a response from the TavoBSL");
  return kBslNoAnswer;
}

int BSLConnect(HostBSL& bsl, const char* portName, uint32_t bslBaud, bool showProgress,
               uint32_t retryCount) {
  if (portName == nullptr || portName[0] == '\0') return kBslMissingArgument;
  bsl.showProgress = showProgress;
  bsl.retryCount = retryCount;
  // A port still lent from an instrument session is not ours to reopen or close.
  if (bsl.portLent) ForgetPort(bsl);
  int opened = TSOpen(bsl, portName, kConsoleBaud);
  if (opened < 0) {
    // TSOpen closed whatever the session held before trying: nothing is held now.
    bsl.portOwned = false;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag,
             "BSLConnect received error while opening serial port (%d)", opened);
    return opened;
  }
  bsl.portOwned = true;
  WaitPumping(kAfterOpenMs);

  int result = kBslNoAttempt;
  bool versionRead = false;
  std::array<char, kAnswerMax + 1> answer{};
  for (uint32_t pass = 0; pass < retryCount; ++pass) {
    int invoked = BSLInvocation(bsl, bslBaud);
    if (invoked < 0) {
      result = invoked;
      int check = BSLCheck(bsl, portName, bslBaud);
      if (check == kBslWaitingForHost) {
        // A bootloader left waiting (after an interrupted update, at a rate the boot command
        // could not reach) is still ours to connect to.
        check = BSLAttach(bsl) > 0 ? kBslAlreadyConnected : check;
      }
      if (check != kBslAlreadyConnected) break;
      result = 1;
    }
    answer.fill('\0');
    int got = BSLDataCommand(bsl, 'g', nullptr, 0, '\r', answer.data(), nullptr);
    if (got < 0 || std::strstr(answer.data(), "ERROR") != nullptr) {
      result = got < 0 ? got : kBslDeviceError;
      WaitPumping(kRetryPauseMs);
      continue;
    }
    const int version = BSLParseVersion(answer.data(), static_cast<size_t>(got));
    if (version > 0) {
      bsl.bslVersion = version;
      result = version;
      versionRead = true;
      break;
    }
    if (version == kBslDeviceError) {
      // "+0+" or "+-40+": a bootloader that names no usable version is not one to write with.
      result = kBslDeviceError;
      WaitPumping(kRetryPauseMs);
      continue;
    }
    result = 1;
  }
  // Answers that were accepted but never named a version do not prove a working link (noise
  // at a wrong rate can look like an acceptance): report the connect as not acknowledged.
  if (result > 0 && !versionRead) result = kBslDeviceError;
  if (result < 0) {
    BSLDisconnect(bsl);
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLConnect failed to connect to device (error %d)",
             result);
    return result;
  }
  LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLConnect connected to device running TavoBSL version %d",
           result);
  return result;
}

int BSLDisconnect(HostBSL& bsl) {
  if (!bsl.portOwned) return 0;
  if (bsl.portLent) {
    // The lender closes its own port; closing it here would close it under its feet.
    ForgetPort(bsl);
    return 1;
  }
  int closed = TSClose(bsl);
  bsl.portOwned = false;
  WaitPumping(kAfterCloseMs);
  return closed;
}

int BSLHandOff(HostBSL& bsl, int portHandle, char* readBuffer, const char* portName,
               bool showProgress, uint32_t retryCount) {
  if (readBuffer == nullptr || portName == nullptr) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLHandOff called with some NULL parameters");
    return kBslOutOfRange;
  }
  // A port this session opened itself is closed first, so its descriptor does not leak.
  if (bsl.portOwned && !bsl.portLent) BSLDisconnect(bsl);
  if (bsl.ownsReadBuffer) {
    bsl.ownedReadBuffer.reset();
    bsl.ownsReadBuffer = false;
  }
  bsl.portHandle = portHandle;
  bsl.baudRate = kConsoleBaud;
  bsl.readBuffer = readBuffer;
  bsl.readPending = false;
  bsl.showProgress = showProgress;
  bsl.retryCount = retryCount == 0 ? 3 : retryCount;
  std::snprintf(bsl.portName.data(), bsl.portName.size(), "%s", portName);
  bsl.portOwned = true;
  bsl.portLent = true;
  return 1;
}

int BSLRelease(HostBSL& bsl) {
  if (bsl.portOwned && !bsl.portLent) {
    // Only a lent port is handed back untouched; one this session opened would otherwise stay
    // open and locked for good.
    BSLDisconnect(bsl);
  }
  ForgetPort(bsl);
  return 1;
}
