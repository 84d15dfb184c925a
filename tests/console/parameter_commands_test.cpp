// The parameter commands against simulated loggers and scripted answers: the lines a set
// sends (and the values never sent), how a get reads its answer, the trait, the ADC tables and
// the logger's radio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "console/settings.h"
#include "console_test_support.h"
#include "settings_test_support.h"

namespace {

using consoletest::Count;
using consoletest::OpenLink;
using consoletest::Replies;
using consoletest::ServedConsole;
using settingstest::Connect;
using settingstest::EverythingRx70;
using settingstest::HeardSince;
using settingstest::ScopedTimeZone;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// Each case runs one set against the same simulated Rx70 console and checks both the return code
// and the lines the console heard during that call. A case whose line is null passes only if the
// command refused before anything was written, so a rejected value never reaches the logger.
TEST(ParameterSetTest, SendsBoundedLinesAndRefusesUnsafeValues) {
  struct Case {
    const char* what;
    std::function<int(DeviceLink&)> set;
    int expected;
    const char* line;  // what the logger hears; null: nothing may be sent
  };
  const Case cases[] = {
      {"latitude 0 clears the position",
       [](DeviceLink& l) {
         double v = 0.0;
         // A latitude of exactly zero goes out with an empty value ("set -lat "), yet the log
         // still reports it as +0.00000.
         return LatitudeCommand(l, &v, kSetSetting);
       },
       1, "set -lat "},
      {"longitude",
       [](DeviceLink& l) {
         double v = -117.1817;
         // The longitude is written with five decimals, so -117.1817 becomes -117.18170.
         return LongitudeCommand(l, &v, kSetSetting);
       },
       1, "set -long -117.18170"},
      {"site cut to 25 characters",
       [](DeviceLink& l) {
         std::array<char, kSiteSize> v{};
         // The expected line holds the first 25 characters, trailing space included: "A site name
         // far too long " is 25 characters, and nothing trims the space before sending.
         CopyText(v, "A site name far too long for it");
         return SiteCommand(l, &v, kSetSetting);
       },
       1, "set -site A site name far too long "},
      {"ports",
       [](DeviceLink& l) {
         std::array<uint8_t, 5> v = {1, 0, 255, 4, 5};
         // Each byte is sent in order, separated by spaces, and 255 passes through unchanged.
         return PortsCommand(l, &v, kSetSetting);
       },
       1, "set -ports 1 0 255 4 5"},
      {"trait 0x4009 as 246",
       [](DeviceLink& l) {
         uint32_t v = 0x4009;
         // The set sends the low part inverted, 255 - 9 = 246, while the log shows the whole value
         // 0x4009 as 16393.
         return TraitCommand(l, &v, kSetSetting);
       },
       1, "set -trait 246"},
      {"ADC table with its check value",
       [](DeviceLink& l) {
         std::array<uint8_t, 5> s = {100, 101, 102, 103, 104};
         std::array<uint8_t, 5> o = {20, 21, 22, 23, 24};
         // Slopes and offsets alternate in the line, and the last number is the check value. 108
         // matches the sum of all ten factors modulo 256: 510 + 110 = 620, and 620 - 512 = 108.
         // Index 1 is sent as -adc30.
         return ADCcalCommand(l, 1, &s, &o, kSetSetting);
       },
       1, "set -adc30 100 20 101 21 102 22 103 23 104 24 108"},
      {"authkey of 32 digits",
       [](DeviceLink& l) {
         std::array<char, kAuthKeySize> v{};
         // Exactly 32 hexadecimal digits are accepted and sent as they stand, with lowercase
         // letters allowed.
         CopyText(v, "00112233445566778899aabbccddeeff");
         return AuthKeyCommand(l, &v, kSetSetting);
       },
       1, "set -authkey 00112233445566778899aabbccddeeff"},
      {"authkey of 31 digits",
       [](DeviceLink& l) {
         std::array<char, kAuthKeySize> v{};
         CopyText(v, "00112233445566778899aabbccddeef");
         // With one digit short, the key is refused before anything is sent.
         return AuthKeyCommand(l, &v, kSetSetting);
       },
       kLinkInvalidArgument, nullptr},
      {"authkey with a letter past F",
       [](DeviceLink& l) {
         std::array<char, kAuthKeySize> v{};
         CopyText(v, "00112233445566778899aabbccddeeGf");
         // A single character outside 0-9 and a-f is enough to refuse the whole key.
         return AuthKeyCommand(l, &v, kSetSetting);
       },
       kLinkInvalidArgument, nullptr},
      {"a line break inside a text",
       [](DeviceLink& l) {
         std::array<char, kSiteSize> v{};
         // A carriage return would end the line early and let the rest be heard as a separate
         // command, so the whole set is refused.
         CopyText(v, "North\rset -i EVIL");
         return SiteCommand(l, &v, kSetSetting);
       },
       kLinkInvalidArgument, nullptr},
      {"a line feed inside a host name",
       [](DeviceLink& l) {
         std::array<char, kHostSize> v{};
         // A line feed is refused the same way as a carriage return, here in the host setting.
         CopyText(v, "example.net\nlogout");
         return HostCommand(l, &v, kSetSetting);
       },
       kLinkInvalidArgument, nullptr},
      {"an illegal device name",
       [](DeviceLink& l) {
         std::array<char, kDeviceNameSize> v{};
         CopyText(v, "OK");
         // "OK" is refused by name with its own code, kNameReserved, and the log shows it as error
         // -52.
         return NameCommand(l, &v, kSetSetting);
       },
       kNameReserved, nullptr},
      {"a device name filling its whole array",
       [](DeviceLink& l) {
         std::array<char, kDeviceNameSize> v;
         // The command must notice the missing terminator and report kNameTooLong instead of
         // reading past the array.
         v.fill('A');  // no terminator
         return NameCommand(l, &v, kSetSetting);
       },
       kNameTooLong, nullptr},
      {"a negative measurement interval",
       [](DeviceLink& l) {
         int32_t v = -5;
         // A negative interval is refused before sending.
         return WakeCommand(l, &v, kSetSetting);
       },
       kLinkInvalidArgument, nullptr},
  };
  // A single console serves all cases, so each case's lines are told apart by the count heard
  // before the call.
  ServedConsole console("rx70", {{"modem", "1"}});
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  // The trait is set by hand, so the commands see a logger with radio and modem without asking it
  // for them.
  link->snapshot.trait = kTraitKnown | kTraitRadio | kTraitModem;
  for (const auto& c : cases) {
    const size_t before = console.Heard().size();
    EXPECT_EQ(c.set(*link), c.expected) << c.what;
    const auto heard = HeardSince(console, before);
    if (c.line == nullptr) {
      // On failure, the first line that leaked out is printed so the offending text is visible.
      EXPECT_TRUE(heard.empty()) << c.what << ": " << (heard.empty() ? "" : heard[0]);
    } else {
      // ASSERT stops this case before heard[0] is read when the count is wrong.
      ASSERT_EQ(heard.size(), 1u) << c.what;
      EXPECT_EQ(heard[0], c.line) << c.what;
    }
  }
  // The log lines confirm that a set reports the value it applied, and that a refused authkey is
  // logged as a failure with its code.
  EXPECT_TRUE(log.Contains("LatitudeCommand set latitude to +0.00000 ("));
  EXPECT_TRUE(log.Contains("TraitCommand set trait to 16393 ("));
  EXPECT_TRUE(log.Contains("NameCommand: \"OK\" is an illegal device name (error -52)"));
  EXPECT_TRUE(log.Contains("AuthKeyCommand failed with error -11 ("));
}

// The scripted answer repeats the host name before "OK". The whole confirmation must be read for
// the set to return 1 and the name to be logged.
TEST(ParameterSetTest, ModemSettingReadsItsWholeConfirmation) {
  // The modem settings' answers may repeat the value before "OK"; their buffers are larger.
  Served<ScriptModel> device(Replies({"\rremote host collector.example.org stored OK\r>"}));
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get(), 1);
  // The full Rx70 snapshot lets the capability checks pass without a version exchange.
  link->snapshot = EverythingRx70();
  std::array<char, kHostSize> host{};
  CopyText(host, "collector.example.org");
  EXPECT_EQ(HostCommand(*link, &host, kSetSetting), 1);
  EXPECT_TRUE(log.Contains("HostCommand set remote host name to \"collector.example.org\" ("));
}

