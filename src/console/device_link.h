// The instrument device object and its console: one DeviceLink per instrument connection, the
// command primitive that sends a console line and collects the answer, the radio wake and query,
// login, version, baud rate and disconnect.
//
// Every operation is synchronous and returns an int: a positive value on success, a negative
// result code (below) on failure, 0 where an operation says so. Lines go to the link's cmdLog
// with the port name as tag: failures at LOG_ERROR, progress at LOG_DETAIL; nothing is logged
// when the link has no channel. Console commands are ASCII lines ending in "\r"; the instrument
// ends each answer with its prompt ">".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "serial/serial.h"

// ---------------------------------------------------------------------------------------------
// Result codes shared by every console operation (the serial layer's codes pass through
// unchanged; none of them collides with these).
inline constexpr int kLinkOk = 1;
inline constexpr int kLinkNoCapability = -1;  // instrument lacks it (nothing sent) / nothing usable
inline constexpr int kLinkMissingArgument = -10;
inline constexpr int kLinkInvalidArgument = -11;   // invalid argument or option
inline constexpr int kLinkSettingRefused = -12;    // setting this link or instrument cannot take
inline constexpr int kLinkNotSupported = -13;      // link kind refused, or old console below 1.10
inline constexpr int kLinkNothingListening = -20;  // nothing answered on the port
inline constexpr int kLinkNoAnswer = -21;          // no answer at all on any attempt
inline constexpr int kLinkOnlyEmpty = -22;         // only empty reads; no answer to the query
inline constexpr int kLinkModemSetup = -23;        // the computer's radio modem refused its setup
inline constexpr int kLinkBadAnswer = -30;         // answer did not parse
inline constexpr int kLinkEmptyAnswer = -31;       // just the prompt
inline constexpr int kLinkEcho = -32;              // the commands come back (relay or fault)
inline constexpr int kLinkRelay = -33;             // a relay is active
inline constexpr int kLinkRefused = -34;           // "ERROR", "Unsupported" or "?"
inline constexpr int kLinkPartial = -35;           // some of several settings failed
inline constexpr int kLinkEmptyName = -36;         // the name query got an empty answer
inline constexpr int kLinkIdentity = -37;          // identity check failed
inline constexpr int kLinkCancelled = -40;         // the progress hook said stop
inline constexpr int kLinkNoRadio = -45;
inline constexpr int kLinkBaudLost = -46;       // a rate change failed and the device went silent
inline constexpr int kNameBadChar = -50;        // control character, space, 127 or 255
inline constexpr int kNameForbiddenChar = -51;  // one of ? \ " / < > * | : ; ,
inline constexpr int kNameReserved = -52;       // a console keyword
inline constexpr int kNameEmpty = -53;
inline constexpr int kNameTooLong = -54;   // more than 8 characters
inline constexpr int kNameHighChar = -56;  // a byte of 128 or above
inline constexpr int kLinkNoMemory = -60;
inline constexpr int kLinkDataFlashBroken = -65;
inline constexpr int kLinkBslConnected = -80;  // the resident bootloader answered
inline constexpr int kLinkBslWaiting = -81;    // the resident bootloader waits for a host

// A one-line description of a result code of this layer or of the serial layer ("no answer
// from the device"), for messages: one text per code; "error" for codes neither knows. Never
// null.
const char* LinkResultText(int code);

// ---------------------------------------------------------------------------------------------
// Link kinds (ConnectRequest::linkType, and the link state of DeviceLink::request).
inline constexpr uint8_t kLinkNone = 0;  // not connected
inline constexpr uint8_t kLinkCable = 10;
inline constexpr uint8_t kLinkRadio = 30;

// Baud codes: index into kBaudTable. Every connection starts at code 2 (9600).
inline constexpr uint8_t kBaudCode9600 = 2;
inline constexpr std::array<uint32_t, 9> kBaudTable = {0,     1200,   9600,   19200, 38400,
                                                       57600, 115200, 230400, 460800};
// The rate of `code`, or 0 for code 0 and codes beyond the table.
inline uint32_t BaudOfCode(uint8_t code) {
  return code < kBaudTable.size() ? kBaudTable[code] : 0;
}

