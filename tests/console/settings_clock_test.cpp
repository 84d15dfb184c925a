// The instrument clock and the data erase, against scripted answers and simulated loggers.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "console/settings.h"
#include "console_test_support.h"
#include "settings_test_support.h"

namespace {

using consoletest::Count;
using consoletest::OpenLink;
using consoletest::ServedConsole;
using settingstest::Connect;
using settingstest::HeardSince;
using settingstest::ScopedTimeZone;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// 2026-07-15 14:30:00 on the instrument's clock.
int64_t SummerAfternoon() {
  // Only year, month, day, hour and minute are filled; the zeroed struct leaves seconds at zero.
  // timegm reads the fields as UTC, so the host's zone never shifts the result.
  struct tm f {};
  f.tm_year = 2026 - 1900;
  // tm_mon counts from zero, so 6 is the seventh month.
  f.tm_mon = 6;
  f.tm_mday = 15;
  f.tm_hour = 14;
  f.tm_min = 30;
  // Subtracting kTavoEpoch turns Unix seconds into the instrument's own seconds count.
  return static_cast<int64_t>(timegm(&f)) - kTavoEpoch;
}

// Each case pairs one way of reading the clock with the answer that form returns, and all of them
// must give the same count in every host zone. With newFirmware 0 the clock is read by "time".
// With 1 it is read by "get -t" as date and time text, unless kCapTavoSeconds is also set, in
// which case "get -sec" returns a plain count.
TEST(SettingsClockTest, EveryConsoleFormGivesTheSameTavoSeconds) {
  struct Case {
    const char* answer;
    uint8_t newFirmware;
    uint32_t capabilities;
    const char* command;
  };
  const Case cases[] = {
      {"\rDate\\Time: 2026-7-15 14:30:00\r>", 0, kCapClock, "time\r"},
      {"\r2026-7-15 14:30:00\r>", 1, kCapClock, "get -t\r"},
      {"\r837441000\r>", 1, kCapClock | kCapTavoSeconds, "get -sec\r"},
  };
  // The third case answers the raw count, so it agrees with the other two only if this conversion
  // yields exactly that number.
  ASSERT_EQ(SummerAfternoon(), 837441000);
  // The instrument keeps local time: whatever zone the host is in, the count is the same.
  for (const char* zone : {"UTC0", "Europe/Berlin", "America/New_York"}) {
    // ScopedTimeZone puts the previous TZ back when it goes out of scope at the end of each zone's
    // pass.
    ScopedTimeZone tz(zone);
    for (const auto& c : cases) {
      // AnswerEachLine makes the script answer every line it hears with the same text, so the
      // command actually sent is checked separately through Heard().
      Served<ScriptModel> device(tavotest::AnswerEachLine(c.answer));
      CapturedLog log;
      auto link = OpenLink(device.port(), log.get(), 1);
      // The link was only opened, not logged in, so the snapshot fields that steer DeviceTime are
      // set by hand.
      link->snapshot.newFirmware = c.newFirmware;
      link->snapshot.typeCode = kConsoleTypeRx7;
      link->snapshot.capabilities = c.capabilities;
      int64_t value = 0;
      // A return of 1 is success; value receives the count read.
      EXPECT_EQ(DeviceTime(*link, &value, kGetSetting), 1) << zone << " " << c.command;
      EXPECT_EQ(value, SummerAfternoon()) << zone << " " << c.command;
      EXPECT_EQ(device.Heard(), c.command);
      EXPECT_TRUE(log.Contains("DeviceTime found device date/")) << log.Text();
    }
  }
}

// Each case is an answer DeviceTime must reject, and whichever way it fails, the output is
// overwritten with -1.
TEST(SettingsClockTest, UnreadableClockGivesMinusOne) {
  struct Case {
    const char* answer;
    uint32_t capabilities;
    int expected;
  };
  // The last case has a well-formed answer but no clock capability, so it fails with
  // kLinkNoCapability rather than kLinkBadAnswer.
  const Case cases[] = {
      {"\r4294967295\r>", kCapClock | kCapTavoSeconds, kLinkBadAnswer},  // negative as signed
      {"\r2026-7-15 14:30\r>", kCapClock, kLinkBadAnswer},               // five fields
      {"\rno clock here\r>", kCapClock, kLinkBadAnswer},
      {"\r-2147483648-1-1 0:0:0\r>", kCapClock, kLinkBadAnswer},  // no such year
      {"\r2026-7-15 14:30:00\r>", 0, kLinkNoCapability},
  };
  for (const auto& c : cases) {
    Served<ScriptModel> device(tavotest::AnswerEachLine(c.answer));
    auto link = OpenLink(device.port(), nullptr, 1);
    link->snapshot.newFirmware = 1;
    link->snapshot.capabilities = c.capabilities;
    // Starting from a value other than -1 proves that the -1 checked below was written by
    // DeviceTime.
    int64_t value = 12345;
    EXPECT_EQ(DeviceTime(*link, &value, kGetSetting), c.expected) << c.answer;
    EXPECT_EQ(value, -1) << c.answer;
  }
}

// ServedConsole simulates a whole logger, so reading the clock back after the set checks that the
// logger really kept the time.
TEST(SettingsClockTest, SetSendsTheFormTheLoggerKeeps) {
  struct Case {
    const char* device;
    std::vector<std::string> heard;
  };
  // Loggers without the seconds count get the time and then the date as two commands, with the
  // seconds unpadded. "probex" takes the whole count in one "set -sec" command.
  const Case cases[] = {
      {"rx70", {"set -t 14:30:0", "set -d 2026-7-15"}},
      {"rx7old", {"set -t 14:30:0", "set -d 2026-7-15"}},  // answered by the prompt alone
      {"probex", {"set -sec 837441000"}},
  };
  for (const auto& c : cases) {
    ServedConsole console(c.device);
    CapturedLog log;
    auto link = Connect(console.port(), log.get());
    // Lines heard before this point come from logging in, and HeardSince skips them.
    const size_t before = console.Heard().size();
    int64_t value = SummerAfternoon();
    EXPECT_EQ(DeviceTime(*link, &value, kSetSetting), 1) << c.device;
    EXPECT_EQ(HeardSince(console, before), c.heard) << c.device;
    int64_t now = 0;
    EXPECT_EQ(DeviceTime(*link, &now, kGetSetting), 1) << c.device;
    // The logger's clock runs on from the time set.
    EXPECT_GE(now, SummerAfternoon()) << c.device;
    // The hour-wide window allows for the simulated clock running on between the set and the read.
    EXPECT_LT(now, SummerAfternoon() + 3600) << c.device;
  }
}

// A value of zero makes the set use the host's current local time and write the count it sent back
// into value.
TEST(SettingsClockTest, SetWithoutAValueSetsTheHostTime) {
  ServedConsole console("probex");
  auto link = Connect(console.port(), nullptr);
  // Taken before the call, so the count sent must be at or after it.
  const int64_t before = TavoSecondsOf(time(nullptr), LocalUtcOffset());
  int64_t value = 0;
  EXPECT_EQ(DeviceTime(*link, &value, kSetSetting), 1);
  EXPECT_GE(value, before);
  EXPECT_LT(value, before + 3600);
  // The count written back must be exactly the one sent, and it must be sent only once.
  EXPECT_EQ(console.CountHeard("set -sec " + std::to_string(value)), 1);
}

TEST(SettingsClockTest, RefusedTimeOfDayFailsTheSet) {
  struct Case {
    std::vector<std::string> answers;
    uint32_t capabilities;
    int64_t value;
    int expected;
    const char* heard;
  };
  // In the first case the refusal comes on the first reply, and in the second case on the second
  // reply; both commands are heard either way. The last three cases are a negative count, one past
  // the largest 31-bit count, and INT64_MAX on the two-command form.
  const Case cases[] = {
      // The date still goes out, but a clock hours off is no success.
      {{"\rERROR\r>", "\rOK\r>"},
       kCapClock,
       SummerAfternoon(),
       kLinkRefused,
       "set -t 14:30:0\rset -d 2026-7-15\r"},
      {{"\rOK\r>", "\rERROR\r>"},
       kCapClock,
       SummerAfternoon(),
       kLinkRefused,
       "set -t 14:30:0\rset -d 2026-7-15\r"},
      // A count the instrument cannot hold is not sent.
      {{"\rOK\r>"}, kCapClock | kCapTavoSeconds, -5, kLinkInvalidArgument, ""},
      {{"\rOK\r>"}, kCapClock | kCapTavoSeconds, 0x80000000LL, kLinkInvalidArgument, ""},
      {{"\rOK\r>"}, kCapClock, INT64_MAX, kLinkInvalidArgument, ""},
  };
  for (const auto& c : cases) {
    Served<ScriptModel> device(consoletest::Replies(c.answers));
    auto link = OpenLink(device.port(), nullptr, 1);
    link->snapshot.newFirmware = 1;
    link->snapshot.capabilities = c.capabilities;
    int64_t value = c.value;
    EXPECT_EQ(DeviceTime(*link, &value, kSetSetting), c.expected) << c.answers[0] << " " << c.value;
    EXPECT_EQ(device.Heard(), c.heard) << c.answers[0] << " " << c.value;
  }
}

// EraseData checks the logger's identity against the snapshot name first, and sends "yes" only on
// a match.
TEST(SettingsEraseTest, ConfirmsOnlyOnTheLoggerOfTheSnapshot) {
  struct Case {
    const char* device;
    sim::ModelOptions options;
    const char* snapshotName;
    int expected;
    std::vector<std::string> heard;
    const char* logLine;
  };
  // rx7old reads its identity through "show". A broken DataFlash fails after "yes" has been sent.
  // A wrong snapshot name, or an empty identity answer, stops right after the identity request.
  const Case cases[] = {
      {"rx70", {}, "TAVO01", 1, {"get -i", "yes"}, "InitializeDevice erased device data ("},
      {"rx7old", {}, "TAVO01", 1, {"show", "yes"}, "InitializeDevice erased device data ("},
      {"rx70",
       {{"dataflash-broken", "1"}},
       "TAVO01",
       kLinkDataFlashBroken,
       {"get -i", "yes"},
       "EraseData failed due to a broken DataFlash ("},
      {"rx70",
       {},
       "OTHER",
       kLinkIdentity,
       {"get -i"},
       "EraseData: Identity mismatch. Class: OTHER, Device: TAVO01"},
      {"rx70",
       {{"setting-i", ""}},
       "TAVO01",
       kLinkIdentity,
       {"get -i"},
       "EraseData failed checking the identity of device (error -36)"},
  };
  for (const auto& c : cases) {
    ServedConsole console(c.device, c.options);
    CapturedLog log;
    auto link = Connect(console.port(), log.get(), 1);
    // This overwrites the name captured at login so that a mismatch can be forced; EraseData
    // compares the logger's answer against this name.
    CopyText(link->snapshot.name, c.snapshotName);
    const size_t before = console.Heard().size();
    EXPECT_EQ(EraseData(*link), c.expected) << c.device << " " << c.snapshotName;
    EXPECT_EQ(HeardSince(console, before), c.heard) << c.device << " " << c.snapshotName;
    EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
  }
}

}  // namespace