TEST(ParameterSetTest, TimeZoneOfTheHostIsItsOffsetInQuarterHours) {
  // A host at UTC+1 in summer runs two hours ahead of UTC. A zone fixed at +2 all year (no
  // summer-time rule) makes that hold whatever the date the test runs on.
  ScopedTimeZone zone("<+02>-2");
  ServedConsole console("zk3");
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  // The -2 passed in is replaced by the host's own offset in quarter hours: 2 hours × 4 = 8. That
  // value is both written back and sent.
  int32_t tz = -2;
  EXPECT_EQ(TimeZoneCommand(*link, &tz, kSetSetting), 1);
  EXPECT_EQ(tz, 8);
  EXPECT_EQ(console.CountHeard("set -tz 8"), 1);
  EXPECT_TRUE(log.Contains("TimeZoneCommand set time zone to 8 ("));
  // A null value pointer is rejected with kLinkMissingArgument instead of being dereferenced.
  EXPECT_EQ(TimeZoneCommand(*link, nullptr, kSetSetting), kLinkMissingArgument);
}

// A get of a text member, rendered as the text read ("(none)" when the field was left alone).
template <size_t N>
std::function<int(DeviceLink&, std::string&)> TextGet(int (*command)(DeviceLink&,
                                                                     std::array<char, N>*, int)) {
  return [command](DeviceLink& l, std::string& out) {
    std::array<char, N> v{};
    // The "(none)" prefill shows whether a get left the buffer untouched, for example on an empty
    // answer.
    CopyText(v, "(none)");
    int rc = command(l, &v, kGetSetting);
    out = v.data();
    return rc;
  };
}

