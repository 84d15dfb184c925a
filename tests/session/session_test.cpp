// The session's own operations against scripted devices and simulated consoles.
#include "session/session.h"

#include <gtest/gtest.h>

#include <ctime>

#include "console/console_test_support.h"
#include "session/session_test_support.h"

namespace {

using consoletest::Replies;
using consoletest::ServedConsole;
using sessiontest::Answer;
using sessiontest::Lines;
using sessiontest::OpenSession;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// An empty or null port name, or a null info pointer, is refused with kLinkMissingArgument; the
// negative portHandle afterwards shows that none of the three calls opened a port.
TEST(TPConnect, MissingPortOrInfoTouchesNothing) {
  auto s = TPSessionCreate(nullptr);
  InstrumentInfo info;
  EXPECT_EQ(TPConnect(*s, "", kBaudCode9600, 3, &info), kLinkMissingArgument);
  EXPECT_EQ(TPConnect(*s, nullptr, kBaudCode9600, 3, &info), kLinkMissingArgument);
  EXPECT_EQ(TPConnect(*s, "/dev/null", kBaudCode9600, 3, nullptr), kLinkMissingArgument);
  EXPECT_LT(s->link->portHandle, 0);
}

TEST(TPConnect, IdentifiesAMeterAndKeepsItsIdentity) {
  CapturedLog log;
  // The console answers "version" with "2.05". The session keeps it as 205 in both its identity
  // and its snapshot, and the snapshot's version text is the same text handed back through info.
  ServedConsole device("sb7", {{"version", "2.05"}});
  auto s = TPSessionCreate(log.get());
  InstrumentInfo info;
  // TPConnect returns 1 on success; three tries are allowed for each exchange.
  ASSERT_EQ(TPConnect(*s, device.port(), kBaudCode9600, 3, &info), 1);
  EXPECT_EQ(info.type, kTypeSorbel7);
  EXPECT_EQ(s->typeCode, kTypeSorbel7);
  EXPECT_EQ(s->identity.version, 205u);
  EXPECT_EQ(s->snapshot.version, 205);
  EXPECT_STREQ(s->snapshot.versionText.data(), info.versionText.data());
  EXPECT_TRUE(log.Contains("Tavo_protocol: TPConnect successfully connected to device"));
}

TEST(TPConnect, VersionWithoutPointIsNotSupported) {
  // "RX70 205" has no decimal point, so TPConnect answers kSessionNotSupported instead of reading
  // 205 as a version.
  ServedConsole device("rx70", {{"ver-text", "RX70 205"}});
  auto s = TPSessionCreate(nullptr);
  InstrumentInfo info;
  EXPECT_EQ(TPConnect(*s, device.port(), kBaudCode9600, 1, &info), kSessionNotSupported);
}

// The port name is a device path: one longer than 12 characters must reach the port whole.
TEST(TPConnect, LongPortPathIsNotCut) {
  tavotest::TempDir dir;
  const std::string link = dir.File("a-rather-long-serial-port-link-name");
  sim::ServerOptions options;
  options.linkPath = link;
  // The console is served at the long link path from options.linkPath. Its "gcd" model makes the
  // connected kind kTypeGCD, which only a port opened under the whole path can report.
  Served<sim::InstrumentConsole> device(sim::MakeInstrumentConsole("gcd", {}), options);
  auto s = TPSessionCreate(nullptr);
  InstrumentInfo info;
  EXPECT_EQ(TPConnect(*s, link.c_str(), kBaudCode9600, 3, &info), 1);
  EXPECT_EQ(info.type, kTypeGCD);
}

TEST(TPLogin, TypesTheServiceCodeAndSucceedsOnTheThirdAnswer) {
  // The two "?" answers do not end the login. The same line is sent again after each one, and the
  // third answer, which repeats the code, gives 1, so the device hears the line exactly three
  // times.
  Served<> device(Replies({Answer("?"), Answer("?"), Answer("login *6094")}));
  auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
  EXPECT_EQ(TPLogin(*s), 1);
  const std::string heard = device.Heard();
  EXPECT_EQ(consoletest::Count(heard, "login *6094\n\r"), 3);
}

// An answer that never says "OK" or the code is a failed login, not a byte count.
TEST(TPLogin, AnswersWithoutOkAreAFailure) {
  CapturedLog log;
  Served<> device(Replies({Answer("Access denied")}));
  auto s = OpenSession(device.port(), log.get(), kTypeSorbel7, 205, 1);
  // With one try, a single "Access denied" answer is enough to fail.
  EXPECT_EQ(TPLogin(*s), kSessionLoginFailed);
  // The failure is logged with TPConnect's wording, so a search of the log must use that text.
  EXPECT_TRUE(log.Contains("TPConnect couldn't log into the device"));
}

TEST(TPCheckFirmware, JudgesTheSelfTest) {
  struct Case {
    std::string reply;
    int expected;
  };
  // A recognised verdict maps to 1 or kSessionCorruptFirmware, any other text such as "Testing..."
  // maps to kLinkBadAnswer, and silence maps to kLinkNoAnswer.
  const Case cases[] = {
      {Answer("Code Good!"), 1},
      {Answer("Code Corrupt!"), kSessionCorruptFirmware},
      {Answer("Testing..."), kLinkBadAnswer},
      {"", kLinkNoAnswer},  // nothing heard is never good firmware
  };
  for (const auto& c : cases) {
    Served<> device(Replies({c.reply}));
    auto s = OpenSession(device.port(), nullptr, kTypeRx70, 205, 1);
    EXPECT_EQ(TPCheckFirmware(*s, true), c.expected) << c.reply;
    // "post -init" is the first line sent in every case, whatever answer follows.
    EXPECT_EQ(Lines(device.Heard()).at(0), "post -init");
  }
}

TEST(TPCheckBattery, ReadsTheLeadingNumber) {
  struct Case {
    std::string reply;
    int expected;
    int percent;
  };
  // Leading spaces are skipped and the number stops at '%', giving 87. Text without a leading
  // number leaves percent alone. Silence sets percent to -1.
  const Case cases[] = {
      {"  87%\r>", 1, 87},
      {Answer("batt low"), kLinkBadAnswer, 55},  // untouched
      {"", kLinkNoAnswer, -1},
  };
  for (const auto& c : cases) {
    Served<> device(Replies({c.reply}));
    auto s = OpenSession(device.port(), nullptr, kTypeRx70, 205, 1);
    // 55 is a marker: it survives only when TPCheckBattery does not write to percent.
    int percent = 55;
    EXPECT_EQ(TPCheckBattery(*s, &percent), c.expected) << c.reply;
    EXPECT_EQ(percent, c.percent) << c.reply;
  }
}

TEST(TPEraseData, MeterAnswers) {
  struct Case {
    std::string reply;
    int expected;
  };
  // "OK" is success, a "DataFlash FAIL" answer is reported as kLinkDataFlashBroken, and anything
  // else is kLinkBadAnswer; "yes" is always the first line sent.
  const Case cases[] = {
      {Answer("OK"), 1},
      {Answer("DataFlash FAIL"), kLinkDataFlashBroken},
      {Answer("Busy"), kLinkBadAnswer},
  };
  for (const auto& c : cases) {
    Served<> device(Replies({c.reply}));
    auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
    EXPECT_EQ(TPEraseData(*s), c.expected) << c.reply;
    EXPECT_EQ(Lines(device.Heard()).at(0), "yes");
  }
}

TEST(TPEraseData, KindWithoutDataSendsNothing) {
  Served<> device(Replies({Answer("OK")}));
  // kTypeSorbelMini keeps no data, so kLinkNotSupported comes back before anything is written to
  // the port.
  auto s = OpenSession(device.port(), nullptr, kTypeSorbelMini, 205, 1);
  EXPECT_EQ(TPEraseData(*s), kLinkNotSupported);
  EXPECT_EQ(device.Heard(), "");
}

// After an update whose restore sent no name the link does not know the logger's name yet; the
// erase must still find it rather than fail the identity check.
TEST(TPEraseData, LoggerWhoseNameTheLinkDoesNotKnow) {
  ServedConsole device("rx70", {{"name", "FIELD7"}});
  auto s = OpenSession(device.port(), nullptr, kTypeRx70);
  // Only the type code is put in the link's snapshot, so after UpdateCapabilities the name is
  // still empty while the console itself answers "FIELD7".
  s->link->snapshot.typeCode = kConsoleTypeRx70;
  UpdateCapabilities(*s->link);
  ASSERT_EQ(s->link->snapshot.name[0], '\0');
  // The erase still returns 1 and sends "yes" exactly once.
  EXPECT_EQ(TPEraseData(*s), 1);
  EXPECT_EQ(device.CountHeard("yes"), 1);
}

TEST(TPSetTime, MeterGetsLocalSecondsSince2000AndMustSayOk) {
  for (const auto& [reply, expected] : std::vector<std::pair<std::string, int>>{
           {Answer("OK"), 1}, {Answer("Busy"), kLinkBadAnswer}}) {
    Served<> device(Replies({reply}));
    auto s = OpenSession(device.port(), nullptr, kTypeSorbel7);
    // Readings taken before and after the call bracket the value sent, so the check holds even if
    // a second passes during TPSetTime.
    const long before = static_cast<long>(TavoSecondsOf(std::time(nullptr), LocalUtcOffset()));
    // The command is sent for either answer; only "OK" gives 1.
    EXPECT_EQ(TPSetTime(*s), expected) << reply;
    const long after = static_cast<long>(TavoSecondsOf(std::time(nullptr), LocalUtcOffset()));
    const auto lines = Lines(device.Heard());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("set -sec ", 0), 0u) << lines[0];
    // 9 is the length of "set -sec ", so the rest of the line is the seconds value.
    const long sent = std::stol(lines[0].substr(9));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
  }
}

