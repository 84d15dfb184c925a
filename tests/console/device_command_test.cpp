// The console command primitive, the radio query, device names and link options, against
// simulated instruments on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "console/device_link.h"
#include "console_test_support.h"

namespace {

using consoletest::Count;
using consoletest::OpenLink;
using consoletest::Replies;
using consoletest::ServedConsole;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// Each attempt of DeviceCommand waits at most this long for its terminator, so cases where every
// attempt fails still finish quickly.
constexpr uint32_t kShortWaitMs = 300;

// The echo fault sends the console's input straight back, and DeviceCommand treats hearing its own
// command as a relay or broken device. It gives up after one attempt, leaves the answer empty and
// logs the message exactly once.
TEST(DeviceCommandTest, EchoingRelayEndsAfterTheFirstAttempt) {
  sim::FaultPlan echo;
  echo.echo = true;
  ServedConsole console("rx70", {}, echo);
  CapturedLog log;
  // Five tries are allowed, so hearing the command only once shows that DeviceCommand stopped
  // early rather than running out of attempts.
  auto link = OpenLink(console.port(), log.get(), 5);
  std::array<char, 64> answer{};
  // On input, length is the caller's buffer capacity; on return, it is the number of bytes copied.
  size_t length = answer.size();
  EXPECT_EQ(DeviceCommand(*link, "get -ver\r", '>', kShortWaitMs, answer.data(), &length, nullptr),
            kLinkEcho);
  EXPECT_EQ(console.CountHeard("get -ver"), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(answer.data(), "");
  EXPECT_EQ(
      log.Count("DeviceCommand is hearing echoed commands -- device is broken? Relay active?"), 1);
}

// Every command is answered with an error. The number of times the console hears the command must
// match tries, for both one and four tries, and the result must still be kLinkRefused.
TEST(DeviceCommandTest, RefusedEveryTimeMakesExactlyTriesAttempts) {
  for (uint32_t tries : {1u, 4u}) {
    ServedConsole console("rx70", {{"reply", "error"}});
    auto link = OpenLink(console.port(), nullptr, tries);
    uint32_t elapsed = 0;
    EXPECT_EQ(DeviceCommand(*link, "get -ver\r", '>', kShortWaitMs, nullptr, nullptr, &elapsed),
              kLinkRefused)
        << tries;
    // CountHeard matches whole lines, so this also shows that each retry sends the complete
    // command again.
    EXPECT_EQ(console.CountHeard("get -ver"), static_cast<int>(tries));
  }
}

// With two tries, Replies gives attempt n the n-th entry, and the last entry repeats. The result
// is decided by what the final attempt got: {"", refusal} is silence then a refusal, giving
// kLinkRefused; {refusal, ""} is a refusal then silence, giving kLinkOnlyEmpty. On success the
// result is the answer's length, and "\rRX70 2.05\r>" is 12 bytes.
TEST(DeviceCommandTest, ResultFollowsEmptyAndRefusedAttempts) {
  struct Case {
    std::vector<std::string> replies;
    int expected;
  };
  const Case cases[] = {
      {{""}, kLinkNoAnswer},                           // nothing on any attempt
      {{"", "\rERROR\r>"}, kLinkRefused},              // the last attempt was refused
      {{"\rERROR\r>", ""}, kLinkOnlyEmpty},            // the last attempt was empty
      {{"\rUnsupported\r>", "\r?\r>"}, kLinkRefused},  // every refusal word counts
      {{"", "\rRX70 2.05\r>"}, 12},                    // an empty read is retried
  };
  for (const auto& c : cases) {
    // A new device is served for each case, so the Replies counter starts again at the first
    // entry.
    Served<ScriptModel> device(Replies(c.replies));
    auto link = OpenLink(device.port(), nullptr, 2);
    std::array<char, 64> answer{};
    size_t length = answer.size();
    EXPECT_EQ(
        DeviceCommand(*link, "get -ver\r", '>', kShortWaitMs, answer.data(), &length, nullptr),
        c.expected)
        << c.replies.back();
    // Every case sends the command twice, including the success case, because its first attempt
    // gets silence.
    EXPECT_EQ(Count(device.Heard(), "get -ver\r"), 2);
  }
}

// A line counts as a refusal only when it holds nothing but a refusal word. Spaces around the word
// are ignored, and a line may end in \r or \r\n. "\?" is simply a question mark, so "\r?\?\r>" is
// a line of two question marks and is not a refusal. Empty text and null are never refusals.
TEST(DeviceCommandTest, OnlyARefusalWordAloneOnItsLineIsARefusal) {
  struct Case {
    const char* answer;
    bool refused;
  };
  const Case cases[] = {
      {"\rERROR\r>", true},
      {"\r?\r>", true},
      {"\rUnsupported\r>", true},
      {"ERROR\r\n>", true},
      {"\r  ERROR \r>", true},
      {"\rWhy?Field\r>", false},
      {"\r?\?\r>", false},
      {"\rNO ERRORS\r>", false},
      {"\rUnsupported option\r>", false},
      {"\rOK\r>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerRefused(c.answer), c.refused) << c.answer;
  EXPECT_FALSE(AnswerRefused(nullptr));
}

TEST(DeviceCommandTest, BarePromptIsAnEmptyAnswerButStillCopied) {
  // This device answers every line with nothing but two line breaks and the prompt.
  Served<ScriptModel> device(tavotest::AnswerEachLine("\r\r>"));
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get());
  std::array<char, 32> answer{};
  size_t length = answer.size();
  // DeviceCommand reports an empty answer with its own code, yet still copies all 3 bytes and sets
  // length to match.
  EXPECT_EQ(DeviceCommand(*link, "get -site\r", '>', kShortWaitMs, answer.data(), &length, nullptr),
            kLinkEmptyAnswer);
  EXPECT_STREQ(answer.data(), "\r\r>");
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(log.Contains("DeviceCommand: device returned empty answer"));
}

// The return value is always the full 12-byte reply, however much is copied. With capacity 5, four
// bytes are copied plus a terminator, and the 12 - 4 = 8 bytes that did not fit are logged.
TEST(DeviceCommandTest, CopyIsBoundedByTheCallersCapacity) {
  struct Case {
    size_t capacity;
    bool withBuffer;
    std::string copied;
  };
  const std::string reply = "\rRX70 2.05\r>";  // 12 bytes
  const Case cases[] = {
      {5, true, "\rRX7"},  // cut to capacity - 1, still success
      {64, true, reply},   // whole answer
      {0, true, ""},       // length 0: nothing copied
      {64, false, ""},     // no buffer: nothing copied
  };
  for (const auto& c : cases) {
    Served<ScriptModel> device(tavotest::AnswerEachLine(reply));
    CapturedLog log;
    auto link = OpenLink(device.port(), log.get());
    std::array<char, 64> answer{};
    // The '#' fill shows any write past the capacity, and the zero placed at index 0 makes a
    // buffer that was never written read as an empty string.
    answer.fill('#');
    answer[0] = '\0';
    size_t length = c.capacity;
    const int rc = DeviceCommand(*link, "get -ver\r", '>', kShortWaitMs,
                                 c.withBuffer ? answer.data() : nullptr, &length, nullptr);
    EXPECT_EQ(rc, static_cast<int>(reply.size())) << c.capacity;
    if (c.withBuffer) {
      EXPECT_EQ(std::string(answer.data()), c.copied) << c.capacity;
    }
    // Nothing is written beyond the capacity given.
    if (c.capacity < answer.size()) {
      // With capacity 5 the terminator lands at index 4, so index 5 must still be '#'. With
      // capacity 0 the check moves to index 1, because index 0 was set beforehand.
      EXPECT_EQ(answer[std::max<size_t>(c.capacity, 1)], '#');
    }
    // The overflow message appears only in the case where the copy was cut short.
    EXPECT_EQ(log.Contains("DeviceCommand got 8 more bytes than expected (get -ver\r)"),
              c.capacity == 5);
  }
}

// This link was created but never opened. The first write fails, and its serial-layer code is
// returned straight away instead of retrying. The log count of one shows that none of the three
// tries were used again.
TEST(DeviceCommandTest, ClosedPortFailsAtOnceWithTheSerialCode) {
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  link->tries = 3;
  EXPECT_EQ(DeviceCommand(*link, "get -ver\r", '>', kShortWaitMs, nullptr, nullptr, nullptr),
            kPortClosed);
  EXPECT_EQ(log.Count("DeviceCommand got unexpected response (-21) from TCommWrite"), 1);
}

// The mode picks what reaches consoleTrace: 1 passes answers only, 2 passes commands only, and 3
// passes both, the command first.
TEST(DeviceCommandTest, TraceHookSeesCommandsAndAnswersByMode) {
  struct Case {
    uint8_t mode;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"\rOK\r>"}},
      {2, {"login\r"}},
      {3, {"login\r", "\rOK\r>"}},
  };
  for (const auto& c : cases) {
    ServedConsole console("rx70");
    auto link = OpenLink(console.port(), nullptr);
    std::vector<std::string> seen;
    link->consoleTrace = [&seen](const char* text) { seen.push_back(text); };
    LinkOptions options;
    options.traceMode = c.mode;
    // With its last argument true, LinkConfigure applies the caller's options to the link.
    ASSERT_EQ(LinkConfigure(*link, options, true), 1);
    EXPECT_GT(DeviceCommand(*link, "login\r", '>', kShortWaitMs, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(seen, c.seen) << int{c.mode};
  }
}

// Names of up to 8 characters are accepted. Reserved words are matched case-sensitively, so "ok"
// and "Query" pass. Space, tab, 0x7f and 0xff are bad characters, while other bytes above 0x7f are
// reported as high characters.
TEST(CheckDeviceNameTest, AppliesTheRulesInOrder) {
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"LOGGER07", 1},
      {"LOGGER007", kNameTooLong},
      {"", kNameEmpty},
      {nullptr, kNameEmpty},
      {"OK", kNameReserved},
      {"ok", 1},
      {"query", kNameReserved},
      {"boot", kNameReserved},
      {"Query", 1},
      {"MY LOG", kNameBadChar},
      {"A\tB", kNameBadChar},
      {"A\x7f", kNameBadChar},
      {"A,B", kNameForbiddenChar},
      {"A:B", kNameForbiddenChar},
      {"A\\B", kNameForbiddenChar},
      {"\xe9t\xe9", kNameHighChar},
      {"A\xff", kNameBadChar},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckDeviceName(c.name), c.expected) << (c.name ? c.name : "(null)");
  }
}

