// The SDI-12 operations against a simulated comm device with a digital sensor behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "sdi12_test_support.h"

namespace {

using sditest::Bench;

// kOlderXa and kNewerXa are the second-calibration texts the tests expect SDIGetSensorCalibration
// to store in calibration2 when it puts in a built-in text. The BuiltInXaAnswer table in the parse
// tests has the same numbers behind an "a " field.
const std::string kOlderXa = "1 1.44832 1.91683 2.35961 2.991";
const std::string kNewerXa = "1 1.39619 2.03054 2.54573 2.9907";

// One SDISaveInfo call fills address, identification, version, type letter, serial number and both
// calibrations. The version 350 is the last field of the identification, which the simulated
// sensor builds from sensor-version "3.50".
TEST(SdiSaveInfo, ReadsIdentityTypeSerialNumberAndCalibrations) {
  Bench b({{"sensor", "7QA"},
           {"sensor-version", "3.50"},
           {"sensor-address", "3"},
           {"sensor-sn", "QA12345"},
           {"sensor-cal", "0.91 0.0042 11.5"},
           {"sensor-cal2", "1 1.5 2.1 2.6 2.95"}});
  SDIChannel& ch = *b.channel;
  ASSERT_EQ(SDISaveInfo(ch), 1);
  EXPECT_EQ(ch.address, '3');
  // identification keeps only the value part of the ?I! answer: the leading address '3' and the
  // trailing CR LF shown in the raw log line are gone.
  EXPECT_STREQ(ch.identification.data(), "13TAVRION 7QA   350");
  EXPECT_EQ(ch.version, 350u);
  EXPECT_EQ(ch.typeLetter, 'z');
  EXPECT_STREQ(ch.sn.data(), "QA12345");
  EXPECT_STREQ(ch.calibration.data(), "0.91 0.0042 11.5");
  EXPECT_STREQ(ch.calibration2.data(), "1 1.5 2.1 2.6 2.95");
  EXPECT_TRUE(
      b.log.Contains("TavoSDI12: SDIGetSensorVersion found sensor info: 13TAVRION 7QA   350"));
  EXPECT_TRUE(b.log.Contains("TavoSDI12: SDIGetSensorType found sensor type as \"z\""));
  EXPECT_TRUE(b.log.Contains("TavoSDI12: SDIGetSensorSN found SN \"QA12345\""));
  EXPECT_TRUE(b.log.Contains(
      "TavoSDI12: SDIGetSensorCalibration found calibration Xa \"1 1.5 2.1 2.6 2.95\""));
  // The command goes out with '?' in the address position, not the sensor's address '3'.
  EXPECT_TRUE(b.log.Contains("TavoSDI12: SDISendCommand sent \"?I!\""));
  // The answer's CR LF stays on its log line.
  EXPECT_TRUE(b.log.Contains("TavoSDI12: SDISendCommand recieved \"313TAVRION 7QA   350\\r"));
  // Answers are logged escaped, so no "TavoSDI12: " line may hold a raw CR. A line that is only a
  // quote would mean a raw line break split a quoted answer over two log lines.
  for (const std::string& line : b.log.Lines()) {
    if (line.rfind("TavoSDI12: ", 0) == 0) {
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_NE(line, "\"");
  }
}

// The Heard() entries that start with '|' are the ones sent with the break. "|?X8!" is missed, the
// attention "|||?!" is answered and the sensor sleeps again, and the bare "?X8!" goes unheard.
// After a second attention, "|?X8!" is answered.
TEST(SdiSendCommand, WakeFlagAlternatesAfterAnsweredAttention) {
  // The sensor misses its first command and falls asleep after every answer, so the command
  // sent without the break after the attention is not heard either; the third one, with the
  // break again, is answered.
  Bench b({{"sensor-asleep", "1"}, {"sensor-miss", "1"}});
  std::array<char, 64> answer{};
  size_t length = answer.size();
  const int n = SDISendCommand(*b.channel, "?X8!", answer.data(), &length, nullptr);
  // The result is the answer's byte count: "0z\r\n" is four bytes including CR LF, the same as the
  // returned length.
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(answer.data(), "0z\r\n");
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(b.device.Heard(),
            (std::vector<std::string>{"|?X8!", "|||?!", "?X8!", "|||?!", "|?X8!"}));
}

TEST(SdiSendCommand, SilenceAndEmptyBus) {
  {
    // sensor-ignore X8 makes the sensor hear ?X8! but never answer, so each attempt runs into
    // answerTimeout. 300 ms keeps the ten exchanges short.
    Bench b({{"sensor-ignore", "X8"}});
    b.channel->answerTimeout = 300;
    std::array<char, 16> answer{'x'};
    size_t length = answer.size();
    // On no reply the length becomes 0 and the buffer's first byte is cleared, though it started
    // as 'x'.
    EXPECT_EQ(SDISendCommand(*b.channel, "?X8!", answer.data(), &length, nullptr), kSdiNoReply);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(answer[0], '\0');
    EXPECT_EQ(b.device.Heard().size(), 10u);  // five commands, five attention commands
  }
  {
    // With no sensor even the attention goes unanswered, which gives kSdiNoAttention rather than
    // kSdiNoReply. Null answer and length pointers are accepted.
    Bench b({{"sensor", "none"}});
    b.channel->answerTimeout = 300;
    EXPECT_EQ(SDISendCommand(*b.channel, "?X8!", nullptr, nullptr, nullptr), kSdiNoAttention);
  }
}

// The 8-byte buffer keeps 7 characters plus the terminator, but the result is the full answer
// size. "0 A-VERY-LONG-SERIAL-NUMBER\r\n" is 29 bytes, and 29 - 7 = 22 gives the logged surplus.
TEST(SdiSendCommand, ACutAnswerIsLoggedAndStillCounts) {
  Bench b({{"sensor-sn", "A-VERY-LONG-SERIAL-NUMBER"}});
  std::array<char, 8> answer{};
  size_t length = answer.size();
  EXPECT_GT(SDISendCommand(*b.channel, "?X#!", answer.data(), &length, nullptr), 7);
  EXPECT_STREQ(answer.data(), "0 A-VER");
  EXPECT_EQ(length, 7u);
  EXPECT_TRUE(b.log.Contains("DeviceCommand got 22 more bytes than expected (?X#!)"));
}

// Type 'z' and version 400 are set directly instead of read from the sensor. Each X4 field that is
// exactly -1 is stored as +0, and the change is logged.
TEST(SdiGetSensorCalibration, SevenQaX4MinusOneBecomesPlusZero) {
  Bench b({{"sensor", "7QA"}, {"sensor-cal", "1.5 -1 2.25 -1"}});
  SDIChannel& ch = *b.channel;
  ch.typeLetter = 'z';
  ch.version = 400;
  ASSERT_EQ(SDIGetSensorCalibration(ch), 1);
  EXPECT_STREQ(ch.calibration.data(), "1.5 +0 2.25 +0");
  EXPECT_TRUE(b.log.Contains("SDIGetSensorCalibration updated X4 to remove '-1'"));
}

// Each row runs SDISaveInfo on a fresh bench and checks calibration2. The log word is "set" when a
// built-in text replaced the sensor's answer and "found" when the answer was kept. A sensor-xa of
// "empty" gives an empty Xa answer, and a version of 4.00 then stores nothing.
TEST(SdiGetSensorCalibration, BuiltInXaByLetterAndVersion) {
  const std::string real = "1 1.52 2.04 2.51 2.98";
  struct Case {
    const char* type;
    const char* version;
    const char* xa;    // sensor-xa option
    std::string cal2;  // the sensor's own second calibration
    std::string expected;
    const char* word;
  } cases[] = {
      {"7QA", "3.55", "empty", real, kOlderXa, "set"},
      {"KW4", "3.52", "empty", real, kOlderXa, "set"},
      {"7QB", "3.55", "", real, real, "found"},
      {"7QA", "4.00", "empty", real, "", "found"},
      {"7QA", "3.60", "", "1 1.44832 1.91683 2.35961 2.991", kNewerXa, "set"},
      {"7QA", "3.60", "", real, real, "found"},
      {"K9", "3.00", "", real, "", nullptr},  // no second calibration for this letter
  };
  for (const Case& c : cases) {
    Bench b({{"sensor", c.type},
             {"sensor-version", c.version},
             {"sensor-xa", c.xa},
             {"sensor-cal2", c.cal2}});
    SDIChannel& ch = *b.channel;
    ASSERT_EQ(SDISaveInfo(ch), 1) << c.type << " " << c.version;
    EXPECT_EQ(std::string(ch.calibration2.data()), c.expected) << c.type << " " << c.version;
    // The row with a null word gets no log check: for that letter no Xa line is expected.
    if (c.word != nullptr) {
      EXPECT_TRUE(b.log.Contains(std::string("SDIGetSensorCalibration ") + c.word +
                                 " calibration Xa \"" + c.expected + "\""))
          << c.type << " " << c.version;
    }
  }
}

// sensor-xa "none" leaves the Xa query unanswered. Error -22 is logged, the older built-in text is
// stored anyway, and SDISaveInfo still returns 1.
TEST(SdiGetSensorCalibration, UnansweredXaQueryGetsTheBuiltInText) {
  Bench b({{"sensor", "7QA"}, {"sensor-version", "3.55"}, {"sensor-xa", "none"}});
  b.channel->answerTimeout = 300;
  ASSERT_EQ(SDISaveInfo(*b.channel), 1);
  EXPECT_EQ(std::string(b.channel->calibration2.data()), kOlderXa);
  EXPECT_TRUE(b.log.Contains("SDIGetSensorCalibration recieved error -22 looking for Xa"));
}

// For OPX-R the sensor's own letter 'r' goes into "?X9 r!". Once typeLetter is 'z', the same
// family gives kSdiBadAnswer, and 0, 255 and 300 give kSdiBadValue. The Heard() count shows none
// of those four calls sent a command.
TEST(SdiSetSensorType, OpxFamilyUsesTheSensorsOwnLetter) {
  Bench b({{"sensor", "OPX-R"}});
  SDIChannel& ch = *b.channel;
  ASSERT_EQ(SDIGetSensorType(ch), 1);
  EXPECT_EQ(ch.typeLetter, 'r');
  EXPECT_EQ(SDISetSensorType(ch, kSdiOpxFamily), 1);
  EXPECT_EQ(b.device.Heard().back(), "|?X9 r!");
  EXPECT_TRUE(b.log.Contains("SDISetSensorType successfully set sensor type to \"r\""));

  ch.typeLetter = 'z';
  const size_t heard = b.device.Heard().size();
  EXPECT_EQ(SDISetSensorType(ch, kSdiOpxFamily), kSdiBadAnswer);
  for (uint32_t bad : {0u, 255u, 300u}) EXPECT_EQ(SDISetSensorType(ch, bad), kSdiBadValue);
  EXPECT_EQ(b.device.Heard().size(), heard);
}

// A default bench passes the firmware check, while sensor-post "corrupt" gives kSdiCorrupt and a
// log line.
TEST(SdiCheckBinary, GoodAndCorrupt) {
  {
    Bench b({});
    EXPECT_EQ(SDICheckBinary(*b.channel), 1);
  }
  {
    Bench b({{"sensor-post", "corrupt"}});
    EXPECT_EQ(SDICheckBinary(*b.channel), kSdiCorrupt);
    EXPECT_TRUE(b.log.Contains("SDICheckBinary found corrupt firmware"));
  }
}

// Besides leaving the sensor in its bootloader, a successful call leaves attempts and
// answerTimeout at kSdiAttempts and kSdiAnswerTimeoutMs.
TEST(SdiInvokeTavoBSL, StartsTheBootloaderOrReportsItMissing) {
  {
    Bench b({});
    EXPECT_EQ(SDIInvokeTavoBSL(*b.channel), 1);
    EXPECT_TRUE(b.device.Sensor([](sim::DigitalSensor& s) { return s.InBootloader(); }));
    EXPECT_EQ(b.channel->attempts, kSdiAttempts);
    EXPECT_EQ(b.channel->answerTimeout, kSdiAnswerTimeoutMs);
  }
  {
    Bench b({{"sensor-bsl", "none"}});
    EXPECT_EQ(SDIInvokeTavoBSL(*b.channel), kSdiNoBootloader);
    // Nothing follows the answer: the comm device is still passing SDI-12 commands.
    EXPECT_EQ(b.device.With([](sim::CommDevice& d) { return d.mode(); }),
              sim::CommDevice::Mode::kPassThrough);
    EXPECT_TRUE(b.log.Contains("SDIInvokeTavoBSL: sensor reported a missing TavoBSL"));
  }
}

// ParseSdiVersion needs three characters at the version position; here they are absent, so version
// stays 0.
TEST(SdiFaults, ShortIdentificationIsAnError) {
  // A sensor whose identification ends before the version field.
  Bench b({{"sensor-id", "13TAVRION 7QA"}});
  EXPECT_EQ(SDIGetSensorVersion(*b.channel), kSdiBadAnswer);
  EXPECT_EQ(b.channel->version, 0u);
}

// An unanswered serial-number query fails SDISaveInfo as a whole, even though the other queries
// are answered.
TEST(SdiFaults, SaveFailsWhenTheSerialNumberCannotBeRead) {
  Bench b({{"sensor-ignore", "X#"}});
  b.channel->answerTimeout = 300;
  EXPECT_EQ(SDISaveInfo(*b.channel), kSdiNoReply);
}

// The sensor refuses the serial number, so SDIRestoreInfo returns kSdiRefused. Yet afterwards the
// sensor holds the calibration "1 2 3".
TEST(SdiFaults, RestoreReportsARefusedSerialNumber) {
  Bench b({{"sensor-refuse", "X#"}});
  SDIChannel& ch = *b.channel;
  ch.address = '0';
  std::strcpy(ch.sn.data(), "QA1");
  std::strcpy(ch.calibration.data(), "1 2 3");
  EXPECT_EQ(SDIRestoreInfo(ch), kSdiRefused);
  EXPECT_EQ(b.device.Sensor([](sim::DigitalSensor& s) { return s.Calibration(); }), "1 2 3");
}

// Each text is checked with the SdiTextAllowed and SdiAddressAllowed rules before sending, so
// nothing reaches the sensor. With nullptr, SDISetSensorCalibration takes its texts from the
// channel, and the \x01 in calibration2 alone causes the refusal.
TEST(SdiFaults, TextsThatWouldBreakACommandAreRefusedUnsent) {
  Bench b({});
  SDIChannel& ch = *b.channel;
  std::strcpy(ch.sn.data(), "QA!1");
  EXPECT_EQ(SDISetSensorSN(ch), kSdiBadValue);
  EXPECT_EQ(SDISetSensorCalibration(ch, "1 2\r0A5!"), kSdiBadValue);
  std::strcpy(ch.calibration.data(), "1 2 3");
  std::strcpy(ch.calibration2.data(), "4\x01");
  EXPECT_EQ(SDISetSensorCalibration(ch, nullptr), kSdiBadValue);
  for (char address : {'\0', ' ', '!', '?', '\x7f'}) {
    EXPECT_EQ(SDISetSensorAddress(ch, address), kSdiBadValue) << static_cast<int>(address);
  }
  EXPECT_TRUE(b.device.Heard().empty());
}

TEST(SdiFaults, ConvertCalibrationLeavesBadTextsAlone) {
  // A bare channel with no device is enough: SDIConvertCalibration only rewrites text.
  SDIChannel ch;
  ch.typeLetter = 'u';
  ch.version = 330;
  // The first text has f3 equal to f2, the second has too few numbers. Both are refused and left
  // unchanged.
  for (const char* text : {"1 5 5 0 20 30 0 0 9", "1 2 3"}) {
    std::strcpy(ch.calibration.data(), text);
    EXPECT_EQ(SDIConvertCalibration(ch), kSdiBadAnswer) << text;
    EXPECT_STREQ(ch.calibration.data(), text);
  }
  std::strcpy(ch.calibration.data(), "1.5 100 600 0 20 30 0 0 9");
  EXPECT_EQ(SDIConvertCalibration(ch), 1);
  EXPECT_STREQ(ch.calibration.data(), "1.500 -2.000000e+02 2.000000e+00 0.000000e+00 25.0 9.0");
  // At version 340 the call returns 0, not 1.
  ch.version = 340;
  EXPECT_EQ(SDIConvertCalibration(ch), 0);
}

}  // namespace