// Capability bits of SettingsSnapshot::capabilities (a clear bit: the command is not sent and the
// operation returns kLinkNoCapability).
inline constexpr uint32_t kCapBaud = 0x1;   // "set -baud"
inline constexpr uint32_t kCapWake = 0x10;  // measurement interval and PADC
inline constexpr uint32_t kCapPorts = 0x20;
inline constexpr uint32_t kCapTrait = 0x40;   // "get -trait"
inline constexpr uint32_t kCapRadio = 0x100;  // a radio is fitted
inline constexpr uint32_t kCapRmode = 0x200;
inline constexpr uint32_t kCapClock = 0x1000;
inline constexpr uint32_t kCapAdc = 0x10000;
inline constexpr uint32_t kCapDataParam = 0x20000;
inline constexpr uint32_t kCapBuild = 0x40000;
inline constexpr uint32_t kCapTavoSeconds = 0x80000;  // clock set and read as a seconds count
inline constexpr uint32_t kCapAdcShort = 0x100000;    // ADC calibration with one factor pair
inline constexpr uint32_t kCapSiteGroup = 0x1000000;  // device ID, report, depths, site, time zone
inline constexpr uint32_t kCapPosition = 0x4000000;   // latitude and longitude

// Radio request bits (Rq1Config's mask; also settings bits 10 to 12).
inline constexpr uint32_t kRadioRch = 0x400;
inline constexpr uint32_t kRadioRsch = 0x800;
inline constexpr uint32_t kRadioRver = 0x1000;

// Console type codes (SettingsSnapshot::typeCode), from the first word of the version line.
inline constexpr uint8_t kConsoleTypeUnknown = 0;
inline constexpr uint8_t kConsoleTypeUnknownLogger = 1;
inline constexpr uint8_t kConsoleTypeRx7 = 2;  // the first logger model; may have the old console
inline constexpr uint8_t kConsoleTypeRx70 = 3;
inline constexpr uint8_t kConsoleTypeWaypost = 4;
inline constexpr uint8_t kConsoleTypeGridpost = 5;
inline constexpr uint8_t kConsoleTypeRx7b = 6;
inline constexpr uint8_t kConsoleTypeGeneric = 7;
inline constexpr uint8_t kConsoleTypeCommDevice = 8;
inline constexpr uint8_t kConsoleTypeCalibrator = 9;
inline constexpr uint8_t kConsoleTypeProbex = 10;
inline constexpr uint8_t kConsoleTypeZk3 = 11;
inline constexpr uint8_t kConsoleTypeQtl6 = 12;

// The type code of a console word (compared in upper case, whole): kConsoleTypeUnknown for any
// other.
uint8_t ConsoleTypeCode(std::string_view word);
// The display name of a type code ("Unknown" beyond the table). Never null.
const char* ConsoleTypeName(uint8_t typeCode);

// ---------------------------------------------------------------------------------------------
// Fixed text fields. Sizes include the terminator.
inline constexpr size_t kDeviceNameSize = 9;  // console device name, at most 8 characters
inline constexpr size_t kDeviceNameMax = 8;
inline constexpr size_t kTypeNameFieldSize = 32;
inline constexpr size_t kDeviceIdSize = 9;
inline constexpr size_t kSnSize = 16;
inline constexpr size_t kVersionFieldSize = 21;
inline constexpr size_t kBuildSize = 17;
inline constexpr size_t kSiteSize = 32;  // the console keeps at most 25 characters
inline constexpr size_t kSiteMax = 25;
inline constexpr size_t kRverSize = 9;  // radio firmware version, 4 hex digits
inline constexpr size_t kApnSize = 36;
inline constexpr size_t kAuthKeySize = 33;
inline constexpr size_t kHostSize = 64;
inline constexpr size_t kSecondTextSize = 24;
inline constexpr size_t kAnswerSize = 2049;  // DeviceLink::answer: 2048 characters + NUL

// The one bounded copy for text fields: copies at most `limit` characters of `src` (never more
// than `capacity` - 1), stopping early at a NUL or at any character of `stopAt`, and always
// terminates `dest`. Returns the number of characters copied. A null `src` copies nothing.
size_t CopyText(char* dest, size_t capacity, const char* src,
                size_t limit = static_cast<size_t>(-1), const char* stopAt = nullptr);

template <size_t N>
size_t CopyText(std::array<char, N>& dest, const char* src, size_t limit = N - 1,
                const char* stopAt = nullptr) {
  return CopyText(dest.data(), N, src, limit, stopAt);
}

// ---------------------------------------------------------------------------------------------
// Options of a link, read and written as one block by LinkConfigure.
struct LinkOptions {
  uint8_t keepPortOpen = 0;    // disconnect / failed connect leave the port open at 9600 baud
  uint32_t serialTries = 3;    // attempts per command on a cable link, 1..12 (0: default)
  uint32_t radioTries = 5;     // attempts per command on a radio link, 1..12 (0: default)
  uint8_t reportProgress = 0;  // call the LinkProgress hook during long operations
  uint8_t traceMode = 0;       // ConsoleTrace gets: 1 answers, 2 commands, 3 both
  uint32_t extraWaitMs = 0;    // 0..30000, added to every command's answer wait
};