TEST(LinkConfigureTest, RefusesOutOfRangeOptionsAndFillsDefaults) {
  auto link = DeviceLinkCreate(nullptr);
  LinkOptions options;
  // With its last argument false, LinkConfigure copies the link's current options into the
  // caller's block, which here means the defaults.
  ASSERT_EQ(LinkConfigure(*link, options, false), 1);
  EXPECT_EQ(options.serialTries, 3u);
  EXPECT_EQ(options.radioTries, 5u);
  EXPECT_EQ(options.traceMode, 0);
  EXPECT_EQ(link->status, 1);

  struct Bad {
    const char* what;
    LinkOptions options;
  };
  LinkOptions radio13;
  radio13.radioTries = 13;
  LinkOptions serial13;
  serial13.serialTries = 13;
  LinkOptions trace4;
  trace4.traceMode = 4;
  LinkOptions wait;
  wait.extraWaitMs = 30001;
  // Each block is refused: 13 tries of either kind, trace mode 4, or an extra wait above 30000 ms.
  const Bad bad[] = {{"radioTries", radio13},
                     {"serialTries", serial13},
                     {"traceMode", trace4},
                     {"extraWaitMs", wait}};
  for (auto b : bad) {
    EXPECT_EQ(LinkConfigure(*link, b.options, true), kLinkInvalidArgument) << b.what;
    LinkOptions now;
    // Reading the options back shows that a refused block changed nothing on the link.
    LinkConfigure(*link, now, false);
    EXPECT_EQ(now.radioTries, 5u) << b.what;
    EXPECT_EQ(now.serialTries, 3u) << b.what;
  }

  // Zero tries mean "use the default", and an extra wait of exactly 30000 ms is still accepted.
  LinkOptions zeros;
  zeros.serialTries = 0;
  zeros.radioTries = 0;
  zeros.extraWaitMs = 30000;
  ASSERT_EQ(LinkConfigure(*link, zeros, true), 1);
  EXPECT_EQ(link->options.radioTries, 5u);
  EXPECT_EQ(link->options.serialTries, 3u);
  EXPECT_EQ(zeros.radioTries, 0u);  // the caller's block is left as given
  EXPECT_EQ(zeros.serialTries, 0u);
  // link->tries is taken from the count for the current link type; with no radio link type set,
  // that is serialTries.
  EXPECT_EQ(link->tries, 3u);  // not connected: the cable count

  // Once the link type is radio, applying options takes link->tries from radioTries instead.
  link->request.linkType = kLinkRadio;
  LinkOptions radio;
  radio.radioTries = 7;
  ASSERT_EQ(LinkConfigure(*link, radio, true), 1);
  EXPECT_EQ(link->tries, 7u);
  link->request.linkType = kLinkNone;
}

