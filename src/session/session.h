// The instrument session: the one object through which an update talks to an instrument to
// connect, log in for service, check battery and firmware, erase logged data, set the clock and
// log out. It owns the instrument's DeviceLink (and the SDI-12 channel of a digital sensor) and
// holds everything learnt about the instrument, so that its settings can be written to a settings
// file before the firmware is replaced and sent back afterwards (meter_info.h, settings_file.h).
//
// Every operation takes the session first and returns an int: 1 (or a positive count) on
// success, a negative code on failure (device_link.h codes pass through unchanged; the session's
// own are below). Log lines carry the tag "Tavo_protocol"; outcomes at LOG_INFO, failures at
// LOG_ERROR unless an operation says otherwise; nothing is logged when the session has no log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/device_link.h"
#include "console/settings.h"
#include "log/log.h"
#include "session/instrument_types.h"

// ---------------------------------------------------------------------------------------------
// Result codes of the session beyond those of device_link.h.
inline constexpr int kSessionLoginFailed = -25;
inline constexpr int kSessionCorruptFirmware = -1;  // the firmware reports itself corrupt
inline constexpr int kSessionNotSupported =
    -120;                                  // instrument or version this updater cannot serve
inline constexpr int kFileMissing = -102;  // settings file does not exist
inline constexpr int kFileDenied = -105;   // settings file may not be opened
inline constexpr int kFileBadHandle = -106;

// One line of text for a session code (those above and kSessionNotSupported), else
// LinkResultText's. kSessionCorruptFirmware shares its number with kLinkNoCapability and only
// TPCheckFirmware returns it, so it reads as the console's here. Never null.
const char* SessionResultText(int code);

inline constexpr const char* kSessionTag = "Tavo_protocol";

// The service code typed at login.
inline constexpr const char* kServiceCode = "*6094";

// Exchange timings (ms).
inline constexpr uint32_t kLoginCharPauseMs = 50;  // between the characters of the login
inline constexpr uint32_t kLoginSettleMs = 100;    // twice, before the line end
inline constexpr uint32_t kLoginAnswerTimeoutMs = 4000;
inline constexpr uint32_t kLogoutTimeoutMs = 2000;
inline constexpr uint32_t kDisconnectPauseMs = 100;
inline constexpr uint32_t kPostTimeoutMs = 7000;
inline constexpr uint32_t kBatteryTimeoutMs = 2000;
inline constexpr uint32_t kMeterEraseTimeoutMs = 17000;
inline constexpr uint32_t kSetSecondsTimeoutMs = 20000;
inline constexpr uint32_t kValueTimeoutMs = 2000;  // every "get -" read of a meter setting
inline constexpr uint32_t kLoginAttempts = 3;
inline constexpr uint32_t kValueAttempts = 3;

// ---------------------------------------------------------------------------------------------
// Record sets: a meter's numbered user records (data in Base64) and equation records.
inline constexpr int kRecordEquation = 1;  // type word "eqn"
inline constexpr int kRecordUser = 2;      // type word "user"
inline constexpr size_t kRecordNameSize = 33;
inline constexpr size_t kRecordDataSize = 101;  // at most 100 characters
inline constexpr int32_t kMaxRecords = 100;     // file keys run 00..99

struct Record {
  std::array<char, kRecordNameSize> name{};  // display name, derived by ExtractNames
  std::array<char, kRecordDataSize> data{};  // the record as the instrument gives it
};

// A count and the records; a read replaces the whole set.
struct RecordSet {
  int32_t count = 0;
  std::vector<Record> records;  // empty: no array
};

// ---------------------------------------------------------------------------------------------
// The meter block: every setting a meter or comm device gives through "get -" commands, and the
// mask of those held. Cleared as a whole.
inline constexpr size_t kMeterCalCount = 20;

struct MeterBlock {
  uint32_t infoMask = 0;  // settings held (kInfo* bits, meter_info.h)
  uint8_t infoType = 0;   // kind copied at the start of every GetInstInfo
  std::array<char, 16> sn{};
  std::array<char, 15> name{};
  std::array<char, 129> location{};
  std::array<char, 19> build{};  // nothing fills it; written empty
  int32_t lang = 0;
  int32_t contr = 0;
  int32_t units = 0;
  uint32_t interval = 0;
  std::array<char, 65> config{};
  std::array<char, 64> autoSec{};
  std::array<char, 129> calprefs{};  // nothing fills it; written empty
  std::array<char, 129> pcUnits{};
  std::array<char, 129> sample{};
  std::array<char, 17> chai{};
  std::array<char, 129> fvals{};
  std::array<char, 129> uvals{};
  std::array<char, 17> adc{};
  std::array<char, 64> adccal{};
  std::array<char, 64> wtoffset{};
  std::array<char, 64> wtfactory{};
  std::array<char, 64> p1offset{};
  std::array<char, 129> sys{};
  std::array<char, 129> adc15{};
  std::array<char, 129> adc30{};
  std::array<char, 17> ext{};
  std::array<char, 129> tadj{};
  std::array<char, 131> hadj{};
  int32_t tau = 0;
  std::array<std::array<char, 129>, kMeterCalCount> cal{};
};

// What the settings file keeps of a digital sensor. The SDI-12 layer fills it when it saves the
// sensor's settings and sends it back when it restores them.
struct DigitalSensorSettings {
  char address = 0;                       // SDI-12 address character
  std::array<char, 37> identification{};  // identification text after the address
  std::array<char, 257> calibration{};    // "?X4!" text
  std::array<char, 257> calibration2{};   // "?Xa!" text
  std::array<char, 33> sn{};              // "?X#!" text
};

