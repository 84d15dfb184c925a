// Device kinds: every instrument the updater can meet is one of a fixed list of kinds, and the
// kind decides what differs between instruments (supported versions, flash and INFO layout,
// bootloader baud rate, settings handling, login, battery check, clock, data erase and the
// document the version service keeps for it). All tables are constant data indexed by the kind
// number; nothing here talks to a device or logs.
//
// Results: 1 on success, -10 for a missing argument, -30 for a version text that cannot be read
// or names no known kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Kind numbers; kTypeEnd only ends the code table.
enum InstrumentType : int8_t {
  kTypeUnknown = 0,
  kTypeRx7 = 1,
  kTypeRx7b = 2,
  kTypeRx70 = 3,
  kTypeWaypost = 4,
  kTypeGridpost = 5,
  kTypeSorbelMini = 6,
  kTypeTQ8Pro = 7,
  kTypePH40 = 8,
  kTypeLeafStomameter = 9,
  kTypeDigitalSensor = 10,
  kTypeSorbixQF = 11,
  kTypeSorbelSeries6 = 12,
  kTypeGCD = 13,
  kTypeProbex = 14,
  kTypeSorbel7 = 15,
  kTypeSorbelQXR = 16,
  kTypeMQ7D = 17,
  kTypeZK3 = 18,
  kTypeQTL6 = 19,
  kTypeSorbelTor = 20,
  kTypeFernode = 21,
  kTypeEnd = 22,
};

inline constexpr int kFirstKnownType = 1;
inline constexpr int kLastKnownType = 21;

inline constexpr int kTypeMissingArgument = -10;
inline constexpr int kTypeUnreadable = -30;

inline constexpr size_t kInstrumentNameSize = 33;  // display name and terminator
inline constexpr size_t kVersionTextSize = 22;     // version text (21 characters) and terminator
inline constexpr size_t kSensorNameSize = 32;      // sensor display name and terminator

// One row of the per-kind capability table. Flash and INFO addresses are byte addresses of the
// microcontroller, times are milliseconds, flags are 0 or 1.
struct InstrumentCapabilities {
  uint32_t startupTime;
  uint8_t hasSettings;
  uint8_t canEraseData;
  uint8_t eraseWarning;
  uint8_t checkBattery;
  uint8_t needsLogin;
  uint8_t hasClock;
  uint8_t postInit;
  uint8_t recalNotice;
  uint32_t flashStart;
  uint32_t flashEnd;
  uint8_t extendedMemory;
  uint32_t infoStart;
  uint32_t infoSegments;
  uint32_t infoSegmentSize;
  uint32_t bslBaud;
};

// Identity and capabilities of one connected instrument, filled by FillInstrumentInfo or
// ParseVersionText. Owned by its caller.
struct InstrumentInfo {
  int8_t type = kTypeUnknown;
  std::array<char, kInstrumentNameSize> name{};
  std::array<char, kVersionTextSize> versionText{};
  uint32_t version = 0;      // major*100 + minor*10 + patch
  uint32_t startupTime = 0;  // ms after a restart before the console answers
  uint8_t hasSettings = 0;
  uint8_t canEraseData = 0;
  uint8_t checkBattery = 0;
  uint8_t needsLogin = 0;
  uint8_t hasClock = 0;
  uint8_t supported = 0;
  uint8_t postInit = 0;        // the self-test is "post -init" rather than "post"
  uint8_t recalNotice = 0;     // show a recalibration notice after the update
  uint32_t flashStart = 0;     // first main flash byte address to erase and program
  uint32_t flashEnd = 0;       // main flash end address
  uint8_t extendedMemory = 0;  // flash reaches above 0xFFFF: five-digit bootloader addresses
  uint32_t infoStart = 0;
  uint32_t infoSegments = 0;
  uint32_t infoSegmentSize = 0;
  uint32_t bslBaud = 0;
  uint32_t minVersion = 0;
  uint32_t maxVersion = 0;
  uint8_t versionWindow = 0;  // minVersion..maxVersion applies
};

// Display name of a kind ("Rx70", "Digital Sensor"); "UNKNOWN" for a number outside 0..22.
const char* InstrumentTypeName(int type);

// Code word of a kind ("RX70", "GEOSN-QA"): the first word of the instrument's version text in
// upper case. "UNKNOWN" for a number outside 0..22.
const char* InstrumentTypeCode(int type);

// The stored capability row of kind 0..21, or null for any other number. The stored rows of
// kinds 10 and 14 hold the generic memory map; FillInstrumentInfo puts the real one in place,
// so take flash, INFO and baud values from an InstrumentInfo, not from here.
const InstrumentCapabilities* InstrumentCapabilityRow(int type);

// Path of the version service's document for the kind; "" when it has none (kinds 0, 5, 10, 13,
// 21 and any number outside 1..21).
const char* InstrumentVersionPath(int type);

// Kind number 1..21 whose code word equals `code` ignoring case ("px" and "PX" give 14);
// 0 when `code` is null or names no kind.
int InstrumentTypeFromCode(const char* code);

// Fills `info` from the tables for `type` and `version` (nothing when `info` is null): clears the
// record, copies the display name and capabilities, applies the kind's supported-version rule,
// the real memory maps of kinds 10 and 14 and the version windows of kinds 10 and 15. A kind
// outside 1..21 gives type 0, name "UNKNOWN" and supported 0.
void FillInstrumentInfo(int type, uint32_t version, InstrumentInfo* info);

// Reads an instrument's version text ("RX70 2.05": code word, space, major.minor[patch]) and
// fills `info` through FillInstrumentInfo, keeping the text (cut to 21 characters) in
// versionText. The code word is compared in upper case.
// Returns 1; -10 when `text` or `info` is null or `text` is empty; -30 when the version cannot
// be read (`info` untouched) or the code names no kind (`info` then describes kind 0 with the
// version read). A text without '.' is not read at all: kind 0, version 0, result 1.
int ParseVersionText(const char* text, InstrumentInfo* info);

// Writes the display name of a digital sensor's type letter (or the family value 260) into
// `out` (`size` bytes, at most kSensorNameSize are needed; always terminated when size > 0).
void SensorTypeName(uint32_t letter, char* out, size_t size);
// True when `letter` is a sensor type SensorTypeName knows by name (the OPX family value too).
bool IsKnownSensorType(uint32_t letter);
