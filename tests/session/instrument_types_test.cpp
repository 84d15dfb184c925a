// Device kinds: reading version texts, the per-kind tables and the sensor type names.
#include "session/instrument_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VersionCase {
  const char* text;
  int result;
  int type;
  uint32_t version;
  uint8_t supported;
};

// The version is read as major times 100 plus a two-digit minor part: "3.51" gives 351, and "2.1"
// gives 210. Leading spaces and words after the version are ignored. A code matching no kind,
// including "END", "UNKNOWN" or a bare prefix such as "RX", returns kTypeUnreadable but still
// stores the version. A text with no '.' returns 1, with type unknown and version 0. The supported
// flag depends on kind and version: RX70 1.02 is unsupported while 1.03 is supported, and RX7
// stays unsupported even at 9.99.
TEST(ParseVersionText, ReadsKindAndVersion) {
  const VersionCase cases[] = {
      {"RX70 1.02", 1, kTypeRx70, 102, 0},
      {"Rx70 1.03", 1, kTypeRx70, 103, 1},  // the code is compared in upper case
      {"TS 1.04", 1, kTypeWaypost, 104, 0},
      {"TS 1.05", 1, kTypeWaypost, 105, 1},
      {"SMINI 1.17", 1, kTypeSorbelMini, 117, 0},
      {"SMINI 1.18", 1, kTypeSorbelMini, 118, 1},
      {"PH40 1.49", 1, kTypePH40, 149, 0},
      {"S6B 3.51", 1, kTypeSorbelSeries6, 351, 1},
      {"S6B 3.50", 1, kTypeSorbelSeries6, 350, 0},
      {"RX7 9.99", 1, kTypeRx7, 999, 0},  // never supported
      {"GY 5.00", 1, kTypeGridpost, 500, 0},
      {"QXR 2.1", 1, kTypeSorbelQXR, 210, 1},  // a missing patch digit counts 0
      {"QXR 2", 1, kTypeUnknown, 0, 0},        // no '.': not read at all
      {"fernode 1.00", 1, kTypeFernode, 100, 1},
      {"GEOSN-QA 3.00", 1, kTypeDigitalSensor, 300, 1},
      {"  TQ   2.05 extra words", 1, kTypeTQ8Pro, 205, 1},
      {"END 1.00", kTypeUnreadable, kTypeUnknown, 100, 0},
      {"UNKNOWN 1.00", kTypeUnreadable, kTypeUnknown, 100, 0},
      {"RX 1.00", kTypeUnreadable, kTypeUnknown, 100, 0},  // a prefix of a code is no code
  };
  // Each case also checks that the stored name equals InstrumentTypeName of the expected kind, and
  // that versionText holds at most the first 21 characters of the input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    InstrumentInfo info;
    EXPECT_EQ(ParseVersionText(c.text, &info), c.result);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.supported, c.supported);
    EXPECT_STREQ(info.name.data(), InstrumentTypeName(c.type));
    EXPECT_EQ(std::string(info.versionText.data()), std::string(c.text).substr(0, 21));
  }
}

// Malformed version parts return kTypeUnreadable: letters, a sign, a '.' in place of the
// separating space, or a number too large. The type and version already in the record stay as they
// were.
TEST(ParseVersionText, UnreadableTextsLeaveTheRecordAlone) {
  const char* texts[] = {"RX70 x.05",           "RX70.1.05", "RX70 1.x", "RX70 -1.02",
                         "RX70 99999999999.00", ". ",        "RX70 +.05"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    InstrumentInfo info;
    // Prefilling the record lets the test see that a failed parse changes neither field.
    FillInstrumentInfo(kTypeGCD, 123, &info);
    EXPECT_EQ(ParseVersionText(text, &info), kTypeUnreadable);
    EXPECT_EQ(info.type, kTypeGCD);
    EXPECT_EQ(info.version, 123u);
  }
  InstrumentInfo info;
  // A null text, an empty text and a null record each give kTypeMissingArgument.
  EXPECT_EQ(ParseVersionText(nullptr, &info), kTypeMissingArgument);
  EXPECT_EQ(ParseVersionText("", &info), kTypeMissingArgument);
  EXPECT_EQ(ParseVersionText("RX70 1.05", nullptr), kTypeMissingArgument);
}

