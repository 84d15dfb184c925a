// Collecting, writing, reading and restoring an instrument's settings.
#include "session/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "sdi12/sdi12.h"
#include "session/meter_info.h"
#include "session/session_internal.h"

using session_internal::Contains;
using session_internal::IsLoggerKind;
using session_internal::IsMeterKind;
using session_internal::Ms;

namespace {

// ReadInfoFile stops with kLinkNoMemory once the text read so far would pass this size (1 << 20 =
// 1048576 bytes).
constexpr size_t kMaxFileSize = 1 << 20;  // far beyond any settings file
// How long TPSaveInfo waits for the '>' prompt after sending "set -sensor 0" to a Sorbel7 (2 s).
constexpr uint32_t kSensorTimeoutMs = 2000;

// Collect masks of the field loggers.
constexpr uint32_t kLoggerMaskRx70 = 0x7FFEFFF;  // kinds 3, 18, 19
constexpr uint32_t kLoggerMaskRx7b = 0x8000077;
constexpr uint32_t kLoggerMaskWaypost = 0xD07;

// Capabilities a logger read from a file is given.
constexpr uint32_t kFileCapsRx70 = 0x707FFF7;
constexpr uint32_t kFileCapsRx7b = 0x474BE;
constexpr uint32_t kFileCapsWaypost = 0x24583;

// Every logger kind other than Rx7b and Waypost gets the Rx70 mask, so a logger kind not named
// here collects as an Rx70.
uint32_t LoggerCollectMask(int type) {
  switch (type) {
    case kTypeRx7b:
      return kLoggerMaskRx7b;
    case kTypeWaypost:
      return kLoggerMaskWaypost;
    default:
      return kLoggerMaskRx70;
  }
}

}  // namespace

// The settings bits TPSaveInfo asks GetInstInfo for, by kind; two kinds add bits by version (PH40
// from meter version 200, Sorbel7 above console version 204), and kinds not listed get 0.
// MeterReadMask calls this with 200 and 205 so that both added bits are always read from a file.
uint32_t MeterCollectMask(int type, uint32_t meterVersion, int32_t consoleVersion) {
  switch (type) {
    case kTypeSorbelMini:
      return 0x4000007A;
    case kTypeTQ8Pro:
      return 0x100192;
    case kTypePH40:
      return 0x7000400 | (meterVersion >= 200 ? 0x812u : 0u);
    case kTypeLeafStomameter:
      return 0xB2;
    case kTypeSorbixQF:
      return 0x80027402;
    case kTypeSorbelSeries6:
      return 0xC00;
    case kTypeGCD:
      return 0x3;
    case kTypeProbex:
      return 0xAC0013;
    case kTypeSorbel7:
      return 0x38000802 | (consoleVersion > 204 ? 0x40u : 0u);
    case kTypeSorbelQXR:
      return 0x28400802;
    case kTypeMQ7D:
    case kTypeSorbelTor:
      return 0x802;
    case kTypeFernode:
      return 0x8002;
    default:
      return 0;
  }
}

