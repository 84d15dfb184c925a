// The three parameter commands that do not follow the common pattern: the trait word, the ADC
// calibration tables and the logger's radio.
#include <cstdio>
#include <cstring>

#include "console/link_internal.h"
#include "console/settings.h"
#include "console/settings_internal.h"
#include "log/log.h"

namespace {

using console_detail::Tag;
using settings_internal::IsHexDigit;
using settings_internal::Ms;
using settings_internal::ParseLong;
using settings_internal::SkipSpace;

// The timeout applies to each exchange in AskRadio, so a read with three tries can wait up to 6000
// ms before giving up.
constexpr uint32_t kRadioTimeoutMs = 2000;  // the logger asks its radio modem before answering
// RadioThroughTerm waits this long both before and after the configuration exchange, which adds
// 1000 ms to every pass-through call.
constexpr uint32_t kTermPauseMs = 500;      // the old console's pass-through needs to settle
constexpr size_t kRadioAnswerSize = 64;
constexpr size_t kAdcAnswerSize = 128;

// A radio value starts behind the "OK" line of the answer (two characters after the first
// "K"), or at the start when there is none.
const char* RadioValue(const char* answer) {
  // Only the first 'K' counts: for "OK\r12" the result is "12", and for an answer ending in 'K' it
  // is the empty string at the terminator.
  const char* k = std::strchr(answer, 'K');
  if (k == nullptr) return answer;
  return k[1] == '\0' ? k + 1 : k + 2;
}

// One radio value the new console sets or reads.
struct RadioItem {
  // The mask bit that selects this item in MSRadioCommand's mask and marks it in the returned
  // found mask.
  uint32_t bit;
  const char* setFormat;  // "set -rch %X\r"
  const char* get;
  // This is the inclusive upper bound for a hex value read back: 6 for rch and 0xFFFF for rsch.
  // Anything larger makes GetRadioItem ask again.
  long maxValue;
  // The set and found lines take the value and then the elapsed ms. The not-found line takes only
  // the elapsed ms.
  const char* setLine;
  const char* foundLine;
  const char* notFoundLine;
};

// Index 0 must stay rch and index 1 rsch, because MSRadioCommand pairs these entries by position
// with its {rch, rsch} value arrays.
constexpr RadioItem kRadioItems[] = {
    {kRadioRch, "set -rch %X\r", "get -rch\r", 6, "MSRadioCommand set rch to %d (%d ms)",
     "MSRadioCommand found rch %d (%d ms)", "MSRadioCommand could not find rch (%d ms)"},
    {kRadioRsch, "set -rsch %X\r", "get -rsch\r", 0xFFFF, "MSRadioCommand set rsch to %d (%d ms)",
     "MSRadioCommand found rsch %d (%d ms)", "MSRadioCommand could not find rsch (%d ms)"},
};

// What one radio item's attempts came to.
struct ItemOutcome {
  bool found = false;
  int code = kLinkOk;  // the last failure worth reporting, kLinkNoRadio, or 0 for an empty answer
};

// kFound ends AskRadio with success, kAgain spends another try, and kNoRadio ends it at once with
// kLinkNoRadio.
enum class Read { kFound, kAgain, kNoRadio };

// Up to `tries` exchanges of `command` until `read` accepts an answer or the logger says it has
// no radio. An empty answer counts as `emptyCode`.
template <typename Reader>
ItemOutcome AskRadio(DeviceLink& link, const char* command, int emptyCode, Reader read) {
  ItemOutcome out;
  // At least one exchange is made even when link.tries is 0.
  for (uint32_t i = 0; i < std::max<uint32_t>(link.tries, 1); ++i) {
    std::array<char, kRadioAnswerSize> answer{};
    size_t length = answer.size();
    int rc = DeviceCommand(link, command, '>', kRadioTimeoutMs, answer.data(), &length, nullptr);
    if (rc < 0) {
      // A failed exchange does not stop the loop. Only the code of the last failure survives, and
      // set passes kLinkEmptyAnswer while the gets pass 0.
      out.code = rc == kLinkEmptyAnswer ? emptyCode : rc;
      continue;
    }
    // "No Radio" is checked before the reader runs, so it wins even if the same answer also holds
    // something that would parse as a value.
    const Read r =
        std::strstr(answer.data(), "No Radio") != nullptr ? Read::kNoRadio : read(answer.data());
    if (r == Read::kNoRadio) {
      out.code = kLinkNoRadio;
      return out;
    }
    if (r == Read::kFound) {
      out.found = true;
      out.code = kLinkOk;
      return out;
    }
  }
  // Here every try failed or was rejected. found stays false, and code keeps the last transport
  // failure, or its initial value if every answer was merely unreadable.
  return out;
}

ItemOutcome SetRadioItem(DeviceLink& link, const RadioItem& item, int32_t value, uint32_t start) {
  // Rx7 consoles answer a set with two "OK" lines. Other consoles answer with one.
  const char* success = link.snapshot.typeCode == kConsoleTypeRx7 ? "OK\r\rOK" : "OK";
  std::array<char, 32> command{};
  // The value goes out as hex, so a value of 10 becomes "set -rch A\r".
  std::snprintf(command.data(), command.size(), item.setFormat, static_cast<unsigned>(value));
  return AskRadio(link, command.data(), kLinkEmptyAnswer, [&](const char* answer) {
    // Any answer without the expected success text counts as unread and is asked again.
    if (std::strstr(answer, success) == nullptr) return Read::kAgain;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), item.setLine, value, ElapsedSince(start));
    return Read::kFound;
  });
}

