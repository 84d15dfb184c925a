// The console command primitive, the radio query and the wake sequence.
#include <array>
#include <cstring>
#include <string_view>

#include "console/device_link.h"
#include "console/link_internal.h"
#include "log/log.h"

using console_detail::Contains;
using console_detail::Tag;

namespace {

constexpr uint32_t kEmptyReadPauseMs = 50;  // lets a slow line deliver before the next attempt
constexpr uint32_t kQueryTimeoutMs = 3000;
constexpr size_t kQueryAnswerSize = 180;
constexpr uint32_t kQueryRadioSettleMs = 2500;  // the logger's radio turns round after answering
constexpr const char* kQuery = "\rquery\r";
constexpr uint32_t kWakePackets = 909;
constexpr uint32_t kWakePacketPauseMs = 55;
constexpr uint32_t kWakeProgressEvery = 18;

}  // namespace

// Splits the answer into lines at each "\r" or "\n", trims only spaces and tabs from both ends,
// and compares the whole line, so "\r\rERROR\r>" is a refusal while "ERRORS" or "x ERROR" is not.
// A "\r\n" pair yields an empty line between its two characters, which never matches.
bool AnswerRefused(const char* answer) {
  if (answer == nullptr) return false;
  const char* p = answer;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    std::string_view line(p, static_cast<size_t>(end - p));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line == "ERROR" || line == "?" || line == "Unsupported") return true;
    // Steps over exactly one terminator, or stays on the NUL so the loop ends.
    p = *end == '\0' ? end : end + 1;
  }
  return false;
}

int DeviceCommand(DeviceLink& link, const char* command, char waitFor, uint32_t timeoutMs,
                  char* answer, size_t* answerLength, uint32_t* elapsedMs) {
  if (command == nullptr) return kLinkMissingArgument;
  // A link whose buffers could not be allocated has no answer buffer.
  if (!link.answer) return kLinkNoMemory;
  char* text = link.answer->data();
  const size_t commandLength = std::strlen(command);
  const uint32_t start = MsClock();
  int result = kLinkNoAnswer;
  uint32_t attempts = 0;
  uint32_t empty = 0;
  int received = 0;
  // The attempt counter lives outside the loop so the check after it can tell whether any attempt
  // ran; with `tries` 0 nothing is sent and the result stays kLinkNoAnswer.
  for (; attempts < link.tries; ++attempts) {
    TSPurge(link, 1);
    text[0] = '\0';
    int rc = TSWrite(link, command, commandLength, nullptr);
    TraceCommand(link, command);
    // A failed write, wait or read ends the exchange at once with the serial code; only empty
    // reads and refusals get further attempts.
    if (rc < 0) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceCommand got unexpected response (%d) from TCommWrite", rc);
      result = rc;
      break;
    }
    // A time-out is no failure: whatever arrived is read below.
    rc = TSWait(link, timeoutMs + link.options.extraWaitMs, waitFor);
    if (rc < 0) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceCommand got unexpected response (%d) from TCommWait", rc);
      result = rc;
      break;
    }
    size_t got = 0;
    // At most 2048 bytes are read into the 2049-byte buffer, so the terminator written below
    // always fits.
    rc = TSRead(link, text, kAnswerSize - 1, &got);
    if (rc < 0) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceCommand got unexpected response (%d) from TCommRead", rc);
      result = rc;
      break;
    }
    // An empty read counts toward `empty`; if a later attempt is refused, kLinkRefused stands
    // instead of kLinkOnlyEmpty.
    if (got == 0) {
      ++empty;
      WaitPumping(kEmptyReadPauseMs);
      result = kLinkOnlyEmpty;
      continue;
    }
    text[got] = '\0';
    received = static_cast<int>(got);
    TraceAnswer(link, text);
    // The command coming back means a relay or a broken line: more attempts cannot help.
    if (Contains(text, command)) {
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "DeviceCommand is hearing echoed commands -- device is broken? Relay active?");
      result = kLinkEcho;
      break;
    }
    // A refusal is retried; when the last attempt is also refused, kLinkRefused stays the result.
    if (AnswerRefused(text)) {
      result = kLinkRefused;
      continue;
    }
    result = received;
    break;
  }
  const int elapsed = ElapsedSince(start);
  if (elapsedMs != nullptr) *elapsedMs = static_cast<uint32_t>(elapsed);
  // Turns all-empty runs into kLinkNoAnswer. With tries 3 and three empty reads, empty is 3. With
  // a single try (as QueryCommand uses) one empty read already gives kLinkNoAnswer, never
  // kLinkOnlyEmpty.
  if (attempts > 0 && empty == link.tries) result = kLinkNoAnswer;
  if (result <= 0) {
    // The caller's buffer is only touched when it has capacity.
    if (answer != nullptr && answerLength != nullptr && *answerLength > 0) answer[0] = '\0';
    if (answerLength != nullptr) *answerLength = 0;
    return result;
  }
  if (answer != nullptr && answerLength != nullptr && *answerLength > 0) {
    // CopyText also stops at a NUL byte inside the received bytes, so such a byte shows up here as
    // a cut, like a too-small buffer.
    size_t copied = CopyText(answer, *answerLength, text);
    *answerLength = copied;
    if (copied < static_cast<size_t>(received)) {
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "DeviceCommand got %d more bytes than expected (%s)",
               received - static_cast<int>(copied), command);
    }
  }
  // Only the first three characters are compared, and only after the copy, so the caller still
  // holds the text when kLinkEmptyAnswer comes back.
  if (std::strncmp(text, "\r\r>", 3) == 0) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "DeviceCommand: device returned empty answer");
    return kLinkEmptyAnswer;
  }
  // The count is of bytes read, not of characters copied to the caller.
  return received;
}

