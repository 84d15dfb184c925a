// Radio modem configuration through its AT command set.
#include <array>
#include <cstdio>
#include <cstring>

#include "console/device_link.h"
#include "console/link_internal.h"
#include "log/log.h"

using console_detail::Contains;
using console_detail::Tag;

namespace {

constexpr uint32_t kCommandModeTimeoutMs = 1500;  // the modem answers after its guard time
constexpr int kCommandModeAttempts = 2;
constexpr uint32_t kAtTimeoutMs = 1100;
constexpr uint32_t kSaveTimeoutMs = 2000;  // writing the modem's flash takes a while
constexpr uint32_t kLeaveSettleMs = 100;
constexpr size_t kAtAnswerSize = 32;

// Failure figure bits.
constexpr int kFailRch = 1;
constexpr int kFailRsch = 2;
constexpr int kFailRver = 4;
constexpr int kFailSave = 8;

// One AT exchange; true when the answer holds "OK". `rc` receives the exchange's result.
bool AtOk(DeviceLink& link, const char* command, uint32_t timeoutMs, int* rc) {
  std::array<char, kAtAnswerSize> answer{};
  size_t length = answer.size();
  *rc = DeviceCommand(link, command, 'K', timeoutMs, answer.data(), &length, nullptr);
  return *rc > 0 && Contains(answer.data(), "OK");
}

// Reads one line answer of an AT query into `answer`; returns the exchange's result.
int AtQuery(DeviceLink& link, const char* command, std::array<char, kAtAnswerSize>& answer) {
  size_t length = answer.size();
  return DeviceCommand(link, command, '\r', kAtTimeoutMs, answer.data(), &length, nullptr);
}

}  // namespace

