// Pure helpers of the SDI-12 layer: answer fields, the calibration fixes and the checks of
// texts that go inside a command. No I/O, no locale.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "sdi12/sdi12.h"

namespace {

// The version field of the standard identification answer: address, two digits of the SDI-12
// version, eight of the vendor, six of the model, then three of the firmware version.
constexpr size_t kVersionField = 17;
// Three firmware digits, read as hundreds, tens and units.
constexpr size_t kVersionDigits = 3;
// Counted with the carriage return included.
constexpr size_t kShortestXaAnswer = 9;

// Each built-in text starts with 'a' where a real answer has its address character.
constexpr const char* kXaOlder = "a 1 1.44832 1.91683 2.35961 2.991";
constexpr const char* kXaNewer = "a 1 1.39619 2.03054 2.54573 2.9907";
constexpr const char* kXaNewerW = "a 1 1.31607 2.04531 2.51487 2.9907";

// The same set isspace has in the C locale, tested without the process locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsZxw(uint8_t letter) {
  return letter == 'z' || letter == 'x' || letter == 'w';
}

// Reads one number the way "%f" would (leading white space, an optional sign), C locale only.
bool ReadNumber(std::string_view& text, float& value) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc()) return false;
  // Removes everything up to the end of the number, including the skipped white space and sign.
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// A value whose fixed form needs more than the 64 characters appends nothing.
void AppendFixed(std::string& out, double value, int precision) {
  std::array<char, 64> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value,
                                 std::chars_format::fixed, precision);
  if (ec == std::errc()) out.append(text.data(), end);
}

void AppendScientific(std::string& out, double value) {
  std::array<char, 64> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value,
                                 std::chars_format::scientific, 6);
  if (ec == std::errc()) out.append(text.data(), end);
}

}  // namespace

// Codes outside the eight listed, such as serial codes or -10 from SDISendCommand, get "error".
const char* SDIResultText(int code) {
  switch (code) {
    case kSdiUndetermined:
      return "the sensor's answer was not understood";
    case kSdiBadValue:
      return "a value the sensor command cannot carry";
    case kSdiNoAttention:
      return "no sensor answers on the comm device's bus";
    case kSdiNoReply:
      return "the sensor does not answer this command";
    case kSdiBadAnswer:
      return "unexpected answer from the sensor";
    case kSdiRefused:
      return "the sensor refused the command";
    case kSdiCorrupt:
      return "the sensor's firmware is corrupt";
    case kSdiNoBootloader:
      return "the sensor has no resident bootloader";
    default:
      return "error";
  }
}

// Example: "0OK\r\n" becomes the text 0OK\r\n with each control byte written as two characters.
std::string SdiLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      std::array<char, 5> hex{};
      // Five bytes hold the four characters of "\xHH" and the terminator.
      std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
      out += hex.data();
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view SdiValuePart(std::string_view answer) {
  // Example: "0 1.2 3\r\n" gives "1.2 3"; "0\r" gives an empty value, because the carriage return
  // is never skipped as white space.
  if (answer.empty()) return {};
  std::string_view value = answer.substr(1);
  if (!value.empty() && IsSpace(value[0]) && value[0] != '\r') value.remove_prefix(1);
  const size_t cr = value.find('\r');
  return cr == std::string_view::npos ? value : value.substr(0, cr);
}

bool ParseSdiVersion(std::string_view answer, uint32_t& version) {
  const size_t cr = answer.find('\r');
  if (cr != std::string_view::npos) answer = answer.substr(0, cr);
  // On false, `version` keeps its previous value.
  if (answer.size() < kVersionField + kVersionDigits) return false;
  uint32_t value = 0;
  for (size_t i = kVersionField; i < kVersionField + kVersionDigits; ++i) {
    if (answer[i] < '0' || answer[i] > '9') return false;
    value = value * 10 + static_cast<uint32_t>(answer[i] - '0');
  }
  version = value;
  return true;
}