namespace {

// --- Writing --------------------------------------------------------------------------------

class FileText {
 public:
  // vsnprintf returns the length the whole line would need, so the min keeps a line longer than
  // 1023 characters cut at 1023; a negative or zero result appends nothing.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) text_.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  }
  // Appends unformatted text with no length cap, unlike Line.
  void Raw(const std::string& s) { text_ += s; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// "%+.5f" without the locale: a decimal point whatever the user's settings.
std::string SignedFixed5(double value) {
  // std::to_chars ignores the locale; 64 characters holds any ordinary coordinate, and a value
  // that does not fit is written as "+0.00000". Worked example: 12.3 gives "12.30000", then the
  // '+' is added, giving "+12.30000"; -0.5 stays "-0.50000".
  char digits[64];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 5);
  if (ec != std::errc()) return "+0.00000";
  std::string text(digits, end);
  if (text.empty() || text[0] != '-') text.insert(text.begin(), '+');
  return text;
}

// Prints only the first five elements, so N must be at least 5; each byte is promoted to int, and
// the widest result, "255 255 255 255 255", is 19 characters, within the 32-character buffer.
template <size_t N>
std::string Five(const std::array<uint8_t, N>& v) {
  char text[32];
  std::snprintf(text, sizeof text, "%u %u %u %u %u", v[0], v[1], v[2], v[3], v[4]);
  return text;
}

// Every key of the logger layout is written whatever haveMask says, except the ADC15 and ADC30
// pairs and TavoBuild, which appear only when held; ReadLoggerFile reads back only the keys its
// kind takes. Each line ends in CRLF.
void WriteLoggerLayout(const TPSession& s, FileText& out) {
  const SettingsSnapshot& n = s.snapshot;
  out.Line("type=\"%s\"\r\n", n.typeName.data());
  out.Line("deviceid=\"%s\"\r\n", n.deviceId.data());
  out.Line("name=\"%s\"\r\n", n.name.data());
  out.Line("sn=\"%s\"\r\n", n.sn.data());
  out.Line("trait=\"%d\"\r\n", static_cast<int>(n.trait));
  out.Line("wake=\"%d\"\r\n", n.wake);
  out.Line("padc=\"%d\"\r\n", n.padc);
  out.Line("ports=\"%s\"\r\n", Five(n.ports).c_str());
  out.Line("depth=\"%s\"\r\n", Five(n.depth).c_str());
  if ((n.haveMask & kSetAdc15) != 0) {
    out.Line("ADC15 slopes=\"%s\"\r\n", Five(n.adc15Slope).c_str());
    out.Line("ADC15 offsets=\"%s\"\r\n", Five(n.adc15Offset).c_str());
  }
  if ((n.haveMask & kSetAdc30) != 0) {
    out.Line("ADC30 slopes=\"%s\"\r\n", Five(n.adc30Slope).c_str());
    out.Line("ADC30 offsets=\"%s\"\r\n", Five(n.adc30Offset).c_str());
  }
  out.Line("rmode=\"%d\"\r\n", n.rmode);
  out.Line("rch=\"%d\"\r\n", n.rch);
  out.Line("rsch=\"%d\"\r\n", n.rsch);
  out.Line("data=\"%d\"\r\n", n.dataParam);
  out.Line("site=\"%s\"\r\n", n.site.data());
  out.Line("lat=\"%s\"\r\n", SignedFixed5(n.latitude).c_str());
  out.Line("lon=\"%s\"\r\n", SignedFixed5(n.longitude).c_str());
  out.Line("timezone=\"%d\"\r\n", n.timeZone);
  out.Line("report=\"%u\"\r\n", static_cast<unsigned>(n.report));
  out.Line("apn=\"%s\"\r\n", n.apn.data());
  out.Line("user=\"%s\"\r\n", n.apnUser.data());
  out.Line("passwd=\"%s\"\r\n", n.apnPasswd.data());
  out.Line("host=\"%s\"\r\n", n.host.data());
  out.Line("authkey=\"%s\"\r\n", n.authKey.data());
  out.Line("ipport=\"%u\"\r\n", static_cast<unsigned>(n.ipPort));
  if ((n.haveMask & kSetBuild) != 0) out.Line("TavoBuild=\"%s\"\r\n", n.build.data());
}

// A number the meter block holds, or an empty value when it was never collected (so that a
// restore does not send 0 for it).
void NumberLine(FileText& out, const char* key, long value, bool held) {
  // Only a held number is written as digits; FindTextValue treats an empty quoted value as absent,
  // so the key stays out of the mask when the file is read back.
  if (held) {
    out.Line("%s=\"%ld\"\r\n", key, value);
  } else {
    out.Line("%s=\"\"\r\n", key);
  }
}

void WriteRecords(FileText& out, const char* word, const RecordSet& set) {
  // The count is clamped to 0 when negative and to the array size; together with kMaxRecords this
  // bounds the loop. Keys are numbered from zero with two digits, e.g. "user00", "eqn03".
  const size_t count = std::min(static_cast<size_t>(std::max(set.count, 0)), set.records.size());
  for (size_t i = 0; i < count && i < static_cast<size_t>(kMaxRecords); ++i) {
    // Writing stops at the first empty record, so records after an empty one are not saved.
    if (set.records[i].data[0] == '\0') break;
    out.Line("%s%02d=\"%s\"\r\n", word, static_cast<int>(i), set.records[i].data.data());
  }
}

// Text fields are written whatever infoMask holds (an empty field gives key=""), while numbers go
// through NumberLine; the cal lines are written only for Probex and Fernode, with the same key
// numbering ReadMeterFile uses.
void WriteMeterLayout(const TPSession& s, FileText& out) {
  const MeterBlock& m = s.meter;
  const uint32_t held = m.infoMask;
  out.Line("type=\"%s\"\r\n", InstrumentTypeCode(s.typeCode));
  out.Line("name=\"%s\"\r\n", m.name.data());
  out.Line("sn=\"%s\"\r\n", m.sn.data());
  NumberLine(out, "lang", m.lang, (held & kInfoLang) != 0);
  out.Line("TavoBuild=\"%s\"\r\n", m.build.data());
  NumberLine(out, "contr", m.contr, (held & kInfoContr) != 0);
  out.Line("config=\"%s\"\r\n", m.config.data());
  out.Line("fvals=\"%s\"\r\n", m.fvals.data());
  out.Line("uvals=\"%s\"\r\n", m.uvals.data());
  NumberLine(out, "units", m.units, (held & kInfoUnits) != 0);
  out.Line("adc=\"%s\"\r\n", m.adc.data());
  out.Line("adccal=\"%s\"\r\n", m.adccal.data());
  out.Line("calprefs=\"%s\"\r\n", m.calprefs.data());
  out.Line("PXUnits=\"%s\"\r\n", m.pcUnits.data());
  out.Line("sample=\"%s\"\r\n", m.sample.data());
  out.Line("adc15=\"%s\"\r\n", m.adc15.data());
  out.Line("adc30=\"%s\"\r\n", m.adc30.data());
  out.Line("location=\"%s\"\r\n", m.location.data());
  out.Line("chai=\"%s\"\r\n", m.chai.data());
  out.Line("extCal=\"%s\"\r\n", m.ext.data());
  out.Line("tadj=\"%s\"\r\n", m.tadj.data());
  NumberLine(out, "tau", m.tau, (held & kInfoHadjTau) != 0);
  out.Line("hadj=\"%s\"\r\n", m.hadj.data());
  if (s.typeCode == kTypeProbex) {
    // Probex entries are keyed from cal00 and stop at the first empty entry.
    for (size_t i = 0; i < kMeterCalCount && m.cal[i][0] != '\0'; ++i) {
      out.Line("cal%02d=\"%s\"\r\n", static_cast<int>(i), m.cal[i].data());
    }
  } else if (s.typeCode == kTypeFernode) {
    // Fernode keeps two entries, keyed cal01 and cal02 although they sit in cal[0] and cal[1].
    for (size_t i = 0; i < 2 && m.cal[i][0] != '\0'; ++i) {
      out.Line("cal%02d=\"%s\"\r\n", static_cast<int>(i + 1), m.cal[i].data());
    }
  }
  WriteRecords(out, "user", s.userRecords);
  WriteRecords(out, "eqn", s.eqnRecords);
}

// The address is written both as a character and as its number; ReadDigitalFile takes only
// addressInt, so an address of '0' comes back from "48". The identity line is not read back.
void WriteDigitalLayout(const TPSession& s, FileText& out) {
  const DigitalSensorSettings& d = s.digital;
  out.Line("type=\"Digital Sensor\"\r\n");
  out.Line("identity=\"%s\"\r\n", d.identification.data());
  out.Line("address=\"%c\"\r\n", d.address);
  out.Line("addressInt=\"%i\"\r\n", static_cast<int>(d.address));
  out.Line("calibration=\"%s\"\r\n", d.calibration.data());
  out.Line("calibration2=\"%s\"\r\n", d.calibration2.data());
  out.Line("sn=\"%s\"\r\n", d.sn.data());
}

// --- Reading --------------------------------------------------------------------------------

// The value of the line that starts at `value` (just after '='): [begin, end), and whether an
// opening quote was found.
struct ValueSpan {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool quoted = false;
};

// The line ends at the first '\n' or at the end of the text, and a trailing CR is dropped. The
// value runs from the first quote to the last quote after it, so name="ab" gives ab, x=1 is not
// quoted, and x="a"b" gives a"b, which Unsafe then refuses.
ValueSpan ValueOf(const char* value) {
  ValueSpan v;
  const char* lineEnd = value + std::strcspn(value, "\n");
  if (lineEnd > value && lineEnd[-1] == '\r') --lineEnd;
  const char* open = static_cast<const char*>(std::memchr(value, '"', lineEnd - value));
  if (open == nullptr) return v;
  v.quoted = true;
  v.begin = open + 1;
  v.end = lineEnd;
  // The search stops before the opening quote, so a line with a single quote keeps everything
  // after it up to the line end.
  for (const char* q = lineEnd; q > v.begin; --q) {
    if (q[-1] == '"') {
      v.end = q - 1;
      break;
    }
  }
  return v;
}

// A quote, CR or LF inside a value makes FindTextValue refuse the value with kLinkInvalidArgument
// rather than cutting it.
bool Unsafe(const ValueSpan& v) {
  for (const char* p = v.begin; p < v.end; ++p) {
    if (*p == '\r' || *p == '\n' || *p == '"') return true;
  }
  return false;
}

// A text value into a fixed field, at most `limit` characters.
template <size_t N>
int Text(const char* text, const char* key, std::array<char, N>& field, size_t limit = N - 1) {
  // The buffer size is limit plus one for the terminator, capped at the array size; with limit 8,
  // at most 8 characters are kept even in a larger array. A longer value in the file is cut, not
  // refused.
  return FindTextValue(text, key, field.data(), std::min(limit + 1, N));
}

// Five numbers "A B C D E", each 0..255. 1 when all five were read.
int FiveValue(const char* text, const char* key, std::array<uint8_t, 5>& out) {
  // The whole value is read through a 64-character buffer before it is parsed.
  char value[64];
  const int rc = FindTextValue(text, key, value, sizeof value);
  if (rc <= 0) return rc;
  std::array<uint8_t, 5> read{};
  const char* p = value;
  const char* end = value + std::strlen(value);
  for (size_t i = 0; i < read.size(); ++i) {
    while (p < end && *p == ' ') ++p;
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v, 10);
    // A missing number, a sign, or a value over 255 refuses the whole key; e.g. "1 2 3" fails on
    // the fourth number. Text after the fifth number is ignored.
    if (ec != std::errc() || next == p || v > 255) return kLinkInvalidArgument;
    read[i] = static_cast<uint8_t>(v);
    p = next;
  }
  // `out` is written only after all five numbers parse, so a refused value leaves the field as it
  // was.
  out = read;
  return 1;
}

// Runs one lookup; a refused value ends the whole read.
struct Reader {
  const char* text;
  uint32_t mask = 0;
  int failure = 0;