// *mask is both input and output: it names the values wanted and, on return, the values done.
int Rq1Config(DeviceLink& link, int32_t* rch, int32_t* rsch, std::array<char, kRverSize>* rver,
              int direction, uint32_t* mask) {
  if (mask == nullptr) return kLinkMissingArgument;
  const uint32_t start = MsClock();
  int rc = 0;
  int last = kLinkModemSetup;
  bool inCommandMode = false;
  // "+++" is tried at most twice and the loop stops at the first answer holding "OK".
  for (int attempt = 0; attempt < kCommandModeAttempts && !inCommandMode; ++attempt) {
    inCommandMode = AtOk(link, "+++", kCommandModeTimeoutMs, &rc);
    // A positive result whose answer lacks "OK" is recorded as kLinkModemSetup, and an exchange
    // error keeps its own code; `last` is only logged, since the function then returns
    // kLinkModemSetup either way.
    if (!inCommandMode) last = rc > 0 ? kLinkModemSetup : rc;
  }
  if (!inCommandMode) {
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "Rq1Config failed to get into AT command mode: %d (%d ms)", last, ElapsedSince(start));
    *mask = 0;
    return kLinkModemSetup;
  }

  // The wanted bits are copied here because *mask is overwritten with `found` at the end.
  const uint32_t wanted = *mask;
  uint32_t found = 0;
  int failed = 0;
  // `result` starts at 1 and is replaced only by a negative exchange code, so a failure whose
  // exchange returned a positive result shows only in `failed`.
  int result = 1;
  if (direction == 1) {
    std::array<char, 24> command{};
    if ((wanted & kRadioRch) && rch != nullptr) {
      // Values are sent as uppercase hexadecimal, so rch 26 goes out as "ATHP1A\r".
      std::snprintf(command.data(), command.size(), "ATHP%X\r", static_cast<unsigned>(*rch));
      if (AtOk(link, command.data(), kAtTimeoutMs, &rc)) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config set rch to %d (%d ms)", *rch,
                 ElapsedSince(start));
        found |= kRadioRch;
      } else {
        failed |= kFailRch;
        if (rc < 0) result = rc;
      }
    }
    if ((wanted & kRadioRsch) && rsch != nullptr) {
      std::snprintf(command.data(), command.size(), "ATDT%X\r", static_cast<unsigned>(*rsch));
      if (AtOk(link, command.data(), kAtTimeoutMs, &rc)) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config set rsch to %d (%d ms)", *rsch,
                 ElapsedSince(start));
        found |= kRadioRsch;
      } else {
        failed |= kFailRsch;
        if (rc < 0) result = rc;
      }
    }
    // The save is sent even when neither value was wanted or written. When it succeeds, any
    // earlier negative exchange code is reset to 1.
    if (AtOk(link, "ATWR\r", kSaveTimeoutMs, &rc)) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config saved configuration (%d ms)",
               ElapsedSince(start));
      result = 1;
    } else {
      failed |= kFailSave;
      if (rc < 0) result = rc;
    }
  } else {
    std::array<char, kAtAnswerSize> answer{};
    if ((wanted & kRadioRch) && rch != nullptr) {
      unsigned value = 0;
      // Answers are parsed as hexadecimal to match the set commands, and *rch is written only
      // after a successful parse. Exchange codes from reads never reach `result`.
      if (AtQuery(link, "ATHP\r", answer) > 0 && std::sscanf(answer.data(), "%x", &value) == 1) {
        *rch = static_cast<int32_t>(value);
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config found rch %d (%d ms)", *rch,
                 ElapsedSince(start));
        found |= kRadioRch;
      } else {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config could not find rch (%d ms)",
                 ElapsedSince(start));
        failed |= kFailRch;
      }
    }
    if ((wanted & kRadioRsch) && rsch != nullptr) {
      unsigned value = 0;
      if (AtQuery(link, "ATDT\r", answer) > 0 && std::sscanf(answer.data(), "%x", &value) == 1) {
        *rsch = static_cast<int32_t>(value);
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config found rsch %d (%d ms)", *rsch,
                 ElapsedSince(start));
        found |= kRadioRsch;
      } else {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config could not find rsch (%d ms)",
                 ElapsedSince(start));
        failed |= kFailRsch;
      }
    }
    if ((wanted & kRadioRver) && rver != nullptr) {
      std::array<char, kRverSize> word{};
      // Only the first word of the answer, at most 8 characters, is taken, and *rver changes only
      // when that succeeds.
      if (AtQuery(link, "ATVR\r", answer) > 0 &&
          std::sscanf(answer.data(), "%8s", word.data()) == 1) {
        *rver = word;
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config found rver %s (%d ms)",
                 rver->data(), ElapsedSince(start));
        found |= kRadioRver;
      } else {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "Rq1Config could not find rver (%d ms)",
                 ElapsedSince(start));
        failed |= kFailRver;
      }
    }
  }

  // Command mode is left on every path after entering it. If leaving fails, *mask is not updated
  // and still holds the wanted bits.
  int leave = 0;
  if (!AtOk(link, "ATCN\r", kAtTimeoutMs, &leave)) {
    // An answer that does not contain "OK" is reported as kLinkNoCapability instead of a positive
    // value.
    if (leave > 0) leave = kLinkNoCapability;
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
             "Rq1Config failed to get out of AT command mode: %d (%d ms)", leave,
             ElapsedSince(start));
    return leave;
  }
  // Some success gives kLinkPartial. For example, rch set but save refused gives found =
  // kRadioRch, failed = 8, and so kLinkPartial. With nothing done, a negative code is kept, and
  // otherwise the direction decides the code.
  if (result < 0 || failed > 0) {
    if (found != 0) {
      result = kLinkPartial;
    } else if (result >= 0) {
      // Nothing taken or read is not a success, whatever the last exchange said.
      result = direction == 1 ? kLinkModemSetup : kLinkBadAnswer;
    }
    LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "Rq1Config failed with error %d and %d (%d ms)",
             result, failed, ElapsedSince(start));
  }
  *mask = found;
  // There is a short settle pause before returning, and it happens only on the path that has left
  // command mode.
  WaitPumping(kLeaveSettleMs);
  return result;
}