ItemOutcome GetRadioItem(DeviceLink& link, const RadioItem& item, int32_t* value, uint32_t start) {
  ItemOutcome out = AskRadio(link, item.get, 0, [&](const char* answer) {
    const char* p = RadioValue(answer);
    long v = 0;
    // A value out of range is a garbled reply: ask again.
    if (!ParseLong(p, &v, 16) || v < 0 || v > item.maxValue) return Read::kAgain;
    *value = static_cast<int32_t>(v);
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), item.foundLine, *value, ElapsedSince(start));
    return Read::kFound;
  });
  // This is logged after all tries are used up, and also when the logger reported "No Radio".
  if (!out.found) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), item.notFoundLine, ElapsedSince(start));
  }
  return out;
}

ItemOutcome GetRver(DeviceLink& link, std::array<char, kRverSize>* rver, uint32_t start) {
  ItemOutcome out = AskRadio(link, "get -rver\r", 0, [&](const char* answer) {
    std::array<char, kRverSize> word{};
    CopyText(word, SkipSpace(RadioValue(answer)), kRverSize - 1, " \t\r\n>");
    // A version of "00.." is what a logger reports for a radio slot with nothing in it.
    if (std::strncmp(word.data(), "00", 2) == 0) {
      (*rver)[0] = '\0';
      // Returning kNoRadio makes the outcome kLinkNoRadio. MSRadioCommand then skips the rch and
      // rsch reads.
      return Read::kNoRadio;
    }
    // Only exactly four hex digits are accepted. "0A1F" passes, while "A1F" or "0A1G" is asked
    // again.
    bool fourHex = std::strlen(word.data()) == 4;
    for (size_t k = 0; fourHex && k < 4; ++k) fourHex = IsHexDigit(word[k]);
    if (!fourHex) return Read::kAgain;
    *rver = word;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "MSRadioCommand found rver %s (%d ms)",
             rver->data(), ElapsedSince(start));
    return Read::kFound;
  });
  if (!out.found) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "MSRadioCommand could not find rver (%d ms)",
             ElapsedSince(start));
  }
  return out;
}

// Over a radio link the logger's radio is the far end of the computer's modem: its channel and
// address are the modem's, its version cannot be asked.
int RadioOverRadio(DeviceLink& link, int32_t* rch, int32_t* rsch, std::array<char, kRverSize>* rver,
                   int direction, uint32_t* mask) {
  // Setting is refused outright, and the mask is cleared so that nothing is reported as set.
  if (direction == kSetSetting) {
    *mask = 0;
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "MSRadioCommand can't set radio parameters while connected over the radio");
    return kLinkSettingRefused;
  }
  if (rver != nullptr) (*rver)[0] = '\0';
  // When the link request already carries the channel and address, they are returned without any
  // exchange.
  if (link.request.radioKnown != 0) {
    if (rch != nullptr) *rch = link.request.rch;
    if (rsch != nullptr) *rsch = link.request.rsch;
    *mask = kRadioRch | kRadioRsch;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "MSRadioCommand knows the RCH is %d and RSCH is %d (can't get RVER)", link.request.rch,
             link.request.rsch);
    return kLinkOk;
  }
  *mask = kRadioRch | kRadioRsch;
  int32_t localRch = 0;
  int32_t localRsch = 0;
  // Local variables take the place of null outputs, so Rq1Config always has somewhere to write and
  // the log line can print both values.
  int32_t* pRch = rch != nullptr ? rch : &localRch;
  int32_t* pRsch = rsch != nullptr ? rsch : &localRsch;
  int rc = Rq1Config(link, pRch, pRsch, nullptr, kGetSetting, mask);
  // This line is logged whatever rc is, so after a failure it shows whatever the targets held.
  LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
           "MSRadioCommand asked the Rq1 and found the RCH is %d and RSCH is %d (can't get RVER)",
           *pRch, *pRsch);
  return rc;
}