inline constexpr uint32_t kDefaultSerialTries = 3;
inline constexpr uint32_t kDefaultRadioTries = 5;
inline constexpr uint32_t kMaxTries = 12;
inline constexpr uint8_t kMaxTraceMode = 3;
inline constexpr uint32_t kMaxExtraWaitMs = 30000;

// What the caller of ConnectDevice asks for. The port name is a device path here, so it is sized
// like SerialPort::portName.
struct ConnectRequest {
  std::array<char, kPortNameSize + 1> portName{};
  uint8_t linkType = kLinkNone;                    // kLinkCable or kLinkRadio
  uint8_t baudCode = 0;                            // index into kBaudTable; 0 becomes 2
  std::array<char, kDeviceNameSize> deviceName{};  // radio login name; empty: ask who listens
  std::array<char, kSecondTextSize> secondText{};  // passed along to login, which ignores it
  int32_t rch = 0;                                 // hopping channel for the computer's radio modem
  int32_t rsch = 0;        // destination address for the computer's radio modem
  uint8_t radioKnown = 0;  // 1: program rch and rsch into the modem before connecting
};

// Everything known about a connected field logger; copied as one block to and from the
// session. Text fields are always NUL-terminated.
struct SettingsSnapshot {
  uint32_t haveMask = 0;      // settings bits the snapshot holds
  uint32_t capabilities = 0;  // kCap* bits
  uint8_t typeCode = 0;       // console type code 0..12
  std::array<char, kTypeNameFieldSize> typeName{};
  uint8_t newFirmware = 0;  // 1: answers "get -ver"; 0: the old console that knows "show"
  std::array<char, kDeviceIdSize> deviceId{};
  std::array<char, kDeviceNameSize> name{};
  std::array<char, kSnSize> sn{};
  std::array<char, kVersionFieldSize> versionText{};
  int32_t version = 0;  // major * 100 + minor * 10 + patch
  uint32_t trait = 0;
  std::array<char, kBuildSize> build{};
  int32_t wake = 0;  // measurement interval
  std::array<uint8_t, 5> ports{};
  std::array<uint8_t, 5> depth{};
  int32_t padc = 0;  // Hz
  std::array<char, kSiteSize> site{};
  double latitude = 0;
  double longitude = 0;
  int32_t timeZone = 0;  // quarter hours
  std::array<uint8_t, 5> adc30Slope{};
  std::array<uint8_t, 5> adc30Offset{};
  std::array<uint8_t, 5> adc15Slope{};
  std::array<uint8_t, 5> adc15Offset{};
  int32_t dataParam = 0;
  int32_t report = 0;
  int32_t rmode = 0;
  int32_t rch = 0;   // the logger's radio hopping channel
  int32_t rsch = 0;  // the logger's radio destination address
  std::array<char, kRverSize> rver{};
  std::array<char, kApnSize> apn{};
  std::array<char, kApnSize> apnUser{};
  std::array<char, kApnSize> apnPasswd{};
  std::array<char, kAuthKeySize> authKey{};
  std::array<char, kHostSize> host{};
  int32_t ipPort = 0;
};

// Progress of long operations: stage 1 in progress, 2 finished, 4 a query attempt. Returning
// false cancels the operation with kLinkCancelled.
using LinkProgressHook = std::function<bool(uint32_t total, uint32_t done, int stage)>;
// Sees commands (trace modes 2, 3) and answers (modes 1, 3) as they pass.
using ConsoleTraceHook = std::function<void(const char* text)>;

inline constexpr int kProgressRunning = 1;
inline constexpr int kProgressFinished = 2;
inline constexpr int kProgressQuery = 4;

// The instrument device object. Begins with the serial block, so every TS operation takes it.
struct DeviceLink : SerialPort {
  int status = 1;  // 1, or kLinkNoMemory when a buffer could not be allocated
  LinkOptions options;
  SettingsSnapshot snapshot;  // zeroed when a connection starts and when it ends
  ConnectRequest request;     // the current connection; request.linkType 0 = not connected
  uint32_t tries = kDefaultSerialTries;  // attempts per command on the current link
  uint32_t resetCount = 0;               // "Resets:" of the old console's "show"
  std::unique_ptr<std::array<char, kAnswerSize>> answer;       // last answer, NUL-terminated
  std::unique_ptr<std::array<char, kReadBufferSize>> receive;  // installed as readBuffer
  LogChannel* cmdLog = nullptr;                                // the same channel as `log`
  LinkProgressHook linkProgress;                               // empty: always go on
  ConsoleTraceHook consoleTrace;                               // empty: nothing