int QueryCommand(DeviceLink& link, char* out, size_t outSize, uint32_t mode) {
  if (mode == 0 || out == nullptr || outSize == 0) return kLinkMissingArgument;
  const uint32_t start = MsClock();
  // The caller's try count becomes the query's own attempt count. Every way out of the loop is a
  // break, so `tries` is restored below on every path.
  const uint32_t attempts = link.tries;
  // Each exchange makes a single attempt; the query counts its own.
  link.tries = 1;
  out[0] = '\0';
  int result = kLinkNoAnswer;
  bool heardText = false;  // mode 1: `out` holds a text heard on an earlier attempt
  // With a saved count of 0 the loop never runs and the query returns kLinkOnlyEmpty.
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (!LinkProgress(link, attempts, attempt + 1, kProgressQuery)) {
      result = kLinkCancelled;
      break;
    }
    if (mode == 1) {
      std::array<char, kQueryAnswerSize> heard{};
      size_t length = heard.size();
      int rc = DeviceCommand(link, kQuery, '\r', kQueryTimeoutMs, heard.data(), &length, nullptr);
      if (rc > 0) {
        // Keeps at most 8 characters and stops at the first "\r". An answer that begins with "\r"
        // leaves `out` empty, which CheckDeviceName rejects, so the next attempt is made.
        CopyText(out, outSize, heard.data(), kDeviceNameMax, "\r");
        heardText = true;
        result = rc;
        // An invalid name still leaves result positive, so if no attempt heard a valid one the
        // query returns 1 with the last text heard.
        if (CheckDeviceName(out) == 1) break;
        continue;
      }
      // A later silent attempt does not undo a name heard before: the query counts as heard
      // with that text. An echo still means a relay.
      result = heardText && rc != kLinkEcho ? 1 : rc;
    } else {
      // The smaller of `mode` and `outSize` is the capacity: mode 100 with a 64-byte `out` copies
      // at most 63 characters.
      size_t length = mode < outSize ? mode : outSize;
      int rc = DeviceCommand(link, kQuery, '>', kQueryTimeoutMs, out, &length, nullptr);
      result = rc;
      if (rc > 0) break;
    }
    // In both modes an echo ends the attempts, since a relay answers every one the same way.
    if (result == kLinkEcho) break;
  }
  link.tries = attempts;
  const int elapsed = ElapsedSince(start);
  if (result > 0) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "QueryCommand heard from: %s (%d ms)", out,
             elapsed);
    WaitPumping(kQueryRadioSettleMs);
    return 1;
  }
  switch (result) {
    case kLinkCancelled:
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "QueryCommand canceled by user");
      return kLinkCancelled;
    case kLinkEcho:
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "QueryCommand is hearing \"query\" -- a relay must be active (%d ms)", elapsed);
      return kLinkRelay;
    case kLinkNoAnswer:
      LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
               "QueryCommand didn't get any answers after %d tries (%d ms)",
               static_cast<int>(attempts), elapsed);
      // Empty exchanges surface from DeviceCommand as kLinkNoAnswer (single tries) and are
      // reported to the caller as kLinkOnlyEmpty.
      return kLinkOnlyEmpty;
    default:
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link), "QueryCommand failed with error %d (%d ms)",
               result, elapsed);
      return result;
  }
}

int SendWake(DeviceLink& link) {
  TraceCommand(link, "\r<Sending Query Mode wake sequence...>\r");
  bool reporting = link.options.reportProgress != 0;
  bool tooSlow = false;
  // 909 packets at 55 ms are 49,995 ms. Progress goes out at packets 0, 18, … 900, which is 51
  // reports.
  for (uint32_t packet = 0; packet < kWakePackets; ++packet) {
    int rc = TSWrite(link, "\r", 1, nullptr);
    if (rc < 0) {
      // A dead port would otherwise be "woken" for 50 s and reported as done.
      LogPrint(link.cmdLog, LOG_ERROR, Tag(link),
               "SendWake failed with error %d after sending %d of %d packets", rc,
               static_cast<int>(packet), static_cast<int>(kWakePackets));
      return rc;
    }
    uint32_t pause = kWakePacketPauseMs;
    if (reporting) {
      // The hook's own time is taken off the pause, so with a 20 ms hook the wait is 35 ms and the
      // packet spacing stays 55 ms.
      const uint32_t before = MsClock();
      if (packet % kWakeProgressEvery == 0 &&
          !LinkProgress(link, kWakePackets, packet, kProgressRunning)) {
        LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
                 "SendWake canceled by user after sending %d of %d packets",
                 static_cast<int>(packet + 1), static_cast<int>(kWakePackets));
        return kLinkCancelled;
      }
      const uint32_t took = MsClock() - before;
      if (took >= kWakePacketPauseMs) {
        // The hook eats the whole pause: stop reporting so the packets keep their pace.
        pause = 0;
        reporting = false;
        tooSlow = true;
      } else {
        pause = kWakePacketPauseMs - took;
      }
    }
    WaitPumping(pause);
  }
  if (tooSlow) {
    LogPrint(link.cmdLog, LOG_DETAIL, Tag(link),
             "SendWake executing too slow to send status (PIG status)!");
  }
  LogPrint(link.cmdLog, LOG_DETAIL, Tag(link), "SendWake sent %d packets",
           static_cast<int>(kWakePackets));
  // This checks the option, not `reporting`, so the finished stage is still sent after slow
  // reporting was switched off.
  if (link.options.reportProgress)
    LinkProgress(link, kWakePackets, kWakePackets, kProgressFinished);
  return 1;
}