TEST(TPSetTime, KindWithoutClock) {
  Served<> device(Replies({Answer("OK")}));
  // A kind without a clock gets kLinkNotSupported and nothing is sent.
  auto s = OpenSession(device.port(), nullptr, kTypeSorbelMini);
  EXPECT_EQ(TPSetTime(*s), kLinkNotSupported);
  EXPECT_EQ(device.Heard(), "");
}

TEST(GetValueString, CopiesTheFirstLineWithinItsLimit) {
  // The value is the first line after the leading "\r\n", "ABCDEFGHIJ". A limit of 5 copies
  // "ABCDE", and the terminator goes in the sixth byte of value.
  Served<> device(Replies({"\r\nABCDEFGHIJ\r>"}));
  auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
  char value[6];
  EXPECT_EQ(GetValueString(*s, "get -sn", 2000, value, 5), 1);
  EXPECT_STREQ(value, "ABCDE");
  EXPECT_EQ(Lines(device.Heard()).at(0), "get -sn");
}

// A prompt in place of a value must never be kept: a restore would send "set -sn >".
TEST(GetValueString, PromptOnlyAnswerLeavesTheDestinationEmpty) {
  Served<> device(Replies({"\r\n>"}));
  auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
  // "old" is set first to show that the destination is cleared, not merely left alone, when only a
  // prompt comes back.
  char value[16] = "old";
  EXPECT_EQ(GetValueString(*s, "get -sn", 2000, value, 15), kLinkBadAnswer);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(Lines(device.Heard()).size(), 3u);
}

TEST(GetValueLong, ReadsAfterTheFirstLineEnd) {
  struct Case {
    std::string reply;
    int expected;
    long value;
  };
  const Case cases[] = {
      {"\r\n-42\r>", 1, -42},
      {Answer("7"), 1, 7},
      {Answer("none"), kLinkBadAnswer, 99},
  };
  for (const auto& c : cases) {
    Served<> device(Replies({c.reply}));
    auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
    long value = 99;
    EXPECT_EQ(GetValueLong(*s, "get -lang", 2000, &value), c.expected) << c.reply;
    EXPECT_EQ(value, c.value) << c.reply;
  }
}

}  // namespace
