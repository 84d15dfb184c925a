/*
 * Maps kind numbers to display names, code words, capability rows, version-service paths and
 * sensor names, all held in constant tables indexed by the kind number or searched linearly.
 * ParseVersionText is the main path: ReadVersionFields splits the text into a word and a version,
 * InstrumentTypeFromCode turns the word into a kind, and FillInstrumentInfo builds the record.
 * FillInstrumentInfo copies that kind's capability row, decides support through VersionSupported,
 * and then applies the memory maps and version windows that only some kinds have. No state is
 * shared or changed between calls, so the functions may be called in any order.
 */
#include "session/instrument_types.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// `code` is the word InstrumentTypeFromCode compares, ignoring case; `name` is what
// InstrumentTypeName returns.
struct TypeNames {
  const char* code;
  const char* name;
};

// Holds kTypeEnd + 1 rows, so every number from 0 to 22 indexes it directly. Row 0 is the fallback
// for numbers outside that range. InstrumentTypeFromCode only searches rows 1..21, so the
// "UNKNOWN" and "END" words never match a code.
constexpr std::array<TypeNames, kTypeEnd + 1> kTypeNames = {{
    {"UNKNOWN", "UNKNOWN"},
    {"RX7", "Rx7"},
    {"RX7B", "Rx7b"},
    {"RX70", "Rx70"},
    {"TS", "Waypost"},
    {"GY", "Gridpost"},
    {"SMINI", "Sorbel Mini"},
    {"TQ", "TQ8 Pro"},
    {"PH40", "Photara PH-40"},
    {"LS", "Leaf Stomameter"},
    {"GEOSN-QA", "Digital Sensor"},
    {"SXQF", "Sorbix QF"},
    {"S6B", "Sorbel Series 6"},
    {"GCD", "GCD"},
    {"PX", "Probex"},
    {"SB7", "Sorbel 7"},
    {"QXR", "Sorbel QXR"},
    {"MQ7D", "MQ7D"},
    {"ZK3", "zK3"},
    {"QTL", "QTL6 Logger"},
    {"TOR", "Sorbel Tor"},
    {"FERNODE", "fernode"},
    {"END", "END"},
}};

// Most kinds share the small-flash memory map; only the start-up time and the flags differ.
constexpr InstrumentCapabilities Small(uint32_t startupTime, uint8_t hasSettings,
                                       uint8_t canEraseData, uint8_t eraseWarning,
                                       uint8_t checkBattery, uint8_t needsLogin, uint8_t hasClock,
                                       uint8_t postInit, uint8_t recalNotice) {
  // The braces fill InstrumentCapabilities in declaration order, so the flags must stay in the
  // struct's field order. The fixed tail gives flash 0x1100..0xF9FF, extendedMemory 0, INFO at
  // 0x1000 with 2 segments of 128 bytes, and a bootloader rate of 9600.
  return {startupTime, hasSettings, canEraseData, eraseWarning, checkBattery, needsLogin,
          hasClock,    postInit,    recalNotice,  0x1100,       0xF9FF,       0,
          0x1000,      2,           128,          9600};
}

// The large-flash kinds (five-digit addresses, 57600 baud bootloader).
constexpr InstrumentCapabilities Large(uint32_t startupTime, uint8_t hasSettings,
                                       uint8_t canEraseData, uint8_t eraseWarning,
                                       uint8_t checkBattery, uint8_t needsLogin, uint8_t hasClock,
                                       uint8_t postInit, uint8_t recalNotice, uint32_t flashStart,
                                       uint32_t flashEnd, uint32_t infoStart,
                                       uint32_t infoSegmentSize) {
  // Compared with Small, the caller chooses the flash range, INFO start and segment size.
  // extendedMemory is fixed at 1, there are 3 INFO segments and the bootloader rate is 57600.
  return {startupTime, hasSettings, canEraseData,    eraseWarning, checkBattery, needsLogin,
          hasClock,    postInit,    recalNotice,     flashStart,   flashEnd,     1,
          infoStart,   3,           infoSegmentSize, 57600};
}