  // Records a lookup's result: true when the key was found with a value.
  bool Got(int rc) {
    // Only the first negative result is kept; 0 (key absent, unquoted or empty) is not a failure.
    if (rc < 0 && failure == 0) failure = rc;
    return rc > 0;
  }
  template <size_t N>
  bool Str(const char* key, std::array<char, N>& field, size_t limit, uint32_t bit) {
    const bool got = Got(Text(text, key, field, limit));
    if (got) mask |= bit;
    return got;
  }
  template <typename T>
  bool Num(const char* key, T& field, uint32_t bit) {
    long value = 0;
    const bool got = Got(FindNumberValue(text, key, &value));
    if (got) {
      // The long is narrowed to the field's type by a plain cast.
      field = static_cast<T>(value);
      mask |= bit;
    }
    return got;
  }
  bool Real(const char* key, double& field, uint32_t bit) {
    const bool got = Got(FindRealValue(text, key, &field));
    if (got) mask |= bit;
    return got;
  }
};

// The file's type line names one of `names`.
bool TypeIs(const char* text, std::initializer_list<const char*> names) {
  // The comparison is exact and case-sensitive; a missing or empty type line matches nothing.
  char type[64];
  if (FindTextValue(text, "type", type, sizeof type) <= 0) return false;
  for (const char* name : names) {
    if (std::strcmp(type, name) == 0) return true;
  }
  return false;
}

bool ValidAdc(const std::array<uint8_t, 5>& slopes, const std::array<uint8_t, 5>& offsets) {
  // Only the first slope and the first offset are checked; 0 or 255 in either leaves the ADC bit
  // clear, although the fields have already been overwritten by the read.
  return slopes[0] != 0 && slopes[0] != 255 && offsets[0] != 0 && offsets[0] != 255;
}

// Each logger kind reads its own subset of keys into the snapshot; on success savedMask becomes
// the bits of the keys found, and a type line naming another kind returns kLinkBadAnswer before
// any field is touched.
int ReadLoggerFile(TPSession& s, const char* text) {
  SettingsSnapshot& n = s.snapshot;
  const int type = s.typeCode;
  Reader r{text};
  // The type names this program writes, and the older spellings.
  if (type == kTypeRx7b) {
    if (!TypeIs(text, {"Rx7b"})) return kLinkBadAnswer;
    r.Str("name", n.name, 8, kSetName);
    r.Str("sn", n.sn, 15, kSetSn);
    r.Num("wake", n.wake, kSetWake);
    r.Num("padc", n.padc, kSetPadc);
    // Files without a ports line are read with one key per port, e.g. the line Port number="1"
    // value="7"; FindKey matches that whole prefix up to the '='.
    if (r.Got(FiveValue(text, "ports", n.ports))) {
      r.mask |= kSetPorts;
    } else {
      long value = 0;
      for (int i = 0; i < 5; ++i) {
        char key[40];
        std::snprintf(key, sizeof key, "Port number=\"%d\" value", i + 1);
        value = 0;
        if (r.Got(FindNumberValue(text, key, &value)))
          n.ports[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
      }
      if (value > 0) r.mask |= kSetPorts;
    }
    r.Str("TavoBuild", n.build, 16, kSetBuild);
    n.capabilities = kFileCapsRx7b;
  } else if (type == kTypeWaypost) {
    if (!TypeIs(text, {"Waypost"})) return kLinkBadAnswer;
    r.Str("name", n.name, 8, kSetName);
    r.Str("sn", n.sn, 15, kSetSn);
    r.Num("rch", n.rch, kRadioRch);
    // A radio subchannel marks the Waypost as a known radio logger by assigning the trait, whereas
    // the Rx70 branch below ORs the bits into the trait read from the file.
    if (r.Num("rsch", n.rsch, kRadioRsch | kSetTrait)) n.trait = kTraitKnown | kTraitRadio;
    r.Num("data", n.dataParam, kSetDataParam);
    n.capabilities = kFileCapsWaypost;
  } else {
    // The Rx70 layout is also accepted under the names zK3 and QTL6.
    if (!TypeIs(text, {"Rx70", "zK3", "QTL6"})) return kLinkBadAnswer;
    r.Str("deviceid", n.deviceId, 8, kSetDeviceId);
    r.Str("name", n.name, 8, kSetName);
    r.Str("sn", n.sn, 15, kSetSn);
    r.Num("trait", n.trait, kSetTrait);
    r.Num("wake", n.wake, kSetWake);
    r.Num("padc", n.padc, kSetPadc);
    if (r.Got(FiveValue(text, "ports", n.ports))) r.mask |= kSetPorts;
    if (r.Got(FiveValue(text, "depth", n.depth))) r.mask |= kSetDepth;
    const bool s15 = r.Got(FiveValue(text, "ADC15 slopes", n.adc15Slope));
    const bool o15 = r.Got(FiveValue(text, "ADC15 offsets", n.adc15Offset));
    if (s15 && o15 && ValidAdc(n.adc15Slope, n.adc15Offset)) r.mask |= kSetAdc15;
    const bool s30 = r.Got(FiveValue(text, "ADC30 slopes", n.adc30Slope));
    const bool o30 = r.Got(FiveValue(text, "ADC30 offsets", n.adc30Offset));
    if (s30 && o30 && ValidAdc(n.adc30Slope, n.adc30Offset)) r.mask |= kSetAdc30;
    r.Str("TavoBuild", n.build, 16, kSetBuild);
    r.Num("data", n.dataParam, kSetDataParam);
    r.Num("rmode", n.rmode, kSetRmode);
    r.Num("rch", n.rch, kRadioRch);
    if (r.Num("rsch", n.rsch, kRadioRsch | kSetTrait)) n.trait |= kTraitKnown | kTraitRadio;
    r.Str("site", n.site, kSiteMax, kSetSite);
    r.Real("lat", n.latitude, kSetLatitude);
    r.Real("lon", n.longitude, kSetLongitude);
    r.Num("timezone", n.timeZone, kSetTimeZone);
    r.Num("report", n.report, kSetReport);
    r.Str("apn", n.apn, 35, kSetApn);
    r.Str("user", n.apnUser, 35, kSetApnUser);
    r.Str("passwd", n.apnPasswd, 35, kSetApnPasswd);
    r.Str("host", n.host, 63, kSetHost);
    r.Str("authkey", n.authKey, 32, kSetAuthKey);
    r.Num("ipport", n.ipPort, kSetIpPort);
    n.capabilities = kFileCapsRx70;
  }
  // On a refused value savedMask keeps its old bits.
  if (r.failure < 0) return r.failure;
  s.savedMask = r.mask;
  return 1;
}

// The keys a meter file is read with, by kind: the settings its reader has always taken, and
// every setting this program collects from the kind (so whatever was saved comes back).
uint32_t MeterReadMask(int type) {
  // Kinds not listed return 0, which ReadMeterFile turns into kLinkBadAnswer.
  uint32_t mask = 0;
  switch (type) {
    case kTypeSorbelMini:
      mask = kInfoSn | kInfoLang | kInfoContr | kInfoFvals | kInfoUvals;
      break;
    case kTypeLeafStomameter:
      mask = kInfoSn | kInfoContr | kInfoUnits;
      break;
    case kTypeTQ8Pro:
      mask = kInfoSn | kInfoContr | kInfoUnits | kInfoAdc | kInfoSample;
      break;
    case kTypeSorbixQF:
      mask = kInfoSn | kInfoAdccal;
      break;
    case kTypeSorbelSeries6:
      mask = kInfoAdccal | kInfoConfig;
      break;
    case kTypeMQ7D:
    case kTypeSorbelTor:
      mask = kInfoConfig | kInfoSn;
      break;
    case kTypeFernode:
      mask = kInfoSn | kInfoCal7A;
      break;
    case kTypeProbex:
      mask =
          kInfoSn | kInfoName | kInfoContr | kInfoAdc15 | kInfoAdc30 | kInfoPcUnits | kInfoCalList;
      break;
    case kTypeGCD:
      mask = kInfoName | kInfoSn;
      break;
    case kTypePH40:
      mask = kInfoLocation | kInfoChai | kInfoExt | kInfoAdccal;
      break;
    case kTypeSorbelQXR:
      mask = kInfoConfig | kInfoSn | kInfoTadj | kInfoPPv | kInfoUserRecords;
      break;
    case kTypeSorbel7:
      mask =
          kInfoConfig | kInfoTadj | kInfoHadjTau | kInfoUvals | kInfoUserRecords | kInfoEqnRecords;
      break;
    default:
      return 0;
  }
  // 200 meets the PH40 test (>= 200) and 205 the Sorbel7 test (> 204), so the version-dependent
  // bits are always included.
  return mask | MeterCollectMask(type, 200, 205);
}

int ReadMeterFile(TPSession& s, const char* text) {
  const int type = s.typeCode;
  // Only keys whose bit is in `want` are looked up; others in the file are ignored.
  const uint32_t want = MeterReadMask(type);
  if (want == 0) return kLinkBadAnswer;
  // Kinds 9 and 21 were once named TP and KQWN in these files.
  const char* code = InstrumentTypeCode(type);
  const bool typeOk = type == kTypeLeafStomameter ? TypeIs(text, {code, "TP"})
                      : type == kTypeFernode      ? TypeIs(text, {code, "KQWN"})
                                                  : TypeIs(text, {code});
  if (!typeOk) return kLinkBadAnswer;

  MeterBlock& m = s.meter;
  m.infoType = static_cast<uint8_t>(type);
  Reader r{text};
  // kInfoFromFile is set on every successful read; TPSaveInfo leaves it out of missingMask.
  r.mask = kInfoFromFile;
  auto wants = [want](uint32_t bit) { return (want & bit) != 0; };
  if (wants(kInfoName)) r.Str("name", m.name, 8, kInfoName);
  if (wants(kInfoSn)) r.Str("sn", m.sn, 15, kInfoSn);
  if (wants(kInfoLang)) r.Num("lang", m.lang, kInfoLang);
  if (wants(kInfoContr)) r.Num("contr", m.contr, kInfoContr);
  if (wants(kInfoConfig)) r.Str("config", m.config, 64, kInfoConfig);
  if (wants(kInfoFvals)) r.Str("fvals", m.fvals, 128, kInfoFvals);
  if (wants(kInfoUvals)) r.Str("uvals", m.uvals, 128, kInfoUvals);
  // The paired setting reads the same fvals and uvals keys, and its bit is set only when both hold
  // a value.
  if (wants(kInfoPPv)) {
    const bool p = r.Got(Text(text, "fvals", m.fvals, 128));
    const bool pv = r.Got(Text(text, "uvals", m.uvals, 128));
    if (p && pv) r.mask |= kInfoPPv;
  }
  if (wants(kInfoUnits)) r.Num("units", m.units, kInfoUnits);
  if (wants(kInfoAdc)) r.Str("adc", m.adc, 16, kInfoAdc);
  if (wants(kInfoAdccal)) r.Str("adccal", m.adccal, 63, kInfoAdccal);
  if (wants(kInfoPcUnits)) r.Str("PXUnits", m.pcUnits, 128, kInfoPcUnits);
  if (wants(kInfoSample)) r.Str("sample", m.sample, 128, kInfoSample);
  if (wants(kInfoAdc15)) r.Str("adc15", m.adc15, 128, kInfoAdc15);
  if (wants(kInfoAdc30)) r.Str("adc30", m.adc30, 128, kInfoAdc30);
  if (wants(kInfoLocation)) r.Str("location", m.location, 128, kInfoLocation);
  if (wants(kInfoChai)) r.Str("chai", m.chai, 16, kInfoChai);
  if (wants(kInfoExt)) r.Str("extCal", m.ext, 16, kInfoExt);
  if (wants(kInfoTadj)) r.Str("tadj", m.tadj, 128, kInfoTadj);
  // tau and hadj count as one setting: tau is stored, and the bit set, only when both are present.
  if (wants(kInfoHadjTau)) {
    long tau = 0;
    const bool gotTau = r.Got(FindNumberValue(text, "tau", &tau));
    const bool gotHadj = r.Got(Text(text, "hadj", m.hadj, 128));
    if (gotTau && gotHadj) {
      m.tau = static_cast<int32_t>(tau);
      r.mask |= kInfoHadjTau;
    }
  }
  if (wants(kInfoCalList)) {
    // The list is cleared first so a shorter list in the file leaves no older entries; reading
    // stops at the first cal key that is missing or empty.
    for (auto& c : m.cal) c[0] = '\0';
    size_t i = 0;
    for (; i < kMeterCalCount; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "cal%02d", static_cast<int>(i));
      if (!r.Got(Text(text, key, m.cal[i], 128))) break;
    }
    if (i > 0) r.mask |= kInfoCalList;
  }
  if (wants(kInfoCal7A)) {
    size_t i = 0;
    // Fernode's two entries come from cal01 and cal02, matching what WriteMeterLayout writes.
    for (; i < 2; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "cal%02d", static_cast<int>(i + 1));
      if (!r.Got(Text(text, key, m.cal[i], 128))) break;
    }
    if (i > 0) r.mask |= kInfoCal7A;
  }
  if (wants(kInfoUserRecords)) {
    const int rc = GetRecords_File(s, s.userRecords, kRecordUser, text);
    r.Got(rc);
    // The record bit is set only when at least one record was read.
    if (rc > 0 && s.userRecords.count > 0) r.mask |= kInfoUserRecords;
  }
  if (wants(kInfoEqnRecords)) {
    const int rc = GetRecords_File(s, s.eqnRecords, kRecordEquation, text);
    r.Got(rc);
    if (rc > 0 && s.eqnRecords.count > 0) r.mask |= kInfoEqnRecords;
  }
  if (r.failure < 0) return r.failure;
  // Bits are ORed into infoMask, so settings already held stay marked; savedMask then names
  // everything the block holds.
  m.infoMask |= r.mask;
  s.savedMask = m.infoMask;
  return 1;
}