// Each attempt sends "\rquery\r". An answer that fails CheckDeviceName causes another attempt, and
// the first valid name ends the loop.
TEST(QueryCommandTest, NameModeStopsAtTheFirstValidName) {
  // The first answer is no valid name (a space), the second is, the third is never asked for.
  Served<ScriptModel> device(Replies({"BAD NAME\r>", "LOGGER7\r>", "OTHER\r>"}));
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get(), 5);
  std::array<char, kDeviceNameSize> name{};
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 1), 1);
  EXPECT_STREQ(name.data(), "LOGGER7");
  EXPECT_EQ(Count(device.Heard(), "\rquery\r"), 2);
  // QueryCommand changes link->tries while it runs and puts the caller's value back before it
  // returns.
  EXPECT_EQ(link->tries, 5u);  // restored
  EXPECT_TRUE(log.Contains("QueryCommand heard from: LOGGER7"));
}

// With two tries, both attempts get "BAD NAME" because the last reply repeats. No valid name
// arrives, so the text that was heard is returned and the result is still success.
TEST(QueryCommandTest, HeardTextCountsWhenNoValidNameCame) {
  Served<ScriptModel> device(Replies({"BAD NAME\r>"}));
  auto link = OpenLink(device.port(), nullptr, 2);
  std::array<char, kDeviceNameSize> name{};
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 1), 1);
  EXPECT_STREQ(name.data(), "BAD NAME");
  EXPECT_EQ(Count(device.Heard(), "\rquery\r"), 2);
}