// One expected row: the flash range, the extended-memory flag, the INFO start with its segment
// count and size, the bootloader baud rate, the version window with its bounds, and the startup
// time.
struct MapCase {
  int type;
  uint32_t flashStart, flashEnd;
  uint8_t extendedMemory;
  uint32_t infoStart, infoSegments, infoSegmentSize, bslBaud;
  uint8_t versionWindow;
  uint32_t minVersion, maxVersion;
  uint32_t startupTime;
};

// Every kind is filled with version 999 and must report supported. That includes the digital
// sensor, whose window is 250 to 999.
TEST(FillInstrumentInfo, GivesEachKindItsMemoryMapAndWindow) {
  const MapCase cases[] = {
      {kTypeDigitalSensor, 0x8000, 0xF9FF, 0, 0x1000, 3, 64, 9600, 1, 250, 999, 1000},
      {kTypeProbex, 0x2100, 0x1FF00, 1, 0x1000, 3, 64, 57600, 0, 0, 0, 2000},
      {kTypeSorbel7, 0x2100, 0x1FF00, 1, 0x1000, 3, 64, 57600, 1, 202, 999, 8000},
      {kTypeSorbelQXR, 0x5C00, 0x3BFFF, 1, 0x1800, 3, 128, 57600, 0, 0, 0, 8000},
      {kTypeFernode, 0x2100, 0x1FF00, 1, 0x1000, 3, 64, 57600, 0, 0, 0, 6000},
      {kTypeRx70, 0x1100, 0xF9FF, 0, 0x1000, 2, 128, 9600, 0, 0, 0, 6000},
      {kTypeSorbelMini, 0x1100, 0xF9FF, 0, 0x1000, 2, 128, 9600, 0, 0, 0, 8500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    InstrumentInfo info;
    FillInstrumentInfo(c.type, 999, &info);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.flashStart, c.flashStart);
    EXPECT_EQ(info.flashEnd, c.flashEnd);
    EXPECT_EQ(info.extendedMemory, c.extendedMemory);
    EXPECT_EQ(info.infoStart, c.infoStart);
    EXPECT_EQ(info.infoSegments, c.infoSegments);
    EXPECT_EQ(info.infoSegmentSize, c.infoSegmentSize);
    EXPECT_EQ(info.bslBaud, c.bslBaud);
    EXPECT_EQ(info.versionWindow, c.versionWindow);
    EXPECT_EQ(info.minVersion, c.minVersion);
    EXPECT_EQ(info.maxVersion, c.maxVersion);
    EXPECT_EQ(info.startupTime, c.startupTime);
    EXPECT_EQ(info.supported, 1);
  }
  // The stored rows of kinds 10 and 14 keep the generic map; only the record gets the real one.
  EXPECT_EQ(InstrumentCapabilityRow(kTypeDigitalSensor)->flashStart, 0x1100u);
  EXPECT_EQ(InstrumentCapabilityRow(kTypeProbex)->bslBaud, 9600u);
}

// The flags in the record come from the kind's row, so PH40 and Series6 differ in login and erase
// flags. eraseWarning is read straight from the capability row.
TEST(FillInstrumentInfo, CopiesTheFlagsOfTheKind) {
  InstrumentInfo info;
  FillInstrumentInfo(kTypePH40, 200, &info);
  EXPECT_EQ(info.hasSettings, 1);
  EXPECT_EQ(info.canEraseData, 1);
  EXPECT_EQ(info.checkBattery, 0);
  EXPECT_EQ(info.needsLogin, 0);
  EXPECT_EQ(info.hasClock, 1);
  EXPECT_EQ(info.postInit, 0);
  EXPECT_EQ(info.recalNotice, 1);
  FillInstrumentInfo(kTypeSorbelSeries6, 400, &info);
  EXPECT_EQ(info.needsLogin, 1);
  EXPECT_EQ(info.canEraseData, 0);
  EXPECT_EQ(InstrumentCapabilityRow(kTypeWaypost)->eraseWarning, 1);
  EXPECT_EQ(InstrumentCapabilityRow(kTypeSorbelSeries6)->eraseWarning, 0);
}