int ReadDigitalFile(TPSession& s, const char* text) {
  // No mask is kept for a digital sensor; the identity is not read, and savedMask is not changed.
  if (!TypeIs(text, {"Digital Sensor"})) return kLinkBadAnswer;
  DigitalSensorSettings& d = s.digital;
  Reader r{text};
  long address = 0;
  // The address is the low byte of addressInt, or '\0' when the key is absent.
  d.address = r.Got(FindNumberValue(text, "addressInt", &address))
                  ? static_cast<char>(address & 0xFF)
                  : '\0';
  r.Got(Text(text, "calibration", d.calibration, 256));
  r.Got(Text(text, "calibration2", d.calibration2, 256));
  r.Got(Text(text, "sn", d.sn, 31));
  return r.failure < 0 ? r.failure : 1;
}

// Maps the open errors that have their own session codes; any other errno is returned negated.
int OpenError(int error) {
  switch (error) {
    case ENOENT:
      return kFileMissing;
    case EACCES:
    case EPERM:
      return kFileDenied;
    case EBADF:
      return kFileBadHandle;
    default:
      return -error;
  }
}

}  // namespace

// The text goes to a temporary file in the same directory, is flushed with fsync and then renamed
// over `path`, so `path` holds either the old file or the complete new one. Returns 1 or a negated
// errno; on any failure the temporary file is removed and `path` is left as it was.
int ReplaceFile(const char* path, const std::string& text) {
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // creates the file 0600
  if (fd < 0) return -errno;
  const char* p = text.data();
  size_t left = text.size();
  int rc = 1;
  // write may write only part of the text or be interrupted; the loop resumes until every byte is
  // written.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = -errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (rc == 1 && ::fsync(fd) != 0) rc = -errno;
  // A close error is reported only when nothing failed before it, so the first error is the one
  // returned.
  if (::close(fd) != 0 && rc == 1) rc = -errno;
  if (rc == 1 && std::rename(temp.c_str(), path) != 0) rc = -errno;
  if (rc != 1) ::unlink(temp.c_str());
  return rc;
}