// The old console passes everything to its radio modem between two "term" lines.
int RadioThroughTerm(DeviceLink& link, int32_t* rch, int32_t* rsch,
                     std::array<char, kRverSize>* rver, int direction, uint32_t* mask) {
  // Only Rx7 consoles offer the pass-through. Any other console gets kLinkNoAnswer without
  // anything being sent.
  if (link.snapshot.typeCode != kConsoleTypeRx7) return kLinkNoAnswer;
  static constexpr char kTerm[] = "term\r";
  TraceCommand(link, kTerm);
  // The first "term" is written without waiting for a prompt, and the pause gives the console time
  // to switch before Rq1Config talks through it.
  TSWrite(link, kTerm, sizeof kTerm - 1, nullptr);
  WaitPumping(kTermPauseMs);
  int rc = Rq1Config(link, rch, rsch, rver, direction, mask);
  WaitPumping(kTermPauseMs);
  // The second "term" closes the pass-through. Its own result is ignored, so the caller sees
  // Rq1Config's code.
  DeviceCommand(link, kTerm, '>', kParameterTimeoutMs, nullptr, nullptr, nullptr);
  return rc;
}

int AdcExchange(DeviceLink& link, const char* word, std::array<uint8_t, 5>& slopes,
                std::array<uint8_t, 5>& offsets, int direction, uint32_t* ms) {
  const bool shortForm = (link.snapshot.capabilities & kCapAdcShort) != 0;
  // The short form carries one slope and offset pair (2 numbers). The long form carries five pairs
  // (10 numbers).
  const int carried = shortForm ? 2 : 10;
  std::array<char, kAdcAnswerSize> answer{};
  size_t length = answer.size();
  if (direction == kSetSetting) {
    unsigned sum = 0;
    for (int i = 0; i < carried / 2; ++i) sum += slopes[i] + offsets[i];
    // The check byte is the sum of the carried bytes modulo 256. With slope 200 and offset 100 in
    // short form, the command is "set -adc30 200 100 44" (300 % 256 = 44).
    const unsigned check = sum % 256;
    std::array<char, 96> command{};
    if (shortForm) {
      std::snprintf(command.data(), command.size(), "set %s %u %u %u\r", word, slopes[0],
                    offsets[0], check);
    } else {
      std::snprintf(command.data(), command.size(), "set %s %u %u %u %u %u %u %u %u %u %u %u\r",
                    word, slopes[0], offsets[0], slopes[1], offsets[1], slopes[2], offsets[2],
                    slopes[3], offsets[3], slopes[4], offsets[4], check);
    }
    int rc =
        DeviceCommand(link, command.data(), '>', kParameterTimeoutMs, answer.data(), &length, ms);
    if (rc < 0) return rc;
    // Any "OK" anywhere in the answer counts as acceptance.
    if (std::strstr(answer.data(), "OK") == nullptr) return kLinkBadAnswer;
    // The log always prints all five pairs, so in short form pairs 1 to 4 are just whatever the
    // caller's arrays held.
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "ADCcalCommand set %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)", word, slopes[0],
             offsets[0], slopes[1], offsets[1], slopes[2], offsets[2], slopes[3], offsets[3],
             slopes[4], offsets[4], check, Ms(*ms));
    return kLinkOk;
  }

  std::array<char, 24> command{};
  std::snprintf(command.data(), command.size(), "get %s\r", word);
  int rc =
      DeviceCommand(link, command.data(), '>', kParameterTimeoutMs, answer.data(), &length, ms);
  if (rc < 0) return rc;
  std::array<long, 11> got{};
  int count = 0;
  const char* p = answer.data();
  while (count < 11 && ParseLong(p, &got[count], 10)) ++count;
  // The answer must hold exactly carried + 1 numbers: 3 in short form, 11 in long form.
  if (count != carried + 1) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "ADCcalCommand only found %d of %d cal %s factors (%d ms)", count, carried + 1, word,
             Ms(*ms));
    return kLinkBadAnswer;
  }
  bool valid = true;
  long sum = 0;
  for (int i = 0; i < carried; ++i) {
    long f = got[i];
    sum += f;
    // Out-of-range factors are still stored: 0 stays 0, and anything else outside 1..254 becomes
    // 255 (for example, -3 or 300). The answer is then marked not valid.
    uint8_t stored = f >= 1 && f <= 254 ? static_cast<uint8_t>(f) : (f == 0 ? 0 : 255);
    if (f < 1 || f > 254) valid = false;
    (i % 2 == 0 ? slopes : offsets)[i / 2] = stored;
  }
  const long check = got[carried];
  // The sum uses the raw numbers, not the clamped bytes. The double modulo keeps negative sums in
  // 0..255, so a sum of -10 compares as 246.
  if (((sum % 256) + 256) % 256 != check) valid = false;
  LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
           "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
           valid ? "valid" : "not valid", word, slopes[0], offsets[0], slopes[1], offsets[1],
           slopes[2], offsets[2], slopes[3], offsets[3], slopes[4], offsets[4],
           static_cast<unsigned>(check), Ms(*ms));
  // An invalid table still leaves the parsed bytes in slopes and offsets, but the call returns
  // kLinkNoCapability.
  return valid ? kLinkOk : kLinkNoCapability;
}

}  // namespace

