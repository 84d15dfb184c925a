// Meter settings and record sets: the mask loops, the record reads and writes, names, sorting
// and Base64.
#include "session/meter_info.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "session/session_test_support.h"
#include "session/settings_file.h"

namespace {

using sessiontest::Answer;
using sessiontest::Console;
using sessiontest::Lines;
using sessiontest::OpenSession;
using tavotest::ScriptModel;
using tavotest::Served;

// An independent encoder for the fixtures.
std::string Base64(const std::string& bytes) {
  // Each 3-byte group becomes four alphabet characters. A character that stands for bytes past the
  // end of the input is written as '='.
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The group's first byte goes into bits 16 to 23, so shifts of 18, 12, 6 and 0 take out four
    // 6-bit indexes. "Man" is 0x4D616E, giving 19, 22, 5 and 46, which encode as "TWFu".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Each text is copied into the data field of its own record, and count is set to the number of
// texts.
RecordSet SetOf(const std::vector<std::string>& data) {
  RecordSet set;
  set.records.resize(data.size());
  set.count = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) CopyText(set.records[i].data, data[i].c_str());
  return set;
}

// Characters outside the alphabet decode as zero bits. "T*Fu" gives indexes 19, 0, 5 and 46, which
// are the bytes 0x4C 0x01 0x6E. '=' also leaves zero bits, so "TQ==" gives 'M' and two zeros.
// Bytes above 0x7F count as foreign too.
TEST(DecodeBase64Quad, AlphabetAndForeignCharacters) {
  struct Case {
    const char* quad;
    std::array<uint8_t, 3> bytes;
  };
  const Case cases[] = {
      {"TWFu", {'M', 'a', 'n'}},  {"////", {0xFF, 0xFF, 0xFF}}, {"++++", {0xFB, 0xEF, 0xBE}},
      {"TQ==", {'M', 0, 0}},      {"T*Fu", {0x4C, 0x01, 0x6E}},  // '*' is not in the alphabet: zero
                                                                 // bits
      {"\x80\xff\"-", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 3> out{};
    DecodeBase64Quad(c.quad, out.data());
    EXPECT_EQ(out, c.bytes) << c.quad;
  }
}

// The fourth tab-separated field of the decoded data, for encodings of every length modulo 4.
TEST(ExtractNames, UserRecordNamesFromBase64OfEveryLength) {
  auto s = TPSessionCreate(nullptr);
  // The expected name is cut to nine characters, so "Name123456789" yields "Name12345". The tails
  // check that the name stops at the next tab.
  for (const std::string name : {"N", "Na", "Nam", "Name", "Name12345", "Name123456789"}) {
    for (const std::string tail : {"", "\tx", "\txy", "\txyz"}) {
      const std::string full = Base64("a\tbb\tccc\t" + name + tail);
      // The encoding as written, and without its padding (lengths 2 and 3 modulo 4).
      std::string bare = full;
      while (!bare.empty() && bare.back() == '=') bare.pop_back();
      for (const std::string& data : {full, bare}) {
        RecordSet set = SetOf({data});
        // ExtractNames returns 1 for the whole set, not per record.
        ASSERT_EQ(ExtractNames(*s, set, kRecordUser), 1);
        EXPECT_EQ(set.records[0].name.data(), name.substr(0, 9)) << data;
      }
    }
  }
}

// Each of these records gets an empty name: one too short to decode, one of foreign characters,
// one with only two tabs, and one of all 'A', which decodes to zero bytes. A foreign character
// after valid Base64 still leaves the name readable. The call as a whole returns 1.
TEST(ExtractNames, OddDataNeverReadsPastTheRecord) {
  auto s = TPSessionCreate(nullptr);
  RecordSet set = SetOf({"Q", std::string(100, '!'), Base64("only\ttwo\ttabs"),
                         Base64("a\tb\tc\tN") + "*", std::string(100, 'A')});
  ASSERT_EQ(ExtractNames(*s, set, kRecordUser), 1);
  EXPECT_STREQ(set.records[0].name.data(), "");
  EXPECT_STREQ(set.records[1].name.data(), "");
  EXPECT_STREQ(set.records[2].name.data(), "");
  EXPECT_STREQ(set.records[3].name.data(), "N");
  EXPECT_STREQ(set.records[4].name.data(), "");
}

// An equation name is the text before the first space, with '_' shown as a space and '`' as a
// comma, cut to 20 characters. Kind 3 gives kLinkInvalidArgument, and a set with no records gives
// kLinkMissingArgument.
TEST(ExtractNames, EquationNamesAndBadArguments) {
  auto s = TPSessionCreate(nullptr);
  RecordSet set = SetOf({"My_eqn`2 a*x+b", "ThisNameIsLongerThanTwentyChars", ""});
  ASSERT_EQ(ExtractNames(*s, set, kRecordEquation), 1);
  EXPECT_STREQ(set.records[0].name.data(), "My eqn,2");
  EXPECT_STREQ(set.records[1].name.data(), "ThisNameIsLongerThan");
  EXPECT_STREQ(set.records[2].name.data(), "");
  EXPECT_EQ(ExtractNames(*s, set, 3), kLinkInvalidArgument);
  RecordSet empty;
  EXPECT_EQ(ExtractNames(*s, empty, kRecordEquation), kLinkMissingArgument);
}

// Names are compared in upper case, so "a x" and "A x" tie. As the expected order shows, such
// equal names come out in reverse of their input order, as "B x" and "b x" do too. The empty
// record sorts first, and "A x" comes before "ab x" because a space sorts below 'B'.
TEST(AlphabetizeRecords, UpperCaseOrderAndEqualNamesTradePlaces) {
  auto s = TPSessionCreate(nullptr);
  RecordSet set = SetOf({"b x", "A x", "a x", "", "ab x", "B x"});
  ASSERT_EQ(AlphabetizeRecords(*s, set, kRecordEquation), 1);
  std::vector<std::string> order;
  for (const auto& r : set.records) order.push_back(r.data.data());
  EXPECT_EQ(order, (std::vector<std::string>{"", "a x", "A x", "ab x", "B x", "b x"}));
}

// A device holding `count` records of `word` (records past `failFrom` refuse), whose count
// answer is `countAnswer` (empty: silence).
Served<> RecordDevice(const std::string& word, int count, const std::string& countAnswer,
                      int failFrom = 1000) {
  // "get -word N" answers "recN data" only when N is below both count and failFrom. Every other
  // request gets ERROR.
  return Served<>(Console([=](const std::string& line) -> std::string {
    if (line == "get -" + word) return countAnswer.empty() ? "" : Answer(countAnswer);
    if (line.rfind("get -" + word + " ", 0) == 0) {
      // The index starts after "get -", the word and a space, which is 6 characters plus the
      // word's length.
      const int index = std::stoi(line.substr(word.size() + 6));
      if (index >= count || index >= failFrom) return Answer("ERROR");
      return Answer("rec" + std::to_string(index) + " data");
    }
    return Answer("ERROR");
  }));
}

// A reported count above 100 keeps the first 100 records and returns kLinkPartial. A count higher
// than the records actually read also returns kLinkPartial and keeps what was read. A count of
// zero returns 0 with an empty set. In every case the "stale" record is replaced.
TEST(GetRecords_Serial, CountsFromNoneToBeyondTheFile) {
  struct Case {
    int held;
    std::string countAnswer;
    int expected;
    int kept;
  };
  const Case cases[] = {
      {0, "0", 0, 0},
      {1, "1", 1, 1},
      {99, "99", 1, 99},
      {100, "100", 1, 100},
      {150, "150", kLinkPartial, 100},  // the file keeps 00..99: more is a partial save
      {3, "4", kLinkPartial, 3},        // fewer read than reported
  };
  for (const auto& c : cases) {
    auto device = RecordDevice("eqn", c.held, c.countAnswer);
    auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
    RecordSet set = SetOf({"stale"});
    EXPECT_EQ(GetRecords_Serial(*s, set, kRecordEquation), c.expected) << c.countAnswer;
    EXPECT_EQ(set.count, c.kept) << c.countAnswer;
    EXPECT_EQ(set.records.size(), static_cast<size_t>(c.kept));
    if (c.kept > 0) {
      EXPECT_STREQ(set.records.back().data.data(),
                   ("rec" + std::to_string(c.kept - 1) + " data").c_str());
    }
  }
}

// With no answer to the count request, records are asked for in order until one fails, so all
// seven are read. Record kind 0 gives kLinkInvalidArgument.
TEST(GetRecords_Serial, UnansweredCountTriesUntilTheFirstFailure) {
  auto device = RecordDevice("user", 7, "");
  auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
  RecordSet set;
  EXPECT_EQ(GetRecords_Serial(*s, set, kRecordUser), 1);
  EXPECT_EQ(set.count, 7);
  EXPECT_EQ(GetRecords_Serial(*s, set, 0), kLinkInvalidArgument);
}

// Records are sent in upper-case name order, each under its new position. Any answer other than
// "OK" makes the result kLinkPartial, and an empty set returns 0.
TEST(SetRecords_Serial, SendsInNameOrderAndReportsRefusals) {
  Served<> device(Console([](const std::string& line) {
    return Answer(line.find("Bad") != std::string::npos ? "Full" : "OK");
  }));
  auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
  RecordSet set = SetOf({"b 1", "A 2", "a 3"});
  EXPECT_EQ(SetRecords_Serial(*s, set, kRecordEquation), 1);
  EXPECT_EQ(Lines(device.Heard()),
            (std::vector<std::string>{"set -eqn 0 a 3", "set -eqn 1 A 2", "set -eqn 2 b 1"}));
  RecordSet bad = SetOf({"Bad 1", "Good 2"});
  EXPECT_EQ(SetRecords_Serial(*s, bad, kRecordEquation), kLinkPartial);
  RecordSet none;
  EXPECT_EQ(SetRecords_Serial(*s, none, kRecordUser), 0);
}

// A meter console keeping values by setting word; "get -cal N" from a list.
Served<> MeterDevice(std::map<std::string, std::string> values, std::vector<std::string> cal = {},
                     std::string setAnswer = "OK") {
  // The values are captured mutable so that a set changes what a later get returns. "refuse-sn"
  // refuses only the serial number and answers "OK" to everything else.
  return Served<>(Console([values, cal, setAnswer](const std::string& line) mutable {
    if (line.rfind("get -cal ", 0) == 0) {
      const size_t i = std::stoul(line.substr(9));
      return Answer(i < cal.size() ? cal[i] : "ERROR");
    }
    if (line.rfind("get ", 0) == 0) {
      auto it = values.find(line.substr(4));
      return Answer(it != values.end() ? it->second : "ERROR");
    }
    if (line.rfind("set ", 0) == 0) {
      const size_t space = line.find(' ', 4);
      if (line.compare(4, 3, "-sn") == 0 && setAnswer == "refuse-sn") return Answer("ERROR");
      // A set line with nothing after the word stores an empty value.
      values[line.substr(4, space - 4)] = space == std::string::npos ? "" : line.substr(space + 1);
      return Answer(setAnswer == "refuse-sn" ? "OK" : setAnswer);
    }
    return Answer("ERROR");
  }));
}

// The serial number is requested first and the contrast second. Calibration entries past the
// device's list stay empty. infoMask ends up with each bit that was read, and infoType with the
// session's kind. An empty mask returns 0.
TEST(GetInstInfo, ReadsInItsOrderAndMarksWhatWasRead) {
  auto device = MeterDevice({{"-i", "PROBE1"}, {"-sn", "PX-1"}, {"-contr", "12"}, {"-int", "60"}},
                            {"c0", "c1", "c2"});
  auto s = OpenSession(device.port(), nullptr, kTypeProbex, 205, 1);
  EXPECT_EQ(GetInstInfo(*s, kInfoName | kInfoSn | kInfoContr | kInfoCalList | kInfoInterval), 1);
  const auto lines = Lines(device.Heard());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "get -sn");
  EXPECT_EQ(lines[1], "get -contr");
  EXPECT_STREQ(s->meter.name.data(), "PROBE1");
  EXPECT_EQ(s->meter.contr, 12);
  EXPECT_EQ(s->meter.interval, 60u);
  EXPECT_STREQ(s->meter.cal[2].data(), "c2");
  EXPECT_STREQ(s->meter.cal[3].data(), "");
  EXPECT_EQ(s->meter.infoMask, kInfoName | kInfoSn | kInfoContr | kInfoCalList | kInfoInterval);
  EXPECT_EQ(s->meter.infoType, kTypeProbex);
  EXPECT_EQ(GetInstInfo(*s, 0), 0);
}

// Whichever request fails, the first or the second, the result is kLinkPartial and only the
// failing bit is cleared from infoMask.
TEST(GetInstInfo, AFailedSettingIsPartialWhereverItComes) {
  for (uint32_t missing : {kInfoSn, kInfoName}) {
    std::map<std::string, std::string> values{{"-i", "GCD1"}, {"-sn", "G-9"}};
    values.erase(missing == kInfoSn ? "-sn" : "-i");
    auto device = MeterDevice(values);
    auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
    EXPECT_EQ(GetInstInfo(*s, kInfoName | kInfoSn), kLinkPartial) << missing;
    EXPECT_EQ(s->meter.infoMask, (kInfoName | kInfoSn) & ~missing);
  }
}

// The serial number goes out before the name. Only an exact "OK" counts as success, so "Saved?" or
// a refused serial number gives kLinkPartial. The name is still sent after the serial number is
// refused.
TEST(SetInstInfo, SerialNumberFirstAndOnlyOkCounts) {
  struct Case {
    std::string setAnswer;
    int expected;
  };
  const Case cases[] = {{"OK", 1}, {"Saved?", kLinkPartial}, {"refuse-sn", kLinkPartial}};
  for (const auto& c : cases) {
    auto device = MeterDevice({}, {}, c.setAnswer);
    auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
    CopyText(s->meter.name, "GCD1");
    CopyText(s->meter.sn, "G-9");
    s->meter.interval = 60;
    EXPECT_EQ(SetInstInfo(*s, kInfoName | kInfoSn | kInfoInterval | kInfoFromFile), c.expected)
        << c.setAnswer;
    // The interval is read, never written back.
    EXPECT_EQ(Lines(device.Heard()), (std::vector<std::string>{"set -sn G-9", "set -i GCD1"}))
        << c.setAnswer;
  }
}

// A held value containing a line end is never sent and counts as a failure, so the result is
// kLinkPartial.
TEST(SetInstInfo, HeldTextWithALineEndIsNeverSent) {
  auto device = MeterDevice({});
  auto s = OpenSession(device.port(), nullptr, kTypeGCD, 205, 1);
  CopyText(s->meter.name, "A\nB");
  EXPECT_EQ(SetInstInfo(*s, kInfoName), kLinkPartial);
  EXPECT_EQ(device.Heard(), "");
}

}  // namespace