// --- Lookup -------------------------------------------------------------------------------------

const char* FindKey(const char* text, const char* key) {
  // A key matches only at the start of a line and only when '=' follows it directly, so "sn" does
  // not match "snx=" and no spaces are allowed around the '='; the first matching line wins.
  if (text == nullptr || key == nullptr || key[0] == '\0') return nullptr;
  const size_t keyLength = std::strlen(key);
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == '=') {
      return line + keyLength + 1;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return nullptr;
}

int FindTextValue(const char* text, const char* key, char* dest, size_t size) {
  // Returns 1 for a quoted, non-empty value, 0 when the key is absent, unquoted or empty, and
  // kLinkInvalidArgument for an unsafe value; `dest` is always terminated and holds "" unless 1 is
  // returned.
  if (dest == nullptr || size == 0) return 0;
  dest[0] = '\0';
  const char* at = FindKey(text, key);
  if (at == nullptr) return 0;
  const ValueSpan v = ValueOf(at);
  if (!v.quoted) return 0;
  if (Unsafe(v)) return kLinkInvalidArgument;
  // A value longer than size - 1 is cut to fit rather than refused.
  const size_t n = std::min(static_cast<size_t>(v.end - v.begin), size - 1);
  std::memcpy(dest, v.begin, n);
  dest[n] = '\0';
  return n > 0 ? 1 : 0;
}