// Rows 10 and 14 hold the generic map here; FillInstrumentInfo applies their real one.
constexpr std::array<InstrumentCapabilities, kLastKnownType + 1> kCapabilities = {{
    Small(7000, 0, 0, 0, 0, 0, 0, 0, 0),                                // 0
    Small(1000, 1, 0, 1, 1, 0, 1, 1, 0),                                // 1
    Small(1000, 1, 0, 1, 1, 0, 1, 1, 0),                                // 2
    Small(6000, 1, 1, 1, 1, 0, 1, 1, 0),                                // 3
    Small(6000, 1, 1, 1, 1, 0, 0, 1, 0),                                // 4
    Small(4000, 1, 1, 1, 0, 0, 0, 1, 0),                                // 5
    Small(8500, 1, 0, 0, 0, 1, 0, 0, 0),                                // 6
    Small(7000, 1, 1, 1, 1, 0, 1, 0, 0),                                // 7
    Small(3000, 1, 1, 1, 0, 0, 1, 0, 1),                                // 8
    Small(7000, 1, 1, 1, 1, 0, 1, 0, 1),                                // 9
    Small(1000, 0, 0, 0, 0, 0, 0, 0, 0),                                // 10
    Small(2000, 1, 1, 1, 0, 0, 1, 0, 0),                                // 11
    Small(2000, 1, 0, 0, 0, 1, 0, 0, 0),                                // 12
    Small(7000, 1, 0, 0, 1, 0, 0, 0, 0),                                // 13
    Small(2000, 1, 1, 1, 1, 0, 1, 0, 0),                                // 14
    Large(8000, 1, 1, 1, 0, 1, 1, 0, 0, 0x2100, 0x1FF00, 0x1000, 64),   // 15
    Large(8000, 1, 1, 1, 0, 0, 1, 0, 0, 0x5C00, 0x3BFFF, 0x1800, 128),  // 16
    Small(2000, 1, 0, 0, 0, 1, 0, 0, 0),                                // 17
    Small(6000, 1, 1, 1, 1, 0, 1, 1, 0),                                // 18
    Small(6000, 1, 1, 1, 0, 0, 1, 1, 0),                                // 19
    Small(2000, 1, 0, 0, 0, 1, 0, 0, 0),                                // 20
    Large(6000, 1, 0, 0, 0, 0, 1, 1, 0, 0x2100, 0x1FF00, 0x1000, 64),   // 21
}};

// Indexed directly by kind 0..21; an empty string means the version service keeps no document for
// that kind.
constexpr std::array<const char*, kLastKnownType + 1> kVersionPaths = {{
    "",
    "/versionfinder/Rx7-Firmware.html",
    "/versionfinder/Rx7b-Firmware.html",
    "/versionfinder/Rx70-Firmware.html",
    "/versionfinder/Waypost-Firmware.html",
    "",
    "/versionfinder/SMini-Firmware.txt",
    "/versionfinder/tq8pro-firmware.html",
    "/versionfinder/PH40Firmware.txt",
    "/versionfinder/leafstomameter-firmware.html",
    "",
    "/versionfinder/SXQF-Firmware.txt",
    "/versionfinder/SBS6-Firmware.txt",
    "",
    "/versionfinder/Probex-Firmware.html",
    "/versionfinder/SorbelSeries7.txt",
    "/versionfinder/QXRFirmware.txt",
    "/versionfinder/MQ7D-Firmware.txt",
    "/versionfinder/zK3-Firmware.html",
    "/versionfinder/QTL6-Firmware.html",
    "/versionfinder/Tor-Firmware.txt",
    "",
}};

// `letter` is 32 bits wide so the family value 260, which is beyond any char, fits in the same
// table as the letters.
struct SensorName {
  uint32_t letter;
  const char* name;
};

// Not a type letter: a value above the char range that stands for a whole sensor family.
constexpr uint32_t kOpxFamily = 260;

// Every letter appears once, so the linear first-match search does not depend on row order. Three
// different letters share one display name.
constexpr std::array<SensorName, 17> kSensorNames = {{
    {'_', "WN-4 Anemometer"},
    {'l', "HPX-6C Sensor"},
    {'m', "FY-8F Sensor"},
    {'p', "HM-5 Sensor"},
    {'q', "FY-8 Sensor"},
    {'t', "QCL Sensor"},
    {'u', "K9 Drain Gauge"},
    {'v', "KR4 Sensor"},
    {'w', "KW4 Sensor"},
    {'x', "7QB Sensor"},
    {'y', "HPX-6 Sensor"},
    {'z', "7QA Sensor"},
    {'|', "GEOSN-QA Sensor"},
    {'~', "GEOSN-QA Sensor"},
    {127, "GEOSN-QA Sensor"},
    {'}', "GQ-RB Sensor"},
    {kOpxFamily, "OPX Family"},
}};

// 1..21; kind 0 (unknown) and 22 (table end) are excluded.
bool IsKnownType(int type) {
  return type >= kFirstKnownType && type <= kLastKnownType;
}

