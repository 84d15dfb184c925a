// The pure helpers of the SDI-12 layer, by tables.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "sdi12/sdi12.h"

namespace {

// SdiValuePart skips the first character and at most one space or tab, then stops at the first CR.
// So "0  two" keeps " two", "0 a\rb\r" gives "a", and an empty answer gives "".
TEST(SdiValuePart, SkipsAddressAndOneSpaceAndStopsAtCarriageReturn) {
  struct Case {
    const char* answer;
    const char* value;
  } cases[] = {
      {"0 SN123\r\n", "SN123"},
      {"0SN123\r\n", "SN123"},
      {"0  two\r\n", " two"},
      {"0\r\n", ""},
      {"", ""},
      {"5z\r\n", "z"},
      {"0\tX\r", "X"},
      {"0 a\rb\r", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SdiValuePart(c.answer), c.value) << c.answer;
  }
}

// The version digits sit at zero-based positions 17 to 19. In "013TAVRION 7QA   356SN1" these are
// "356", and text after them is ignored.
TEST(ParseSdiVersion, ReadsCharactersSeventeenToNineteen) {
  struct Case {
    const char* answer;
    bool ok;
    uint32_t version;
  } cases[] = {
      {"013TAVRION 7QA   356SN1\r\n", true, 356},
      {"013TAVRION 7QA   400\r\n", true, 400},
      {"013TAVRION 7QA   35\r\n", false, 0},  // too short: the field is cut
      {"013TAVRION 7QA\r\n", false, 0},
      {"013TAVRION 7QA   3x6\r\n", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Presetting 7 shows that a failed parse leaves the output untouched.
    uint32_t version = 7;
    EXPECT_EQ(ParseSdiVersion(c.answer, version), c.ok) << c.answer;
    EXPECT_EQ(version, c.ok ? c.version : 7u) << c.answer;
  }
}

// CleanX4Answer rewrites in place only whole fields equal to "-1". "+0" has the same length, so
// nothing shifts. "-12" and "-1.5" stay, and the result tells whether anything changed.
TEST(CleanX4Answer, TurnsMinusOneFieldsIntoPlusZero) {
  struct Case {
    const char* in;
    const char* out;
    bool changed;
  } cases[] = {
      {"0 1.5 -1 2.0 -1\r\n", "0 1.5 +0 2.0 +0\r\n", true},
      {"0 -1 -1 -1 3\r\n", "0 +0 +0 +0 3\r\n", true},
      {"0 -12 -1.5 3\r\n", "0 -12 -1.5 3\r\n", false},  // only the field -1 itself
      {"0 1 2\r\n", "0 1 2\r\n", false},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(CleanX4Answer(text.data()), c.changed) << c.in;
    EXPECT_EQ(text, c.out);
  }
}

// 'z' switches from the older to the newer text between 355 and 356, and 'x' has the newer text at
// 399. 'w' has its own newer text from 353. From 400 on, and for 'y' and 'u', there is none
// (nullptr).
TEST(BuiltInXa, ByLetterAndVersion) {
  const std::string older = "a 1 1.44832 1.91683 2.35961 2.991";
  const std::string newer = "a 1 1.39619 2.03054 2.54573 2.9907";
  const std::string newerW = "a 1 1.31607 2.04531 2.51487 2.9907";
  struct Case {
    uint8_t letter;
    uint32_t version;
    std::string text;  // empty: none
  } cases[] = {
      {'z', 355, older},  {'z', 356, newer},  {'x', 399, newer}, {'z', 400, ""}, {'w', 352, older},
      {'w', 353, newerW}, {'w', 399, newerW}, {'w', 400, ""},    {'y', 300, ""}, {'u', 300, ""},
  };
  for (const Case& c : cases) {
    const char* text = BuiltInXaAnswer(c.letter, c.version);
    EXPECT_EQ(text == nullptr ? std::string() : std::string(text), c.text)
        << c.letter << " " << c.version;
  }
}

// A built-in text replaces an empty or short answer, or the older defaults where the newer ones
// apply. A sensor's own calibration is never replaced, and nothing is replaced from 400 on or for
// 'y'.
TEST(XaNeedsBuiltIn, ReplacesOnlyMissingShortOrOlderDefaultAnswers) {
  const std::string olderAnswer = "0 1 1.44832 1.91683 2.35961 2.991\r\n";
  const std::string realAnswer = "0 1 1.40000 2.00000 2.50000 2.9900\r\n";
  struct Case {
    uint8_t letter;
    uint32_t version;
    std::string answer;
    bool builtIn;
  } cases[] = {
      {'z', 355, "", true},           // query failed
      {'z', 355, "0 1 2\r\n", true},  // shorter than 9
      // The same short line with or without the line feed that may not have arrived yet.
      {'z', 355, "0 7 8 9\r\n", true},
      {'z', 355, "0 7 8 9\r", true},
      {'z', 355, realAnswer, false},  // a real calibration stays
      {'z', 360, olderAnswer, true},  // the older defaults in the newer range
      {'z', 360, realAnswer, false},  // never a sensor's own calibration
      {'x', 356, olderAnswer, true},
      {'z', 355, olderAnswer, false},  // the older text is right for older firmware
      {'w', 353, olderAnswer, true},
      {'w', 352, olderAnswer, false},
      {'z', 400, "", false},  // no built-in text from 4.00 on
      {'y', 300, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XaNeedsBuiltIn(c.letter, c.version, c.answer), c.builtIn)
        << c.letter << " " << c.version << " " << c.answer;
  }
}

// On success the six-field text has the first field with three decimals and the mean of fields
// five and six: 20 and 30 give 25.0. A failed call leaves the output string as it was. Leading
// spaces and a tab are accepted, and -4.25 prints as -4.2.
TEST(ConvertNineNumberCalibration, RewritesOrRefuses) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"1.5 100 600 0 20 30 0 0 9", true, "1.500 -2.000000e+02 2.000000e+00 0.000000e+00 25.0 9.0"},
      {"+2 -1 1 x", false, ""},
      {"1 2 3 4 5 6 7 8", false, ""},    // eight numbers
      {"1 5 5 4 5 6 7 8 9", false, ""},  // f3 equals f2: no division by zero
      {"  0.25\t10 20 0 1 3 0 0 -4.25", true,
       "0.250 -1.000000e+03 1.000000e+02 0.000000e+00 2.0 -4.2"},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(ConvertNineNumberCalibration(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? std::string(c.out) : std::string("unchanged")) << c.in;
  }
}