int FindNumberValue(const char* text, const char* key, long* value) {
  char buffer[32];
  const int rc = FindTextValue(text, key, buffer, sizeof buffer);
  if (rc <= 0) return rc;
  long read = 0;
  const char* p = buffer;
  const bool negative = *p == '-';
  // The sign is taken by hand because std::from_chars does not accept '+'; the magnitude must fit
  // in long, so "-42" gives -42 while "4 2" or "42x" is refused.
  if (*p == '+' || *p == '-') ++p;
  const char* end = buffer + std::strlen(buffer);
  unsigned long magnitude = 0;
  auto [stop, ec] = std::from_chars(p, end, magnitude, 10);
  if (ec != std::errc() || stop == p || stop != end ||
      magnitude > static_cast<unsigned long>(std::numeric_limits<long>::max())) {
    return kLinkInvalidArgument;
  }
  read = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
  if (value != nullptr) *value = read;
  return 1;
}

int FindRealValue(const char* text, const char* key, double* value) {
  char buffer[64];
  const int rc = FindTextValue(text, key, buffer, sizeof buffer);
  if (rc <= 0) return rc;
  const char* p = buffer;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* end = buffer + std::strlen(buffer);
  double read = 0;
  // Only fixed notation is taken, so "1e5" stops at 'e' and is refused; "+45.12345" gives
  // 45.12345.
  auto [stop, ec] = std::from_chars(p, end, read, std::chars_format::fixed);
  if (ec != std::errc() || stop == p || stop != end) return kLinkInvalidArgument;
  if (value != nullptr) *value = negative ? -read : read;
  return 1;
}