std::function<int(DeviceLink&, std::string&)> NumberGet(int (*command)(DeviceLink&, int32_t*,
                                                                       int)) {
  return [command](DeviceLink& l, std::string& out) {
    // -99 marks a value the get did not write.
    int32_t v = -99;
    int rc = command(l, &v, kGetSetting);
    out = std::to_string(v);
    return rc;
  };
}

std::function<int(DeviceLink&, std::string&)> FiveGet(int (*command)(DeviceLink&,
                                                                     std::array<uint8_t, 5>*,
                                                                     int)) {
  return [command](DeviceLink& l, std::string& out) {
    // The 9s mark an array the get left alone. Each value is followed by a space, hence the
    // trailing space in the expected strings.
    std::array<uint8_t, 5> v = {9, 9, 9, 9, 9};
    int rc = command(l, &v, kGetSetting);
    for (uint8_t b : v) out += std::to_string(b) + " ";
    return rc;
  };
}

// Each case uses a fresh scripted device that answers every line with the case's text. It checks
// the code, the value left in the caller's buffer and, optionally, one log line.
TEST(ParameterGetTest, ReadsEachAnswerShape) {
  struct Case {
    const char* answer;
    std::function<int(DeviceLink&, std::string&)> get;
    int expected;
    std::string value;
    const char* logLine;  // null: no check
  };
  // Latitude starts at 1.5, so a failed read is visible as that value left in place.
  auto latitude = [](DeviceLink& l, std::string& out) {
    double v = 1.5;
    int rc = LatitudeCommand(l, &v, kGetSetting);
    out = std::to_string(v);
    return rc;
  };
  auto site = TextGet(SiteCommand);
  auto name = TextGet(NameCommand);
  auto build = TextGet(TavoBuildCommand);
  // The cases cover the following: leading spaces are trimmed; thirty digits are cut to 25; an
  // empty answer keeps "(none)"; a name keeps only its first word; "none" counts as empty and
  // leaves the number unchanged; "xyz" is a bad answer; port values of 300 and -1 are both clamped
  // to 255; and three of five depths fail without touching any element.
  const Case cases[] = {
      {"\r  North Field\r>", site, 1, "North Field", "SiteCommand found site name \"North Field\""},
      {"\r123456789012345678901234567890\r>", site, 1, "1234567890123456789012345", nullptr},
      {"\r>", site, kLinkEmptyAnswer, "(none)", "SiteCommand failed with error -31"},
      {"\rLOGGER7 extra\r>", name, 1, "LOGGER7", "NameCommand found device named \"LOGGER7\""},
      {"\r\r>", name, kLinkEmptyName, "(none)", nullptr},
      {"\rB2041\r>", build, 1, "B2041", "TavoBuildCommand found TavoBuild info \"B2041\""},
      {"\r+46.72910\r>", latitude, 1, std::to_string(46.7291), nullptr},
      {"\rnone\r>", latitude, kLinkEmptyAnswer, std::to_string(1.5),
       "LatitudeCommand could not find device latitude"},
      {"\r 45\r>", NumberGet(WakeCommand), 1, "45",
       "WakeCommand found device measurement interval 45"},
      {"\rxyz\r>", NumberGet(WakeCommand), kLinkBadAnswer, "-99",
       "WakeCommand could not find device measurement interval"},
      {"\rnone\r>", NumberGet(IPPortCommand), kLinkEmptyAnswer, "-99",
       "IPPortCommand could not find device ipport"},
      {"\r1 2 300 4 -1\r>", FiveGet(PortsCommand), 1, "1 2 255 4 255 ",
       "PortsCommand: ports are 1 2 255 4 255"},
      {"\r1 2 3\r>", FiveGet(DepthCommand), kLinkBadAnswer, "9 9 9 9 9 ",
       "DepthCommand only found 3 of 5 port depths"},
  };
  for (const auto& c : cases) {
    // A new device per case keeps one case's script from answering another's command.
    Served<ScriptModel> device(tavotest::AnswerEachLine(c.answer));
    CapturedLog log;
    auto link = OpenLink(device.port(), log.get(), 1);
    // The full snapshot lets every capability check pass, so only the answer decides the result.
    link->snapshot = EverythingRx70();
    std::string value;
    EXPECT_EQ(c.get(*link, value), c.expected) << c.answer;
    EXPECT_EQ(value, c.value) << c.answer;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.Contains(c.logLine)) << c.answer << "\n" << log.Text();
    }
  }
}