TEST(ConvertNineNumberCalibration, SameResultUnderADecimalCommaLocale) {
  // A user interface may switch the process to the user's locale; the sensor's numbers do not.
  const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
  // The process locale is saved and restored at the end so later tests are not affected. Locales
  // the system lacks are skipped.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : locales) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    std::string out;
    EXPECT_TRUE(ConvertNineNumberCalibration("1.5 100 600 0 20 30 0 0 9", out)) << name;
    // The output must keep '.' as decimal point under every installed locale.
    EXPECT_EQ(out, "1.500 -2.000000e+02 2.000000e+00 0.000000e+00 25.0 9.0") << name;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

// '!', CR, LF, control characters and DEL are rejected, so text cannot end or split a command.
// Addresses must be digits or letters, and the bad list probes the characters just outside each
// range.
TEST(SdiText, CommandSafeTextsAndAddresses) {
  EXPECT_TRUE(SdiTextAllowed("1 1.44832 +0 abc"));
  EXPECT_TRUE(SdiTextAllowed(""));
  for (const char* bad : {"a!b", "a\rb", "a\nb", "\x01", "x\x7f"}) {
    EXPECT_FALSE(SdiTextAllowed(bad)) << bad;
  }
  for (char c : {'0', '9', 'A', 'Z', 'a', 'z'}) EXPECT_TRUE(SdiAddressAllowed(c)) << c;
  for (char c : {'\0', ' ', '!', '?', '/', ':', '@', '[', '`', '{', '\x7f'}) {
    EXPECT_FALSE(SdiAddressAllowed(c)) << static_cast<int>(c);
  }
}

// CR and LF become \r and \n, a backslash is doubled, and other bytes outside printable ASCII
// become uppercase \xHH. The explicit length of 4 keeps the leading NUL in the input.
TEST(SdiLogText, KeepsALogLineOnOneLine) {
  const struct {
    std::string_view raw;
    const char* logged;
  } cases[] = {
      {"013TAVRION 7QA   350\r\n", "013TAVRION 7QA   350\\r\\n"},
      {"?I!", "?I!"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {std::string_view("\x00\x1b\x7f\xff", 4), "\\x00\\x1B\\x7F\\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(SdiLogText(c.raw), c.logged) << c.logged;
}

}  // namespace