// --- File ---------------------------------------------------------------------------------------

int WriteInfoFile(TPSession& s, const char* path) {
  if (path == nullptr || path[0] == '\0') return kLinkMissingArgument;
  FileText out;
  // The header line and a blank line come first, then the layout chosen by kind; any kind that is
  // neither a logger nor a digital sensor is written with the meter layout.
  out.Line("%s\r\n\r\n", kSettingsHeader);
  const int type = s.typeCode;
  if (IsLoggerKind(type)) {
    WriteLoggerLayout(s, out);
  } else if (type == kTypeDigitalSensor) {
    WriteDigitalLayout(s, out);
  } else {
    WriteMeterLayout(s, out);
  }
  // ReplaceFile's result is returned as is: 1, or a negated errno.
  const int rc = ReplaceFile(path, out.text());
  if (rc < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "WriteInfoFile got error %d trying to open settings file %s", -rc, path);
  }
  return rc;
}

// Returns null for codes it has no text for, so the caller supplies its own text for those.
const char* SettingsFileResultText(int code) {
  switch (code) {
    case kFileMissing:
    case kFileDenied:
    case kFileBadHandle:
      return SessionResultText(code);
    case kLinkMissingArgument:
      return "no settings file named";
    case kLinkNotSupported:
      return "this kind of instrument has no settings file";
    case kLinkBadAnswer:
      return "the settings file is for another kind of instrument";
    case kLinkInvalidArgument:
      return "the settings file holds a value that cannot be sent safely";
    case kLinkNoMemory:
      return "the settings file is too large";
    default:
      return nullptr;
  }
}

int ReadInfoFile(TPSession& s, const char* path) {
  if (path == nullptr || path[0] == '\0') return kLinkMissingArgument;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);
  std::string text;
  int rc = 1;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = -errno;
      break;
    }
    if (n == 0) break;
    // Reading stops as soon as the text would pass kMaxFileSize, before the chunk is appended.
    if (text.size() + static_cast<size_t>(n) > kMaxFileSize) {
      rc = kLinkNoMemory;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // A read error or an oversized file returns before anything in the session changes.
  if (rc < 0) return rc;

  const int type = s.typeCode;
  // Kinds are tested in this order; the parsers fill the session's copy, which TPRestoreInfo then
  // sends.
  if (IsLoggerKind(type)) return ReadLoggerFile(s, text.c_str());
  if (type == kTypeDigitalSensor) return ReadDigitalFile(s, text.c_str());
  if (IsMeterKind(type)) return ReadMeterFile(s, text.c_str());
  return kLinkNotSupported;
}

// --- Save and restore ---------------------------------------------------------------------------

namespace {

// A digital sensor's settings move between its SDI-12 channel and the session's copy, which is
// what the settings file holds; both name the fields alike.
template <typename From, typename To>
void CopySensorSettings(const From& from, To& to) {
  to.address = from.address;
  CopyText(to.identification, from.identification.data());
  CopyText(to.calibration, from.calibration.data());
  CopyText(to.calibration2, from.calibration2.data());
  CopyText(to.sn, from.sn.data());
}

}  // namespace

// Collects the instrument's settings into the session by kind, records what was asked for and what
// came back, then writes the file; the settings stay in the session, with haveSettings set, even
// when the file cannot be written.
int TPSaveInfo(TPSession& s, const char* path) {
  const int type = s.typeCode;
  int rc = 0;
  uint32_t collected = 0;
  uint32_t asked = 0;
  if (IsLoggerKind(type)) {
    asked = LoggerCollectMask(type);
    uint32_t mask = asked;
    rc = DeviceSettings(*s.link, &s.snapshot, &mask, kGetSetting);
    // kLinkEmptyName marks an uninitialized logger; clearing haveSettings makes a later
    // TPRestoreInfo read the file instead of sending this empty snapshot.
    if (rc == kLinkEmptyName) {
      s.haveSettings = 0;
      s.savedMask = 0;
      LogPrint(s.log, LOG_INFO, kSessionTag,
               "TPSaveInfo does not save data for an uninitialized device");
      return rc;
    }
    collected = mask;
    // Only the settings this logger has can be missing.
    asked &= SupportedSettings(s.snapshot);
  } else if (type == kTypeDigitalSensor) {
    // A digital sensor's settings are copied from its SDI-12 channel only when the collection did
    // not fail.
    rc = s.sdi ? SDISaveInfo(*s.sdi) : kLinkNotSupported;
    if (rc >= 0) CopySensorSettings(*s.sdi, s.digital);
  } else if (IsMeterKind(type)) {
    // The Sorbel7 sensor type is set before its settings are collected; a failure here is only
    // logged, and collection goes on.
    if (type == kTypeSorbel7) {
      std::array<char, 32> answer{};
      size_t length = answer.size();
      uint32_t elapsed = 0;
      int sensor = DeviceCommand(*s.link, "set -sensor 0\r", '>', kSensorTimeoutMs, answer.data(),
                                 &length, &elapsed);
      // A '>' reply without "OK" counts as a bad answer.
      if (sensor > 0 && !Contains(answer.data(), "OK")) sensor = kLinkBadAnswer;
      if (sensor > 0) {
        LogPrint(s.log, LOG_INFO, kSessionTag, "TPSaveInfo set SBS7 sensor type to '0' (%d ms)",
                 Ms(elapsed));
      } else {
        LogPrint(s.log, LOG_ERROR, kSessionTag,
                 "TPSaveInfo received error %d setting SBS7 sensor type to '0' (%d ms)", sensor,
                 Ms(elapsed));
      }
    }
    // The meter version comes from the identity and the console version from the snapshot, as
    // MeterCollectMask's version tests need.
    asked = MeterCollectMask(type, s.identity.version, s.snapshot.version);
    rc = GetInstInfo(s, asked);
    collected = s.meter.infoMask;
  } else {
    rc = kLinkNotSupported;
  }
  // kLinkPartial does not stop the save: what was collected is written, and the rest shows up in
  // missingMask.
  if (rc < 0 && rc != kLinkPartial) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPSaveInfo received error %d trying to collect device settings", rc);
    return rc;
  }
  s.haveSettings = 1;
  s.savedMask = collected;
  // Worked example: asked 0b1011 and collected 0b0011 give missingMask 0b1000; the file and
  // version bits are never counted as missing.
  s.missingMask = asked & ~collected & ~(kInfoFromFile | kSetVersion);
  rc = WriteInfoFile(s, path);
  if (rc < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPSaveInfo received error %d trying to save device settings to a temp file", rc);
    return rc;
  }
  LogPrint(s.log, LOG_INFO, kSessionTag,
           "TPSaveInfo successfully retreived and saved device settings to a temp file");
  return 1;
}