// Kinds -1, 0, 22, 23 and 127 all fall back to kTypeUnknown, named "UNKNOWN" and unsupported. The
// version passed in is still stored.
TEST(FillInstrumentInfo, KindsOutsideTheTableAreUnknown) {
  for (int type : {-1, 0, 22, 23, 127}) {
    SCOPED_TRACE(type);
    InstrumentInfo info;
    FillInstrumentInfo(type, 500, &info);
    EXPECT_EQ(info.type, kTypeUnknown);
    EXPECT_STREQ(info.name.data(), "UNKNOWN");
    EXPECT_EQ(info.supported, 0);
    EXPECT_EQ(info.version, 500u);
  }
  FillInstrumentInfo(kTypeRx70, 100, nullptr);  // nothing to fill, nothing happens
}

// Code lookup ignores case but needs an exact match: "px" and "PX" give 14, while "PXX", "RX", the
// END and UNKNOWN rows, the empty string and null all give 0.
TEST(InstrumentTables, LookUpByKindAndByCode) {
  struct Case {
    const char* code;
    int type;
  };
  const Case codes[] = {{"PX", 14}, {"px", 14},     {"Rx70", 3}, {"GEOSN-qa", 10}, {"FERNODE", 21},
                        {"END", 0}, {"UNKNOWN", 0}, {"", 0},     {"RX", 0},        {"PXX", 0}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(InstrumentTypeFromCode(c.code), c.type);
  }
  EXPECT_EQ(InstrumentTypeFromCode(nullptr), 0);
  // Every known kind round-trips: looking up its own code gives the same kind back.
  for (int type = kFirstKnownType; type <= kLastKnownType; ++type) {
    EXPECT_EQ(InstrumentTypeFromCode(InstrumentTypeCode(type)), type);
  }

  // A name may differ in case from its code, as "zK3" shows.
  EXPECT_STREQ(InstrumentTypeName(kTypeZK3), "zK3");
  EXPECT_STREQ(InstrumentTypeCode(kTypeDigitalSensor), "GEOSN-QA");
  EXPECT_STREQ(InstrumentTypeCode(kTypeEnd), "END");
  EXPECT_STREQ(InstrumentTypeName(-5), "UNKNOWN");
  EXPECT_STREQ(InstrumentTypeName(200), "UNKNOWN");
  // An out-of-range kind gets nullptr from the row lookup, where the name lookup falls back to
  // "UNKNOWN".
  EXPECT_EQ(InstrumentCapabilityRow(22), nullptr);
  EXPECT_EQ(InstrumentCapabilityRow(-1), nullptr);

  EXPECT_STREQ(InstrumentVersionPath(kTypeProbex), "/versionfinder/Probex-Firmware.html");
  EXPECT_STREQ(InstrumentVersionPath(kTypeTQ8Pro), "/versionfinder/tq8pro-firmware.html");
  // Kinds without a version page, and out-of-range kinds, give an empty path rather than nullptr.
  for (int type : {0, 5, 10, 13, 21, 22, -1}) EXPECT_STREQ(InstrumentVersionPath(type), "");
}

// '|' and 127 share one name. 260, outside the byte range, names the family. Any other value gives
// "Unknown Sensor (type N)" with N in decimal, so 's' gives 115.
TEST(SensorTypeName, NamesLettersAndTheFamily) {
  struct Case {
    uint32_t letter;
    const char* name;
  };
  const Case cases[] = {{'z', "7QA Sensor"},
                        {'x', "7QB Sensor"},
                        {'_', "WN-4 Anemometer"},
                        {'|', "GEOSN-QA Sensor"},
                        {127, "GEOSN-QA Sensor"},
                        {'}', "GQ-RB Sensor"},
                        {260, "OPX Family"},
                        {'s', "Unknown Sensor (type 115)"},
                        {0, "Unknown Sensor (type 0)"},
                        // 32 characters with the terminator: the number is cut.
                        {4294967295u, "Unknown Sensor (type 4294967295"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    std::array<char, kSensorNameSize> name{};
    SensorTypeName(c.letter, name.data(), name.size());
    EXPECT_STREQ(name.data(), c.name);
  }
  // A short buffer gets a cut, terminated name.
  std::array<char, 6> small{};
  // At most size bytes are written, terminator included, so a 6-byte buffer keeps five characters
  // of "7QA Sensor".
  SensorTypeName('z', small.data(), small.size());
  EXPECT_STREQ(small.data(), "7QA S");
}

}  // namespace