bool CleanX4Answer(char* answer) {
  if (answer == nullptr) return false;
  bool changed = false;
  bool endSeen = false;
  // A match needs three characters, so a "-1" at the very end of the text without a following
  // carriage return is left as it is.
  for (char* p = answer; p[0] != '\0' && p[1] != '\0' && p[2] != '\0'; ++p) {
    if (p[0] != '-' || p[1] != '1') continue;
    const bool beforeSpace = p[2] == ' ';
    // Only the first "-1\r" is changed. Example: "0 -1 5 -1\r" becomes "0 +0 5 +0\r".
    const bool beforeEnd = p[2] == '\r' && !endSeen;
    if (!beforeSpace && !beforeEnd) continue;
    if (beforeEnd) endSeen = true;
    p[0] = '+';
    p[1] = '0';
    changed = true;
  }
  return changed;
}

const char* BuiltInXaAnswer(uint8_t letter, uint32_t version) {
  // 'z' and 'x': below 356 the older text, 356 to 399 the newer one. 'w': up to 352 the older
  // text, 353 to 399 its own. At 400 and above, and for other letters, there is none.
  if (letter == 'z' || letter == 'x') {
    if (version < 356) return kXaOlder;
    if (version < 400) return kXaNewer;
    return nullptr;
  }
  if (letter == 'w') {
    if (version <= 352) return kXaOlder;
    if (version < 400) return kXaNewerW;
  }
  return nullptr;
}

bool XaNeedsBuiltIn(uint8_t letter, uint32_t version, std::string_view xa) {
  if (!IsZxw(letter) || BuiltInXaAnswer(letter, version) == nullptr) return false;
  // The answer line up to its carriage return: whether the line feed behind it has arrived yet
  // depends on timing and must not decide.
  const size_t cr = xa.find('\r');
  // Example: an answer of "0\r" measures 2, under 9, so the built-in text is used.
  if ((cr == std::string_view::npos ? xa.size() : cr + 1) < kShortestXaAnswer) return true;
  // Firmware of this range answered with the older defaults although its own differ: only that
  // exact text is replaced, never a calibration the sensor really holds.
  const uint32_t from = letter == 'w' ? 353 : 356;
  if (version < from || version > 399) return false;
  const std::string_view older = std::string_view(kXaOlder).substr(1);
  // Compares the answer after its address with the older text after its 'a'; an answer that merely
  // starts with that text also matches.
  return xa.substr(1, older.size()) == older;
}

bool ConvertNineNumberCalibration(std::string_view text, std::string& out) {
  std::array<float, 9> f{};
  for (float& value : f) {
    if (!ReadNumber(text, value)) return false;
  }
  // Equal second and third numbers would divide by zero below.
  if (f[2] == f[1]) return false;
  const double f2 = f[1];
  const double f3 = f[2];
  // Example: "10 1 3 0 20 30 0 0 7" gives "10.000 -5.000000e+02 5.000000e+02 0.000000e+00 25.0
  // 7.0".
  const double a = -1000.0 * f2 / (f3 - f2);
  const double b = 1000.0 / (f3 - f2);
  const double c = 0.0;
  // The mean of the fifth and sixth numbers; the fourth, seventh and eighth do not reach the
  // output.
  const double d = (static_cast<double>(f[5]) + f[4]) * 0.5;
  std::string result;
  AppendFixed(result, f[0], 3);
  for (double value : {a, b, c}) {
    result += ' ';
    AppendScientific(result, value);
  }
  result += ' ';
  AppendFixed(result, d, 1);
  result += ' ';
  AppendFixed(result, f[8], 1);
  out = result.substr(0, kSdiCalibrationSize - 1);
  return true;
}

bool SdiTextAllowed(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // An empty text passes, and bytes from 0x80 up are allowed here although SdiLogText escapes
    // them.
    if (c == '!' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool SdiAddressAllowed(char address) {
  return (address >= '0' && address <= '9') || (address >= 'A' && address <= 'Z') ||
         (address >= 'a' && address <= 'z');
}

bool SdiHasSecondCalibration(uint8_t letter) {
  return letter == 'y' || IsZxw(letter);
}