// Both directions are checked because a set also waits for its confirmation. The log must state
// the elapsed milliseconds, at least the parameter timeout.
TEST(ParameterGetTest, FailureLineShowsTheTimeTheExchangeTook) {
  // A silent device makes each command wait out its whole answer time.
  for (int direction : {kGetSetting, kSetSetting}) {
    Served<ScriptModel> device(Replies({""}));
    CapturedLog log;
    auto link = OpenLink(device.port(), log.get(), 1);
    link->snapshot = EverythingRx70();
    std::array<char, kSiteSize> site{};
    CopyText(site, "North");
    EXPECT_EQ(SiteCommand(*link, &site, direction), kLinkNoAnswer);
    const std::string text = log.Text();
    const std::string head = "SiteCommand failed with error -21 (";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // strtol reads the digits right after the opening parenthesis, which is where the elapsed time
    // is printed.
    const long ms = std::strtol(text.c_str() + at + head.size(), nullptr, 10);
    EXPECT_GE(ms, static_cast<long>(kParameterTimeoutMs)) << text;
  }
}

TEST(ParameterGetTest, SerialNumberIsAskedAgainUntilItHoldsAText) {
  // Two empty answers come before the one holding text.
  Served<ScriptModel> device(Replies({"\r\r>", "\r\r>", "\rSN-0042\r>"}));
  auto link = OpenLink(device.port(), nullptr, 3);
  link->snapshot = EverythingRx70();
  std::array<char, kSnSize> sn{};
  EXPECT_EQ(SNCommand(*link, &sn, kGetSetting), 1);
  EXPECT_STREQ(sn.data(), "SN-0042");
  // Each empty answer costs one more "get -sn", so three are heard in all.
  EXPECT_EQ(Count(device.Heard(), "get -sn\r"), 3);
}