namespace {

// Sum of the character codes of a text.
long CharSum(const char* text) {
  long sum = 0;
  // Each byte counts as unsigned; e.g. "AB" sums to 65 + 66 = 131.
  for (const char* p = text; *p != '\0'; ++p) sum += static_cast<unsigned char>(*p);
  return sum;
}

}  // namespace

// The file is read only when the session holds no settings, so a restore right after a TPSaveInfo
// in the same session sends the collected settings and ignores `path`.
int TPRestoreInfo(TPSession& s, const char* path, const char* newSn) {
  if (s.haveSettings == 0) {
    const int rc = ReadInfoFile(s, path);
    if (rc < 0) {
      LogPrint(s.log, LOG_ERROR, kSessionTag,
               "TPRestoreInfo received error %d trying to read device settings from %s", rc,
               path != nullptr ? path : "");
      return rc;
    }
    s.haveSettings = 1;
    // haveMask takes what the file supplied whatever the kind, so only settings found in the file
    // are sent to a logger.
    s.snapshot.haveMask = s.savedMask;
  }
  const bool haveNewSn = newSn != nullptr && newSn[0] != '\0';
  const int type = s.typeCode;
  int rc = 0;
  // missingMask is cleared so that a digital sensor, or a failure, reports nothing missing from an
  // earlier call.
  s.missingMask = 0;
  if (IsLoggerKind(type)) {
    SettingsSnapshot& n = s.snapshot;
    if (haveNewSn) {
      CopyText(n.sn, newSn, kSnSize - 1);
      n.haveMask |= kSetSn;
    }
    // Loggers with a device ID keep the serial number the factory gave them.
    if ((n.haveMask & kSetDeviceId) != 0) n.haveMask &= ~kSetSn;
    // A file names every setting of the layout; only those this logger takes are sent (an Rx70
    // without a modem has no IP port, whatever the file says).
    const uint32_t asked = WritableSettings(n);
    uint32_t mask = asked;
    // When nothing is writable no command is sent and rc stays 0.
    rc = asked != 0 ? DeviceSettings(*s.link, &n, &mask, kSetSetting) : 0;
    // Bits DeviceSettings cleared from `mask` are the settings that did not go back.
    if (rc == 1 || rc == kLinkPartial) s.missingMask = asked & ~mask;
    // A snapshot with nothing held ends the restore here with DeviceSettings' result.
    if (n.haveMask == 0) {
      LogPrint(s.log, LOG_ERROR, kSessionTag,
               "TPRestoreInfo received error %d trying to upload device settings", rc);
      return rc;
    }
  } else if (type == kTypeDigitalSensor) {
    // The new serial number is cut to kSdiSnMax characters.
    if (haveNewSn) CopyText(s.digital.sn, newSn, kSdiSnMax);
    rc = kLinkNotSupported;
    if (s.sdi) {
      CopySensorSettings(s.digital, *s.sdi);
      rc = SDIRestoreInfo(*s.sdi);
    }
  } else if (IsMeterKind(type)) {
    MeterBlock& m = s.meter;
    if (haveNewSn) {
      if (type == kTypeSorbel7 && (m.infoMask & kInfoConfig) != 0) {
        // The config value carries a sum over the serial number's characters.
        long config = 0;
        session_internal::ParseLeadingLong(m.config.data(), &config);
        config = config - CharSum(m.sn.data()) + CharSum(newSn);
        std::snprintf(m.config.data(), m.config.size(), "%u", static_cast<unsigned>(config));
        m.infoMask |= kInfoConfig;
      }
      CopyText(m.sn, newSn, 15);
      m.infoMask |= kInfoSn;
    }
    // Every setting infoMask marks is sent, including a serial number or config changed just
    // above.
    rc = SetInstInfo(s, m.infoMask);
  } else {
    rc = kLinkNotSupported;
  }
  if (rc < 0) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "TPRestoreInfo received error %d trying to upload device settings", rc);
    return rc;
  }
  LogPrint(s.log, LOG_INFO, kSessionTag, "TPRestoreInfo successfully restored device setting");
  // Returns SetInstInfo's, DeviceSettings' or SDIRestoreInfo's non-negative result as is, so 1,
  // kLinkPartial or, for an empty logger write, 0.
  return rc;
}
