// Erase and upload through a connected TavoBSL: INFO segments, main flash segments, the image
// block by block, and the vector table that ends the bootloader's work.
#include <array>
#include <cstdio>
#include <cstring>

#include "bsl/bsl.h"
#include "bsl/image.h"
#include "log/log.h"

namespace {

constexpr const char* kTag = "TavoBSL";

constexpr uint32_t kSegmentSize = 512;        // main flash segment, bytes
constexpr uint32_t kProtectedStart = 0xFA00;  // bootloader and vectors: never erased
constexpr uint32_t kProtectedEnd = 0x10000;
constexpr uint32_t kBlockChars = 512;  // image text per "W": 256 bytes
constexpr uint32_t kBlockBytes = kBlockChars / 2;
constexpr uint32_t kHeaderChars = 6;     // "@" and five hex digits
constexpr uint32_t kProgressEvery = 10;  // erase reports every tenth segment
constexpr uint32_t kRetryPauseMs = 175;
constexpr uint32_t kBeforeVectorsMs = 50;
constexpr size_t kAnswerSize = 21;

using Answer = std::array<char, kAnswerSize + 3>;

bool InProtected(uint32_t address) {
  return address >= kProtectedStart && address < kProtectedEnd;
}

uint32_t SecondsSince(uint32_t start) {
  return (MsClock() - start) / 1000;
}

// Asks the user interface whether to go on. Without a hook there is nobody to ask.
bool Report(HostBSL& bsl, uint32_t total, uint32_t done, int stage, char op) {
  if (!bsl.showProgress || !bsl.reportProgress) return true;
  return bsl.reportProgress(total, done, stage, op);
}

// Tries `attempt` up to retryCount times, pausing after each unsuccessful attempt; the last
// attempt's result stands.
template <typename Attempt>
int WithRetries(HostBSL& bsl, Attempt attempt) {
  int result = kBslNoAttempt;
  for (uint32_t i = 0; i < bsl.retryCount; ++i) {
    result = attempt();
    if (result > 0) break;
    WaitPumping(kRetryPauseMs);
  }
  return result;
}

int SendSegmentErase(HostBSL& bsl, uint32_t address, bool fiveDigit) {
  Answer answer{};
  return WithRetries(bsl, [&] {
    return BSLCommand(bsl, 'X', &address, 1, '\r', answer.data(), nullptr, fiveDigit);
  });
}

// Sends the pending block with "W"; every failed attempt re-sends the block's address, as the
// bootloader may have moved on, so its write address is the block's again.
int FlushBlock(HostBSL& bsl, uint32_t length, uint32_t blockAddress, bool fiveDigit) {
  Answer answer{};
  int result = kBslNoAttempt;
  for (uint32_t attempt = 1; attempt <= bsl.retryCount; ++attempt) {
    result = BSLDataCommand(bsl, 'W', bsl.dataBuffer.data(), length, '\r', answer.data(), nullptr);
    if (result > 0) break;
    WaitPumping(kRetryPauseMs);
    int resent = BSLSendAddress(bsl, blockAddress, fiveDigit);
    if (resent <= 0) return resent;
  }
  return result;
}

}  // namespace

int BSLEraseINFO(HostBSL& bsl, uint32_t first, uint32_t count, uint32_t distance, bool fiveDigit) {
  uint32_t start = MsClock();
  uint32_t address = first;
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    result = SendSegmentErase(bsl, address, fiveDigit);
    if (result < 0) break;
    address += distance;
  }
  long elapsed = static_cast<long>(MsClock() - start);
  if (result < 0) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLEraseINFO failed with error %d (%ld ms)", result,
             elapsed);
  } else {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLEraseINFO successful: %d segments @ %X (%ld ms)",
             static_cast<int>(count), address, elapsed);
  }
  return result;
}

int BSLEraseFlash(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigit) {
  if (InProtected(start)) return kBslOutOfRange;
  uint32_t began = MsClock();
  uint32_t total = end > start ? (end - start) / kSegmentSize : 0;
  uint32_t address = start;
  uint32_t segment = 0;
  int result = 0;
  while (address < end) {
    if (segment % kProgressEvery == 0) {
      uint32_t done = (address - start) / kSegmentSize;
      if (!Report(bsl, total, done < total ? done : total, 1, 'X')) {
        result = kBslCancelled;
        break;
      }
    }
    result = SendSegmentErase(bsl, address, fiveDigit);
    if (result < 0) break;
    ++segment;
    address += kSegmentSize;
    if (InProtected(address)) address = kProtectedEnd;
  }
  Report(bsl, total, total, 2, 'X');
  long seconds = static_cast<long>(SecondsSince(began));
  if (result < 0) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLEraseFlash failed with error %d (%ld s)", result,
             seconds);
  } else {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLEraseFlash successful: segment %X to %X (%ld s)",
             start, end, seconds);
  }
  return result;
}