// With the teakey option, the console answers the authkey under the former name. The key is read
// from that answer, and the log notes the fallback without recording a failure.
TEST(ParameterGetTest, AuthKeyFallsBackToItsFormerName) {
  ServedConsole console("rx70", {{"modem", "1"}, {"teakey", "1"}});
  CapturedLog log;
  auto link = Connect(console.port(), log.get(), 1);
  // Known plus modem, without radio, is enough for the authkey get.
  link->snapshot.trait = kTraitKnown | kTraitModem;
  std::array<char, kAuthKeySize> key{};
  EXPECT_EQ(AuthKeyCommand(*link, &key, kGetSetting), 1);
  EXPECT_STREQ(key.data(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_TRUE(log.Contains("AuthKeyCommand found authkey (as teakey) \""));
  EXPECT_FALSE(log.Contains("AuthKeyCommand failed"));
}

// Each command must decide from the trait and the console's capabilities alone. None of them may
// reach the logger, whether it is a get or a set.
TEST(ParameterCapabilityTest, MissingCapabilitySendsNothing) {
  ServedConsole console("rx7");  // no site group, ports, ADC, position, modem
  auto link = Connect(console.port(), nullptr);
  link->snapshot.trait = kTraitKnown | kTraitRadio;
  const size_t before = console.Heard().size();

  std::array<char, kSiteSize> site{};
  EXPECT_EQ(SiteCommand(*link, &site, kGetSetting), kLinkNoCapability);
  std::array<uint8_t, 5> ports = {7, 7, 7, 7, 7};
  EXPECT_EQ(PortsCommand(*link, &ports, kGetSetting), kLinkNoCapability);
  // Ports are zeroed on refusal, while the depths below are left untouched; the two commands
  // handle a missing capability differently.
  EXPECT_EQ(ports, (std::array<uint8_t, 5>{}));  // a port list the logger lacks is all zero
  std::array<uint8_t, 5> depth = {7, 7, 7, 7, 7};
  EXPECT_EQ(DepthCommand(*link, &depth, kGetSetting), kLinkNoCapability);
  EXPECT_EQ(depth, (std::array<uint8_t, 5>{7, 7, 7, 7, 7}));
  std::array<char, kApnSize> apn{};
  // APN is refused on this trait, which has no modem bit.
  EXPECT_EQ(APNCommand(*link, &apn, kSetSetting), kLinkNoCapability);
  uint32_t trait = 0x4001;
  // A trait set is refused with kLinkSettingRefused, not kLinkNoCapability.
  EXPECT_EQ(TraitCommand(*link, &trait, kSetSetting), kLinkSettingRefused);
  EXPECT_TRUE(HeardSince(console, before).empty());
}

// For a zK3, both directions return 1 without a console exchange. A set leaves the caller's value
// as it was, a get writes 16, and each call logs the fixed mode.
TEST(ParameterCapabilityTest, RmodeOfAZk3IsAlwaysSixteen) {
  ServedConsole console("zk3");
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  const size_t before = console.Heard().size();
  int32_t rmode = 3;
  EXPECT_EQ(RmodeCommand(*link, &rmode, kSetSetting), 1);
  EXPECT_EQ(rmode, 3);
  EXPECT_EQ(RmodeCommand(*link, &rmode, kGetSetting), 1);
  EXPECT_EQ(rmode, 16);
  EXPECT_TRUE(HeardSince(console, before).empty());
  EXPECT_EQ(log.Count("RmodeCommand found an zK3 that is always mode 16"), 2);
}

TEST(ParameterOldConsoleTest, PromptAnswersASetAndOldPadcIsUnknown) {
  // The existing comment gives the version; newFirmware 0 is the state the rest of the test relies
  // on.
  ServedConsole console("rx7old");  // version 1.23
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  ASSERT_EQ(link->snapshot.newFirmware, 0);
  // ParseShowCommand accepts a null output and still returns 1 on this console.
  ASSERT_EQ(ParseShowCommand(*link, nullptr), 1);
  int32_t wake = 15;
  // On this console, the prompt alone confirms the set.
  EXPECT_EQ(WakeCommand(*link, &wake, kSetSetting), 1);
  EXPECT_EQ(console.CountHeard("set -w 15"), 1);
  const size_t before = console.Heard().size();
  int32_t padc = 7;
  // PADC cannot be asked of the old console: the get writes -1 and sends nothing.
  EXPECT_EQ(PADCCommand(*link, &padc, kGetSetting), kLinkNoCapability);
  EXPECT_EQ(padc, -1);
  EXPECT_TRUE(HeardSince(console, before).empty());
}

// The trait get either derives the trait from the console kind or asks the logger, with "get
// -rver" where there is no trait command. The answer from "get -trait" is inverted back, 255 - 246
// = 9.
TEST(ParameterTraitTest, GetFollowsKindAndRadio) {
  struct Case {
    const char* device;
    sim::ModelOptions options;
    int expected;
    uint32_t trait;
    const char* asked;  // the one line the logger hears; null: nothing
  };
  const Case cases[] = {
      {"waypost", {}, 1, 0x4001, nullptr},                   // always a radio, never asked
      {"rx7", {}, 1, 0x4001, "get -rver"},                   // no trait command: the radio tells
      {"rx7", {{"no-radio", "1"}}, 0, 0x4000, "get -rver"},  // "No Radio"
      {"rx70", {{"modem", "1"}}, 1, 0x4009, "get -trait"},   // 255 - 246
      {"rx7b", {}, 1, 0x4000, nullptr},                      // no radio fitted
  };
  for (const auto& c : cases) {
    ServedConsole console(c.device, c.options);
    CapturedLog log;
    auto link = Connect(console.port(), log.get(), 1);
    const size_t before = console.Heard().size();
    uint32_t trait = 0;
    // The no-radio case returns 0, not an error code, and leaves 0x4000, the known bit without
    // radio.
    EXPECT_EQ(TraitCommand(*link, &trait, kGetSetting), c.expected) << c.device;
    EXPECT_EQ(trait, c.trait) << c.device;
    const auto heard = HeardSince(console, before);
    if (c.asked == nullptr) {
      EXPECT_TRUE(heard.empty()) << c.device;
    } else {
      ASSERT_EQ(heard.size(), 1u) << c.device;
      EXPECT_EQ(heard[0], c.asked) << c.device;
    }
  }
}

// One snapshot is reused, changing only trait and type code per case.
TEST(ParameterTraitTest, TraitTestsReadTheKnownBit) {
  SettingsSnapshot s;
  struct Case {
    uint32_t trait;
    uint8_t typeCode;
    int radio;
    int modem;
  };
  const Case cases[] = {
      {0x0009, kConsoleTypeRx70, -1, -1},
      {0x4009, kConsoleTypeRx70, 1, 1},
      {0x4009, kConsoleTypeZk3, 1, 0},  // only an Rx70 carries the modem
      {0x4000, kConsoleTypeRx70, 0, 0},
  };
  for (const auto& c : cases) {
    s.trait = c.trait;
    s.typeCode = c.typeCode;
    EXPECT_EQ(HasRadioTrait(s), c.radio) << std::hex << c.trait;
    EXPECT_EQ(HasModemTrait(s), c.modem) << std::hex << c.trait;
  }
}

// Each case reads table 1 from a scripted answer. Values out of range are clamped and kept even
// when the table is judged not valid; a short answer leaves both arrays untouched.
TEST(ParameterAdcTest, GetChecksEveryFactorAndTheCheckValue) {
  struct Case {
    const char* answer;
    bool shortForm;
    int expected;
    std::array<uint8_t, 5> slopes;
    std::array<uint8_t, 5> offsets;
    const char* logLine;
  };
  // The cases cover these answers: a zero offset makes the table invalid; slope 300 is stored as
  // 255, and its check value 52 matches the sum, so only the range fails; a check value one off
  // (109) is invalid; and ten of eleven numbers is a bad answer. In the short form, one pair and
  // the check value 120 = 100 + 20 fill element 0 only.
  const Case cases[] = {
      {"\r100 20 101 21 102 22 103 23 104 24 108\r>",
       false,
       1,
       {100, 101, 102, 103, 104},
       {20, 21, 22, 23, 24},
       "ADCcalCommand found (valid) -adc30 100 20 101 21"},
      {"\r100 0 101 21 102 22 103 23 104 24 88\r>",
       false,
       kLinkNoCapability,
       {100, 101, 102, 103, 104},
       {0, 21, 22, 23, 24},
       "ADCcalCommand found (not valid) -adc30 100 0 101 21"},
      {"\r300 20 101 21 102 22 103 23 104 24 52\r>",
       false,
       kLinkNoCapability,
       {255, 101, 102, 103, 104},
       {20, 21, 22, 23, 24},
       "ADCcalCommand found (not valid)"},
      {"\r100 20 101 21 102 22 103 23 104 24 109\r>",
       false,
       kLinkNoCapability,
       {100, 101, 102, 103, 104},
       {20, 21, 22, 23, 24},
       "ADCcalCommand found (not valid)"},
      {"\r100 20 101 21 102 22 103 23 104 24\r>",
       false,
       kLinkBadAnswer,
       {1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1},
       "ADCcalCommand only found 10 of 11 cal -adc30 factors"},
      {"\r100 20 120\r>",
       true,
       1,
       {100, 1, 1, 1, 1},
       {20, 1, 1, 1, 1},
       "ADCcalCommand found (valid) -adc30 100 20 1 1"},
  };
  for (const auto& c : cases) {
    Served<ScriptModel> device(tavotest::AnswerEachLine(c.answer));
    CapturedLog log;
    auto link = OpenLink(device.port(), log.get(), 1);
    link->snapshot = EverythingRx70();
    // The short-form capability makes the get expect one pair and a check value instead of five
    // pairs.
    if (c.shortForm) link->snapshot.capabilities |= kCapAdcShort;
    std::array<uint8_t, 5> slopes = {1, 1, 1, 1, 1};
    std::array<uint8_t, 5> offsets = {1, 1, 1, 1, 1};
    EXPECT_EQ(ADCcalCommand(*link, 1, &slopes, &offsets, kGetSetting), c.expected) << c.answer;
    EXPECT_EQ(slopes, c.slopes) << c.answer;
    EXPECT_EQ(offsets, c.offsets) << c.answer;
    EXPECT_TRUE(log.Contains(c.logLine)) << c.answer << "\n" << log.Text();
    // Index 3 is rejected as an argument, whatever the device would answer.
    EXPECT_EQ(ADCcalCommand(*link, 3, &slopes, &offsets, kGetSetting), kLinkInvalidArgument);
  }
}

TEST(ParameterRadioTest, ChannelOutOfRangeIsReadAgain) {
  // The first answer, channel 7, is refused and the channel is read again; 3 is kept.
  Served<ScriptModel> device(Replies({"\rOK\r7\r>", "\rOK\r3\r>"}));
  CapturedLog log;
  auto link = OpenLink(device.port(), log.get(), 3);
  link->snapshot = EverythingRx70();
  int32_t rch = -1;
  // The mask selects the radio values to read and, on return, holds the ones found.
  uint32_t mask = kRadioRch;
  EXPECT_EQ(MSRadioCommand(*link, &rch, nullptr, nullptr, kGetSetting, &mask), 1);
  EXPECT_EQ(rch, 3);
  EXPECT_EQ(mask, kRadioRch);
  EXPECT_EQ(Count(device.Heard(), "get -rch\r"), 2);
  EXPECT_TRUE(log.Contains("MSRadioCommand found rch 3 ("));
}

// A zK3 reports its radio through the console. Without one, the mask comes back empty, rver is
// cleared, and the channel is never asked.
TEST(ParameterRadioTest, AnswersWithoutARadio) {
  struct Case {
    sim::ModelOptions options;
    int expected;
    uint32_t found;
  };
  const Case cases[] = {
      {{}, 1, kRadioRch | kRadioRsch | kRadioRver},
      {{{"no-radio", "1"}}, kLinkNoRadio, 0},
      {{{"setting-rver", "0012"}}, kLinkNoRadio, 0},  // an empty radio slot
  };
  for (const auto& c : cases) {
    ServedConsole console("zk3", c.options);
    CapturedLog log;
    auto link = Connect(console.port(), log.get(), 2);
    int32_t rch = -1;
    int32_t rsch = -1;
    std::array<char, kRverSize> rver{};
    uint32_t mask = kRadioRch | kRadioRsch | kRadioRver;
    EXPECT_EQ(MSRadioCommand(*link, &rch, &rsch, &rver, kGetSetting, &mask), c.expected);
    EXPECT_EQ(mask, c.found);
    if (c.expected == 1) {
      EXPECT_EQ(rch, 3);
      EXPECT_EQ(rsch, 0x1A2B);
      EXPECT_STREQ(rver.data(), "1048");
    } else {
      EXPECT_STREQ(rver.data(), "");
      EXPECT_TRUE(log.Contains("MSRadioCommand couldn't find a radio"));
      // Once the logger said it has no radio, the channel and address are not asked.
      EXPECT_EQ(console.CountHeard("get -rch"), 0);
    }
  }
}

// The set programs the channel and address over the cable, sending the address in hexadecimal
// ("BEEF"). Over a radio link, the same set is refused, reports nothing done and sends nothing.
TEST(ParameterRadioTest, SetsChannelAndAddressByCableOnly) {
  ServedConsole console("rx7");  // a first-model logger confirms with "OK\r\rOK"
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  int32_t rch = 5;
  int32_t rsch = 0xBEEF;
  uint32_t mask = kRadioRch | kRadioRsch;
  EXPECT_EQ(MSRadioCommand(*link, &rch, &rsch, nullptr, kSetSetting, &mask), 1);
  EXPECT_EQ(mask, kRadioRch | kRadioRsch);
  EXPECT_EQ(console.CountHeard("set -rsch BEEF"), 1);
  // The simulated console stores the channel as the decimal text "5".
  EXPECT_EQ(console.With([](sim::InstrumentConsole& c) { return c.Setting("rch"); }), "5");

  link->request.linkType = kLinkRadio;
  const size_t before = console.Heard().size();
  mask = kRadioRch;
  EXPECT_EQ(MSRadioCommand(*link, &rch, &rsch, nullptr, kSetSetting, &mask), kLinkSettingRefused);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(HeardSince(console, before).empty());
  // The cable link type is restored after the radio check.
  link->request.linkType = kLinkCable;
}

TEST(ParameterRadioTest, OldConsolePassesTheQuestionsToItsModem) {
  // The simulated console starts with channel 4, so the value read is the console's own.
  ServedConsole console("rx7old", {{"setting-rch", "4"}});
  auto link = Connect(console.port(), nullptr);
  int32_t rch = -1;
  std::array<char, kRverSize> rver{};
  uint32_t mask = kRadioRch | kRadioRver;
  // The old console hands the radio questions to its modem, and "1048" is the simulated radio's
  // version.
  EXPECT_EQ(MSRadioCommand(*link, &rch, nullptr, &rver, kGetSetting, &mask), 1);
  EXPECT_EQ(mask, kRadioRch | kRadioRver);
  EXPECT_EQ(rch, 4);
  EXPECT_STREQ(rver.data(), "1048");
  // The pass-through ended: the console answers again.
  int32_t wake = 20;
  // The set succeeding shows the console answers again after the pass-through.
  EXPECT_EQ(WakeCommand(*link, &wake, kSetSetting), 1);
}

}  // namespace