int TraitCommand(DeviceLink& link, uint32_t* trait, int direction) {
  uint32_t start = MsClock();
  const SettingsSnapshot& s = link.snapshot;
  int rc = kLinkOk;
  if (trait == nullptr) {
    rc = kLinkMissingArgument;
  } else if (direction == kSetSetting) {
    if ((s.capabilities & kCapSiteGroup) == 0) {
      rc = kLinkSettingRefused;
    } else {
      std::array<char, 32> command{};
      // The console stores the trait inverted and only the low byte is sent, so trait 3 is sent as
      // "set -trait 252".
      std::snprintf(command.data(), command.size(), "set -trait %u\r", 255u - (*trait & 0xFFu));
      std::array<char, 32> answer{};
      size_t length = answer.size();
      uint32_t ms = 0;
      rc = DeviceCommand(link, command.data(), '>', kParameterTimeoutMs, answer.data(), &length,
                         &ms);
      if (rc >= 0) {
        rc = std::strstr(answer.data(), "OK") != nullptr ? kLinkOk : kLinkBadAnswer;
      }
      if (rc == kLinkOk) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "TraitCommand set trait to %d (%d ms)",
                 static_cast<int>(*trait), Ms(ms));
      }
    }
  } else if (direction != kGetSetting) {
    rc = kLinkInvalidArgument;
  } else if (s.typeCode == kConsoleTypeWaypost) {
    *trait = kTraitKnown | kTraitRadio;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "TraitCommand: set trait to %d for Waypost",
             static_cast<int>(*trait));
  } else if ((s.capabilities & kCapTrait) != 0) {
    std::array<char, 32> answer{};
    size_t length = answer.size();
    uint32_t ms = 0;
    rc = DeviceCommand(link, "get -trait\r", '>', kParameterTimeoutMs, answer.data(), &length, &ms);
    if (rc >= 0) {
      const char* p = answer.data();
      long n = 0;
      if (ParseLong(p, &n, 10) && n >= 0 && n <= 255) {
        *trait = kTraitKnown | static_cast<uint32_t>(255 - n);
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "TraitCommand: found %d (%d ms)",
                 static_cast<int>(*trait), Ms(ms));
        rc = kLinkOk;
      } else {
        rc = kLinkBadAnswer;
      }
    }
  } else if ((s.capabilities & kCapRadio) == 0) {
    *trait = kTraitKnown;
  } else if (link.request.linkType == kLinkRadio) {
    *trait = kTraitKnown | kTraitRadio;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "TraitCommand (emulated): knows %d",
             static_cast<int>(*trait));
  } else {
    // Without the trait command a fitted radio shows itself by answering with its version.
    std::array<char, kRverSize> rver{};
    // Only the version is requested. A radio counts as fitted when the version bit comes back in
    // mask.
    uint32_t mask = kRadioRver;
    int radio = MSRadioCommand(link, nullptr, nullptr, &rver, kGetSetting, &mask);
    *trait = (mask & kRadioRver) != 0 ? kTraitKnown | kTraitRadio : kTraitKnown;
    // A negative radio result makes this command return 0 without logging, with *trait already
    // set.
    if (radio < 0) return 0;
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "TraitCommand (emulated): found %d",
             static_cast<int>(*trait));
  }
  if (rc < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "TraitCommand failed with error %d (%d ms)", rc,
             ElapsedSince(start));
  }
  return rc;
}