// Walks both strings until either one ends, then requires both to have ended together, so "px"
// equals "PX" but "P" does not equal "PX". The cast to unsigned char keeps negative chars out of
// toupper.
bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) !=
        std::toupper(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// The cast keeps a negative char, which is undefined for isspace, out of the call.
bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
// ASCII digits only, independent of the locale.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Lowest version each kind may be updated from; kinds 0, 1 and 5 never.
bool VersionSupported(int type, uint32_t version) {
  // `version` is major*100 + minor*10 + patch, so "2.05" arrives as 205. For example, kTypeRx70 at
  // 102 gives false and at 103 gives true. Known kinds not listed here are supported at every
  // version; numbers outside 1..21 never are.
  switch (type) {
    case kTypeUnknown:
    case kTypeRx7:
    case kTypeGridpost:
      return false;
    case kTypeRx70:
      return version >= 103;
    case kTypeWaypost:
      return version >= 105;
    case kTypeSorbelMini:
      return version >= 118;
    case kTypePH40:
      return version >= 150;
    case kTypeSorbelSeries6:
      return version >= 351;
    default:
      return IsKnownType(type);
  }
}

// The version text read the way "%s %d.%1d%1d" reads it, but without the undefined behaviour
// of an overflowing %d: a word, white space, a non-negative major number, '.', one minor digit
// and an optional patch digit. Returns the number of fields read (the word counts as one).
struct VersionFields {
  // Up to 31 characters plus the terminator; the bound in the copy loop keeps the terminator slot
  // free.
  std::array<char, 32> word{};
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

// Trace of "RX70 2.05": the word is "RX70", major 2, minor 0, patch 5, returning 4. "RX70 2.1"
// returns 3 with patch 0, "RX70 2" returns 2 and "RX70 x" returns 1. Fields that were not reached
// keep their zero defaults.
int ReadVersionFields(const char* text, VersionFields& fields) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  // A blank or all-space text yields no fields at all.
  if (*p == '\0') return 0;
  size_t length = 0;
  for (; *p != '\0' && !IsSpace(*p); ++p) {
    // A word longer than any code word cannot name a kind; keep it long enough to fail the
    // comparison rather than to match a prefix.
    if (length + 1 < fields.word.size()) fields.word[length++] = *p;
  }
  fields.word[length] = '\0';
  while (IsSpace(*p)) ++p;
  // Accepts a leading '+' as %d would.
  if (*p == '+') ++p;
  if (!IsDigit(*p)) return 1;
  // Majors beyond this would overflow major*100 in 32 bits; no real firmware comes near it.
  constexpr uint32_t kMaxMajor = 40000000;
  // The 64-bit accumulator lets one more digit land past kMaxMajor without wrapping (40000000 * 10
  // + 9 fits easily), so the check after each digit catches the overflow.
  uint64_t major = 0;
  for (; IsDigit(*p); ++p) {
    major = major * 10 + static_cast<uint32_t>(*p - '0');
    // A major that is too large counts only as the word. fields.major stays 0, and
    // ParseVersionText treats fewer than 3 fields as unreadable.
    if (major > kMaxMajor) return 1;
  }
  fields.major = static_cast<uint32_t>(major);
  if (*p != '.') return 2;
  ++p;
  while (IsSpace(*p)) ++p;
  if (!IsDigit(*p)) return 2;
  fields.minor = static_cast<uint32_t>(*p++ - '0');
  while (IsSpace(*p)) ++p;
  // Without a patch digit the result is 3: "2.1" becomes major 2, minor 1, patch 0, which is
  // version 210.
  if (!IsDigit(*p)) return 3;
  // Only one patch digit is taken and the rest is ignored, so "2.051" gives version 205.
  fields.patch = static_cast<uint32_t>(*p - '0');
  return 4;
}

}  // namespace

// 22 is in range and gives "END"; negative numbers and numbers above 22 give row 0.
const char* InstrumentTypeName(int type) {
  if (type < 0 || type > kTypeEnd) return kTypeNames[kTypeUnknown].name;
  return kTypeNames[static_cast<size_t>(type)].name;
}

const char* InstrumentTypeCode(int type) {
  if (type < 0 || type > kTypeEnd) return kTypeNames[kTypeUnknown].code;
  return kTypeNames[static_cast<size_t>(type)].code;
}

// Returns a pointer into the static table, valid for the life of the program. Kind 0 has a row
// here, although IsKnownType rejects it.
const InstrumentCapabilities* InstrumentCapabilityRow(int type) {
  if (type < 0 || type > kLastKnownType) return nullptr;
  return &kCapabilities[static_cast<size_t>(type)];
}

const char* InstrumentVersionPath(int type) {
  if (!IsKnownType(type)) return "";
  return kVersionPaths[static_cast<size_t>(type)];
}