// The SDI-12 channel of a digital sensor, defined by the SDI-12 layer. The session owns it; the
// deleter comes with the channel, so this header needs no more than the name.
struct SDIChannel;
using SDIChannelOwner = std::unique_ptr<SDIChannel, void (*)(SDIChannel*)>;

// ---------------------------------------------------------------------------------------------
// The session record. Created once per run; lives until the run ends.
struct TPSession {
  std::unique_ptr<DeviceLink> link;       // the instrument's link, created with the session
  SDIChannelOwner sdi{nullptr, nullptr};  // SDI-12 channel on `link`; null until made
  SettingsSnapshot snapshot;              // a field logger's settings and the identity fields
  MeterBlock meter;                       // a meter's settings
  DigitalSensorSettings digital;          // a digital sensor's settings
  uint8_t typeCode = kTypeUnknown;        // InstrumentType of the connected instrument
  InstrumentInfo identity;                // copy made at connect
  uint8_t haveSettings = 0;  // 1 once settings were collected or read from a settings file
  RecordSet userRecords;
  RecordSet eqnRecords;
  LogChannel* log = nullptr;  // not owned; null: no logging
  uint32_t savedMask = 0;     // bits held for the restore: logger haveMask or meter infoMask
  uint32_t missingMask = 0;   // bits the last save could not collect or restore could not send
};

// A new session on `log` (may be null; it must outlive the session): its DeviceLink on the same
// log with the port closed, snapshot, meter block, saved mask, settings flag and record sets
// cleared. Never null; check link->status for a link whose buffers could not be allocated.
std::unique_ptr<TPSession> TPSessionCreate(LogChannel* log);

// Frees both record sets and the SDI-12 channel, destroys the DeviceLink (which disconnects when
// still connected), then the session; `session` becomes null.
void TPSessionDestroy(std::unique_ptr<TPSession>& session);

// Opens the instrument on `portName` (a device path, up to 64 characters) and identifies it:
// connects and logs into the console at `baudCode` (2 = 9600; the link raises the rate where the
// instrument can) with `tries` attempts per command (0: the link's default), reads type and
// version and fills `info` (and `identity`, `typeCode` and the identity fields of `snapshot`).
// Returns 1; kLinkMissingArgument (empty port name or null info, nothing touched),
// kLinkNothingListening, kLinkBslConnected / kLinkBslWaiting (the resident bootloader answered),
// kSessionNotSupported (unsupported version, or a console this updater cannot serve), or another
// link or serial code.
int TPConnect(TPSession& session, const char* portName, uint8_t baudCode, uint32_t tries,
              InstrumentInfo* info);

// Logs in for service: "login *6094" typed one character at a time (50 ms apart), then "\n\r";
// an answer holding "OK" or "6094" is success. Up to three attempts, each purging first.
// Returns 1, or kSessionLoginFailed when no attempt was answered with either text.
int TPLogin(TPSession& session);

// Sends "logout" when the kind needs a login and `sendLogout` is set (its answer is not judged),
// then disconnects. Returns the disconnect's result (1, or 0 when not connected).
int TPLogout(TPSession& session, bool sendLogout);

// Runs the firmware self-test ("post -init" with `init`, else "post"). Returns 1 ("Code Good!"),
// kSessionCorruptFirmware ("Code Corrupt!"), kLinkBadAnswer (any other answer), or the
// command's code; nothing heard at all is kLinkNoAnswer, never success.
int TPCheckFirmware(TPSession& session, bool init);

// Reads the battery charge ("get -batt") into *percent. Returns 1; kLinkMissingArgument (null
// percent); kLinkBadAnswer (no number at the answer's start, *percent untouched); or the
// command's code with *percent = -1 when nothing came back.
int TPCheckBattery(TPSession& session, int* percent);

// Erases the logged data after an update. Field loggers (kinds 2, 3, 4, 18, 19): EraseData of the
// link, after reading the attached device's name when the link does not know it yet. Meters
// (kinds 7, 8, 9, 11, 14, 15, 16): "yes" answered "OK" (1), "DataFlash FAIL"
// (kLinkDataFlashBroken) or anything else (kLinkBadAnswer). Any other kind: kLinkNotSupported,
// nothing sent.
int TPEraseData(TPSession& session);

// Sets the instrument's clock to the computer's local time. Kinds 8, 11, 15, 16 and 21 get
// "set -sec N" (N = local seconds since 2000-01-01); other kinds with a clock DeviceTime. Returns
// 1; kLinkNotSupported (the kind has no clock); kLinkBadAnswer (an answer without "OK", or the
// computer clock unreadable); or the command's code. Logged at LOG_DETAIL.
int TPSetTime(TPSession& session);

// Reads one text setting: sends `command` + "\r" (at most 511 characters), copies the answer's
// first line (one leading CR and LF skipped, at most `maximum` characters) into `dest`, which
// holds `maximum` + 1 bytes. Up to three attempts. Returns 1; kLinkBadAnswer ("Error", an empty
// line, or the prompt instead of a value); or the command's code. On failure `dest` is empty.
int GetValueString(TPSession& session, const char* command, uint32_t timeoutMs, char* dest,
                   size_t maximum);

// Reads one number setting the same way (the decimal number after the answer's first CR and one
// LF). Up to three attempts. Returns 1 (*value set), kLinkBadAnswer or the command's code
// (*value untouched).
int GetValueLong(TPSession& session, const char* command, uint32_t timeoutMs, long* value);