  DeviceLink() = default;
  // Disconnects (with logout, port closed) when still connected.
  ~DeviceLink();
};

// ---------------------------------------------------------------------------------------------
// Command exchange, wake and query.

// A new link on `log` (may be null; it must outlive the link, whose destruction may still log):
// options at their defaults, not connected, port closed, both buffers allocated (status
// kLinkNoMemory when they could not be). Never null.
std::unique_ptr<DeviceLink> DeviceLinkCreate(LogChannel* log);

// When connected: clears keepPortOpen and disconnects with logout (closing the port). Then
// frees the link; `link` becomes null.
void DeviceLinkDestroy(std::unique_ptr<DeviceLink>& link);

// With `set` false copies the current options into `options`. With `set` true validates them
// (tries above 12, traceMode above 3, extraWaitMs above 30000: kLinkInvalidArgument, nothing
// changes), stores them with a try count of 0 turned into its default (`options` itself is not
// changed) and sets `tries` for the current link kind. Returns 1.
int LinkConfigure(DeviceLink& link, LinkOptions& options, bool set);

// True when one line of `answer` (lines end at "\r" or "\n"; blanks around it ignored) is
// "ERROR", "?" or "Unsupported" alone: the console's refusals. A value that merely holds such a
// text ("Why?Field") is no refusal. False for null.
bool AnswerRefused(const char* answer);

// Sends `command` and collects its answer, up to `tries` attempts: each purges, writes, waits
// up to `timeoutMs` + extraWaitMs for `waitFor`, and reads what came (up to 2048 bytes, kept in
// link.answer). An empty read is retried after 50 ms; a refusal (AnswerRefused) is retried; an
// answer containing the command ends at once with kLinkEcho.
// `answer` may be null; `answerLength` is the capacity in and the length copied out (at most
// capacity - 1 characters plus NUL; a cut is logged and still success). `elapsedMs` (may be
// null) receives the time of the whole exchange.
// Returns the bytes received (at least 1), or kLinkNoAnswer (every attempt empty), kLinkRefused,
// kLinkEcho, kLinkEmptyAnswer (the answer was "\r\r>"; the copy is still made) or a serial code.
// On failure the caller's copy is emptied and its length set to 0.
int DeviceCommand(DeviceLink& link, const char* command, char waitFor, uint32_t timeoutMs,
                  char* answer, size_t* answerLength, uint32_t* elapsedMs);

// Asks who is listening on a radio link with "\rquery\r", making `tries` single attempts.
// Mode 1: the answer's first line (at most 8 characters) goes into `out`; the first answer that
// passes CheckDeviceName ends the query (otherwise the last text heard counts). Mode above 1:
// the whole answer goes into `out`, at most `mode` bytes with the terminator. `outSize` bounds
// `out` in every mode (mode 1 needs kDeviceNameSize). Returns 1 (after a 2.5 s pause for the
// logger's radio), kLinkMissingArgument (mode 0 or no `out`), kLinkCancelled, kLinkRelay (the
// query came back), kLinkOnlyEmpty (no answer at all), or the failing exchange's code.
int QueryCommand(DeviceLink& link, char* out, size_t outSize, uint32_t mode);

// The wake sequence of a sleeping radio logger: 909 carriage returns 55 ms apart (about 50 s),
// reporting progress every 18 packets when reportProgress is set. Returns 1, kLinkCancelled, or
// the serial code of a failed write (the sequence stops there).
int SendWake(DeviceLink& link);

// Checks a console device name: 1, or kNameEmpty, kNameTooLong, kNameReserved, kNameBadChar,
// kNameForbiddenChar, kNameHighChar (checked in that order, characters left to right).
int CheckDeviceName(const char* name);

// Calls the link's progress hook when reportProgress is set; true (go on) otherwise.
bool LinkProgress(DeviceLink& link, uint32_t total, uint32_t done, int stage);

// Passes `text` to the link's trace hook when one is installed.
void ConsoleTrace(DeviceLink& link, const char* text);
// Trace helpers that honour traceMode: commands in modes 2 and 3, answers in modes 1 and 3.
void TraceCommand(DeviceLink& link, const char* text);
void TraceAnswer(DeviceLink& link, const char* text);

// ---------------------------------------------------------------------------------------------
// Login, version, baud and disconnect.

// Exchange timings (ms) of the commands below.
inline constexpr uint32_t kLoginTimeoutMs = 1100;
inline constexpr uint32_t kVerTimeoutCableMs = 360;
inline constexpr uint32_t kVerTimeoutRadioMs = 720;
inline constexpr uint32_t kShowTimeoutMs = 1100;
inline constexpr uint32_t kSetBaudTimeoutMs = 1100;
inline constexpr uint32_t kParameterTimeoutMs = 1100;  // every parameter command waits for '>'