// Searches kinds 1..21 in order and returns the first whose code matches.
int InstrumentTypeFromCode(const char* code) {
  if (code == nullptr) return kTypeUnknown;
  for (int type = kFirstKnownType; type <= kLastKnownType; ++type) {
    if (EqualIgnoringCase(code, kTypeNames[static_cast<size_t>(type)].code)) return type;
  }
  return kTypeUnknown;
}

void FillInstrumentInfo(int type, uint32_t version, InstrumentInfo* info) {
  if (info == nullptr) return;
  *info = InstrumentInfo{};
  const bool known = IsKnownType(type);
  // Unknown kinds take row 0's capabilities, and their type is stored as 0.
  const InstrumentCapabilities& row = kCapabilities[known ? static_cast<size_t>(type) : 0];
  info->type = static_cast<int8_t>(known ? type : kTypeUnknown);
  info->version = version;
  // snprintf cuts the name to the field size and always terminates it.
  std::snprintf(info->name.data(), info->name.size(), "%s", InstrumentTypeName(info->type));
  info->startupTime = row.startupTime;
  info->hasSettings = row.hasSettings;
  info->canEraseData = row.canEraseData;
  info->checkBattery = row.checkBattery;
  info->needsLogin = row.needsLogin;
  info->hasClock = row.hasClock;
  info->postInit = row.postInit;
  info->recalNotice = row.recalNotice;
  info->flashStart = row.flashStart;
  info->flashEnd = row.flashEnd;
  info->extendedMemory = row.extendedMemory;
  info->infoStart = row.infoStart;
  info->infoSegments = row.infoSegments;
  info->infoSegmentSize = row.infoSegmentSize;
  info->bslBaud = row.bslBaud;
  info->supported = VersionSupported(info->type, version) ? 1 : 0;

  // Kinds 10, 14 and 15 count as supported whatever VersionSupported said. Kinds 10 and 15 get a
  // version window (250..999 and 202..999). Kinds 10 and 14 replace the generic memory map of
  // their stored rows.
  switch (info->type) {
    case kTypeDigitalSensor:
      info->supported = 1;
      info->minVersion = 250;
      info->maxVersion = 999;
      info->versionWindow = 1;
      info->flashStart = 0x8000;
      info->flashEnd = 0xF9FF;
      info->infoStart = 0x1000;
      info->infoSegments = 3;
      info->infoSegmentSize = 64;
      break;
    case kTypeProbex:
      info->supported = 1;
      info->extendedMemory = 1;
      info->flashStart = 0x2100;
      info->flashEnd = 0x1FF00;
      info->infoStart = 0x1000;
      info->infoSegments = 3;
      info->infoSegmentSize = 64;
      info->bslBaud = 57600;
      break;
    case kTypeSorbel7:
      info->supported = 1;
      info->minVersion = 202;
      info->maxVersion = 999;
      info->versionWindow = 1;
      break;
    default:
      break;
  }
}

int ParseVersionText(const char* text, InstrumentInfo* info) {
  if (text == nullptr || info == nullptr || *text == '\0') return kTypeMissingArgument;

  int type = kTypeUnknown;
  uint32_t version = 0;
  int result = 1;
  // Without a '.', the text is not parsed: the kind stays 0, the version 0, and the result 1.
  if (std::strchr(text, '.') != nullptr) {
    VersionFields fields;
    // The minor digit is required. Returning here, before FillInstrumentInfo, leaves `info`
    // exactly as the caller gave it.
    if (ReadVersionFields(text, fields) < 3) return kTypeUnreadable;
    // At most 40000000*100 + 99, which still fits in 32 bits. For example, "RX70 2.05" gives 2*100
    // + 0*10 + 5 = 205.
    version = fields.major * 100 + fields.minor * 10 + fields.patch;
    type = InstrumentTypeFromCode(fields.word.data());
    // An unknown word still fills `info`, as kind 0 with the version that was read.
    if (type == kTypeUnknown) result = kTypeUnreadable;
  }
  FillInstrumentInfo(type, version, info);
  // Keeps the caller's whole original text, cut to 21 characters.
  std::snprintf(info->versionText.data(), info->versionText.size(), "%s", text);
  return result;
}

bool IsKnownSensorType(uint32_t letter) {
  for (const SensorName& entry : kSensorNames) {
    if (entry.letter == letter) return true;
  }
  return false;
}

// An unknown letter is reported by its number; letter 65, for example, writes "Unknown Sensor
// (type 65)". snprintf cuts the text to `size` and terminates it.
void SensorTypeName(uint32_t letter, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  for (const SensorName& entry : kSensorNames) {
    if (entry.letter == letter) {
      std::snprintf(out, size, "%s", entry.name);
      return;
    }
  }
  std::snprintf(out, size, "Unknown Sensor (type %u)", static_cast<unsigned>(letter));
}