TEST(QueryCommandTest, NameHeardStaysHeardWhenALaterAttemptIsSilent) {
  // No valid name on the first attempt, then silence: the text heard counts.
  Served<ScriptModel> device(Replies({"BAD NAME\r>", ""}));
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get(), 2);
  std::array<char, kDeviceNameSize> name{};
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 1), 1);
  EXPECT_STREQ(name.data(), "BAD NAME");
  EXPECT_EQ(Count(device.Heard(), "\rquery\r"), 2);
  EXPECT_TRUE(log.Contains("QueryCommand heard from: BAD NAME"));
}

TEST(QueryCommandTest, EchoingRelayIsReportedAsRelay) {
  sim::FaultPlan echo;
  echo.echo = true;
  // A device with no script that only echoes, so all QueryCommand ever hears is its own query.
  Served<ScriptModel> device(sim::ServerOptions{false, echo, {}}, nullptr);
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get(), 5);
  std::array<char, kDeviceNameSize> name{};
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 1), kLinkRelay);
  EXPECT_EQ(Count(device.Heard(), "\rquery\r"), 1);
  EXPECT_TRUE(log.Contains("QueryCommand is hearing \"query\" -- a relay must be active"));
}

// Mode 0 is refused before anything is sent. Next, the progress callback runs before the first
// send with total equal to tries, done 1 and stage kProgressQuery. Returning false cancels the
// query, the device hears nothing, and tries is restored.
TEST(QueryCommandTest, ModeZeroAndCancelStopBeforeSending) {
  Served<ScriptModel> device(Replies({"LOGGER7\r>"}));
  auto link = OpenLink(device.port(), nullptr, 3);
  std::array<char, kDeviceNameSize> name{};
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 0), kLinkMissingArgument);
  link->options.reportProgress = 1;
  int calls = 0;
  link->linkProgress = [&calls](uint32_t total, uint32_t done, int stage) {
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(stage, kProgressQuery);
    ++calls;
    return false;
  };
  EXPECT_EQ(QueryCommand(*link, name.data(), name.size(), 1), kLinkCancelled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(device.Heard(), "");
  EXPECT_EQ(link->tries, 3u);
}

}  // namespace