// Opens the request's port at 9600 (unless the link kept that same port open), programs the
// computer's radio modem when the request carries rch/rsch, and logs in with DeviceLogin. A request
// baud code of 0 is replaced by 2 in `request`. Returns 1, kLinkMissingArgument (null request or an
// unknown link kind), kLinkInvalidArgument (link kind 0), kLinkNotSupported (link kinds 20, 40,
// 100, 110, 120), kLinkNoMemory, kLinkModemSetup, the open's serial code or the login's code.
// A failure closes the port and leaves the link not connected unless keepPortOpen is set.
int ConnectDevice(DeviceLink& link, ConnectRequest* request);

// Finds the instrument and logs in. Radio: asks who listens when `deviceName` is empty (the
// name heard is written back), logs in by name, and sends the wake sequence between two passes
// when nobody answers. Cable: reads type and version and raises the baud rate to the one of
// `baudCode` when the instrument can (host and instrument). `baudCode` receives the code in use
// (2 when the rate was not raised). A failed rate change is checked with "get -ver" at the old
// rate: when the instrument is silent there (it may have switched without its reply arriving),
// the login fails with kLinkBaudLost. Returns 1, kLinkMissingArgument, kLinkNothingListening,
// kLinkRelay, kLinkCancelled, kLinkBaudLost, kLinkBslConnected/kLinkBslWaiting or another
// console code.
int DeviceLogin(DeviceLink& link, std::array<char, kDeviceNameSize>* deviceName,
                const char* secondText, uint8_t* baudCode);

// "login NAME" ("login" for an empty name). 1 when the answer holds the prompt (an empty answer
// counts too), kLinkBadAnswer otherwise, kNameTooLong for a name over 8 characters, or the
// exchange's code.
int LoginCommand(DeviceLink& link, const char* name);

// Reads "get -ver" into typeCode, typeName, versionText, version, newFirmware and capabilities.
// An instrument answering "ERROR" twice is the old console (type 2, newFirmware 0); outside
// login it is then asked "show". Returns 1, kLinkBadAnswer, kLinkEcho, kLinkNoAnswer,
// kLinkBslConnected, kLinkBslWaiting, kLinkNotSupported or an exchange code; on failure the
// identity fields are cleared.
int VerCommand(DeviceLink& link, bool atLogin);

// Reads the old console's "show": ID, version, radio mode, wake interval and reset count. With
// `nameOut` only the ID is read into it (1, or kLinkBadAnswer). Returns 1, kLinkInvalidArgument
// (not an old console), kLinkNotSupported (version below 1.10) or kLinkBadAnswer (also for a
// missing or unreadable version, with the failure line logged).
int ParseShowCommand(DeviceLink& link, std::array<char, kDeviceNameSize>* nameOut);

// "set -baud CODE" for `baud` (an unsupported rate is logged and sent as 9600). Only the
// instrument switches; the caller switches the host. A lost reply when going back to 9600 is
// success. Returns 1, kLinkNoCapability (old console), kLinkBadAnswer or an exchange code.
int SetBaudCommand(DeviceLink& link, uint32_t baud);

// Ends the connection: a cable link goes back to 9600 on the instrument; a radio link logs out
// (unless `skipLogout`) and checks that the logger has gone to sleep. The snapshot is zeroed; the
// port is closed (or kept open at 9600 with keepPortOpen). Returns 1, 0 when not connected, or
// kLinkOnlyEmpty when a radio logger kept answering (or logout was skipped).
int DisconnectDevice(DeviceLink& link, bool skipLogout);

// Sets snapshot.capabilities from typeCode, newFirmware and version.
void UpdateCapabilities(DeviceLink& link);

// Configures a radio modem with its AT command set (the computer's, or the logger's through the
// console pass-through). `direction` 1 sets rch/rsch (then saves with ATWR), 0 reads the values
// `mask` names (kRadio* bits) into rch, rsch and rver (each may be null: not wanted). `mask`
// receives the values done. Returns 1, kLinkModemSetup (no command mode, or a set that took
// nothing), kLinkBadAnswer (a get that read nothing), kLinkPartial (some done, some failed),
// kLinkNoCapability (the modem would not leave command mode), kLinkMissingArgument (null mask)
// or an exchange code.
int Rq1Config(DeviceLink& link, int32_t* rch, int32_t* rsch, std::array<char, kRverSize>* rver,
              int direction, uint32_t* mask);