int BSLSendAddress(HostBSL& bsl, uint32_t address, bool fiveDigit) {
  std::array<char, 12> digits{};
  int length = std::snprintf(digits.data(), digits.size(), fiveDigit ? "%05X" : "%04X", address);
  Answer answer{};
  int result = WithRetries(bsl, [&] {
    return BSLDataCommand(bsl, '@', digits.data(), static_cast<uint32_t>(length), '\r',
                          answer.data(), nullptr);
  });
  if (result > 0) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLSendAddress (%05X) successful", address);
  } else {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLSendAddress (%05X) failed with error %d", address,
             result);
  }
  return result;
}

int BSLSendFirmware(HostBSL& bsl, bool fiveDigit) {
  uint32_t start = MsClock();
  if (!bsl.imageText) return kBslMissingArgument;
  const char* text = bsl.imageText.get();
  if (text[0] != '@') return kBslOutOfRange;
  // The length field is trusted only as far as the text really goes.
  const uint32_t length = static_cast<uint32_t>(strnlen(text, bsl.imageLength));

  int result = 0;
  uint32_t pending = 0;
  uint32_t blockAddress = 0;
  uint32_t position = 0;
  while (position < length) {
    if (position % kBlockChars == 0 && !Report(bsl, length, position, 1, 'W')) {
      result = kBslCancelled;
      break;
    }
    if (text[position] == '@') {
      if (pending > 0) {
        result = FlushBlock(bsl, pending, blockAddress, fiveDigit);
        if (result <= 0) break;
        pending = 0;
      }
      // A header cut short or holding anything but hex digits is a damaged image.
      if (position + kHeaderChars > length) {
        result = kBslOutOfRange;
        break;
      }
      // Every header digit must be hex; four-digit devices take the last four.
      uint32_t address = 0;
      bool good = true;
      for (uint32_t i = 1; i < kHeaderChars; ++i) {
        int digit = HexDigitValue(text[position + i]);
        if (digit < 0) good = false;
        if (fiveDigit || i >= 2) address = address * 16 + static_cast<uint32_t>(digit & 0xF);
      }
      if (!good) {
        result = kBslOutOfRange;
        break;
      }
      blockAddress = address;
      position += kHeaderChars;
      result = BSLSendAddress(bsl, blockAddress, fiveDigit);
      if (result <= 0) break;
      continue;
    }
    bsl.dataBuffer[pending++] = text[position++];
    if (pending == kBlockChars) {
      result = FlushBlock(bsl, pending, blockAddress, fiveDigit);
      if (result <= 0) break;
      blockAddress += kBlockBytes;
      pending = 0;
    }
  }
  if (result > 0 && pending > 0) result = FlushBlock(bsl, pending, blockAddress, fiveDigit);
  Report(bsl, length, length, 2, 'W');
  int seconds = static_cast<int>(SecondsSince(start));
  if (result <= 0) {
    if (result == 0) result = kBslRefused;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLSendFirmware failed with error %d (%d s)", result,
             seconds);
  } else {
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLSendFirmware successful (%d s)", seconds);
  }
  return result;
}

int BSLSendVectors(HostBSL& bsl) {
  WaitPumping(kBeforeVectorsMs);
  Answer answer{};
  int result = kBslNoAttempt;
  bsl.lastAnswerSilent = false;
  for (uint32_t i = 0; i < bsl.retryCount; ++i) {
    result = BSLCommand(bsl, 'V', bsl.vectors.data(), static_cast<uint32_t>(bsl.vectors.size()),
                        '+', answer.data(), nullptr, false);
    // Silence on a working line is the restart the write causes: sending "V" again would only
    // reach the new application's console.
    if (result > 0 || bsl.lastAnswerSilent) break;
    WaitPumping(kRetryPauseMs);
  }
  if (result < 0 && bsl.lastAnswerSilent) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLSendVectors with digital sensor didn't hear ACK");
    result = 0;
  }
  if (result < 0) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLSendVectors failed with error %d", result);
    return result;
  }
  LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLSendVectors successful");
  return result;
}