int ADCcalCommand(DeviceLink& link, int table, std::array<uint8_t, 5>* slopes,
                  std::array<uint8_t, 5>* offsets, int direction) {
  // The "?" word only ever appears in the failure log, because the table check below rejects any
  // other table.
  const char* word = table == 1 ? "-adc30" : table == 2 ? "-adc15" : "?";
  uint32_t ms = 0;
  int rc = kLinkOk;
  if (slopes == nullptr || offsets == nullptr) {
    rc = kLinkMissingArgument;
  } else if (direction != kGetSetting && direction != kSetSetting) {
    rc = kLinkInvalidArgument;
  } else if ((link.snapshot.capabilities & kCapAdc) == 0) {
    rc = kLinkNoCapability;
  } else if (table != 1 && table != 2) {
    rc = kLinkInvalidArgument;
  } else {
    rc = AdcExchange(link, word, *slopes, *offsets, direction, &ms);
  }
  if (rc < 0) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "ADCcalCommand (%s) failed with error %d (%d ms)",
             word, rc, Ms(ms));
  }
  return rc;
}

int MSRadioCommand(DeviceLink& link, int32_t* rch, int32_t* rsch, std::array<char, kRverSize>* rver,
                   int direction, uint32_t* mask) {
  // A null mask or bad direction returns before anything is logged or sent. Without radio
  // capability, the mask is also cleared.
  if (mask == nullptr) return kLinkMissingArgument;
  if (direction != kGetSetting && direction != kSetSetting) return kLinkInvalidArgument;
  if ((link.snapshot.capabilities & kCapRadio) == 0) {
    *mask = 0;
    return kLinkNoCapability;
  }
  // Radio links and older firmware take their own paths. Only newer firmware over other links uses
  // the per-item exchanges below.
  if (link.request.linkType == kLinkRadio) {
    return RadioOverRadio(link, rch, rsch, rver, direction, mask);
  }
  if (link.snapshot.newFirmware == 0) {
    return RadioThroughTerm(link, rch, rsch, rver, direction, mask);
  }

  const uint32_t start = MsClock();
  uint32_t found = 0;
  uint32_t failed = 0;
  int result = kLinkOk;
  // Each outcome sets its bit in found or failed. A failure overwrites result only when its code
  // is at most 0, so the last such failure wins.
  auto note = [&](uint32_t bit, const ItemOutcome& out) {
    if (out.found) {
      found |= bit;
    } else {
      failed |= bit;
      if (out.code <= 0) result = out.code;
    }
  };
  if (direction == kSetSetting) {
    const std::array<int32_t*, 2> values = {rch, rsch};
    for (size_t i = 0; i < values.size(); ++i) {
      const RadioItem& item = kRadioItems[i];
      // Items whose bit is not in mask, or whose value pointer is null, are neither sent nor
      // counted.
      if ((*mask & item.bit) == 0 || values[i] == nullptr) continue;
      note(item.bit, SetRadioItem(link, item, *values[i], start));
    }
  } else {
    // The version is read first, so an empty radio slot (kLinkNoRadio) stops the rch and rsch
    // reads before they start.
    if ((*mask & kRadioRver) != 0 && rver != nullptr) note(kRadioRver, GetRver(link, rver, start));
    const std::array<int32_t*, 2> values = {rch, rsch};
    for (size_t i = 0; i < values.size() && result != kLinkNoRadio; ++i) {
      const RadioItem& item = kRadioItems[i];
      if ((*mask & item.bit) == 0 || values[i] == nullptr) continue;
      note(item.bit, GetRadioItem(link, item, values[i], start));
    }
  }

  const uint32_t ms = MsClock() - start;
  // If nothing was found and result is 0 or kLinkNoRadio, only a detail line is logged and result
  // is returned as is. Otherwise, a mix of found and failed items becomes kLinkPartial.
  if ((result != 0 && result != kLinkNoRadio) || found != 0) {
    if (result < 0 || failed != 0) {
      // Answers that never read, with nothing else found, are not a success either.
      result = found != 0 ? kLinkPartial : (result < 0 ? result : kLinkBadAnswer);
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "MSRadioCommand failed with error %d setting %d (%d ms)", result,
               static_cast<int>(failed), Ms(ms));
    }
  } else {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "MSRadioCommand couldn't find a radio (%d ms)",
             Ms(ms));
  }
  *mask = found;
  return result;
}
