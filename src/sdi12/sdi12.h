// SDI-12 pass-through: commands to a digital sensor through a comm device (GCD or Probex) on
// the session's console link, and the sensor operations an update needs (identification, type,
// serial number, address, the two calibration texts, the firmware self-test and the hand-over
// to the sensor's resident bootloader).
//
// The updater writes an SDI-12 command as plain text ("?I!"); the comm device passes it to the
// sensor and returns the sensor's answer line, which starts with the sensor's address character
// and ends with a carriage return. Commands use the wildcard address '?' (one sensor on the
// bus), except the address change, which speaks to sensor '0'.
//
// Results are integers: 1 (or a count or value) on success, 0 where an operation had nothing
// to do, negative codes below on failure; serial codes pass through. Every line goes to the
// channel's log under the tag "TavoSDI12" at LOG_DETAIL. Numbers are read and written the same
// whatever the process locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct LogChannel;
struct DeviceLink;

inline constexpr int kSdiUndetermined = -1;   // the self-test answer said neither good nor corrupt
inline constexpr int kSdiBadValue = -11;      // invalid type, address or text (nothing sent)
inline constexpr int kSdiNoAttention = -21;   // no answer even to the attention command "?!"
inline constexpr int kSdiNoReply = -22;       // the sensor answers "?!" but not the command
inline constexpr int kSdiBadAnswer = -30;     // the answer did not say what was asked
inline constexpr int kSdiRefused = -34;       // the sensor answered "ERROR"
inline constexpr int kSdiCorrupt = -66;       // the sensor's firmware failed its self-test
inline constexpr int kSdiNoBootloader = -82;  // the sensor has no resident bootloader

inline constexpr size_t kSdiIdentificationSize = 37;  // 36 characters and the terminator
inline constexpr size_t kSdiCalibrationSize = 257;    // 256 characters and the terminator
inline constexpr size_t kSdiSnSize = 33;              // the sensor keeps at most 31 characters
inline constexpr size_t kSdiSnMax = 31;
inline constexpr size_t kSdiAnswerSize = 257;  // 256 bytes and the terminator; 255 are read

inline constexpr uint32_t kSdiAnswerTimeoutMs = 2000;  // wait for the answer's carriage return
inline constexpr uint32_t kSdiAttempts = 5;
inline constexpr uint32_t kSdiWakePauseMs = 175;      // after the "|" break
inline constexpr uint32_t kSdiRecoverPauseMs = 30;    // after each of the three recovery breaks
inline constexpr uint32_t kSdiAttentionWaitMs = 500;  // answer to the recovery's "?!"
inline constexpr uint32_t kSdiBslAnswerTimeoutMs = 1000;
inline constexpr uint32_t kSdiBridgePauseMs = 100;  // after "]" and after "P"

inline constexpr uint32_t kSdiOpxFamily = 260;  // SDISetSensorType: the sensor's own OPX letter

// The SDI-12 context of a session. Text fields are always NUL-terminated.
struct SDIChannel {
  char address = '0';  // the sensor's address; '0' before identification
  std::array<char, kSdiIdentificationSize> identification{};  // "?I!" answer after the address
  std::array<char, kSdiCalibrationSize> calibration{};        // "?X4!", written with "?X5...!"
  std::array<char, kSdiCalibrationSize> calibration2{};       // "?Xa!", written with "?Xb...!"
  std::array<char, kSdiSnSize> sn{};                          // "?X#!", written with "?X#...!"
  uint8_t typeLetter = 0;                                     // 0: not known
  uint32_t version = 0;  // major*100 + minor*10 + patch, from the identification
  LogChannel* log = nullptr;
  DeviceLink* link = nullptr;
  std::array<char, kSdiAnswerSize> answer{};  // last answer received, carriage return kept
  uint32_t answerTimeout = kSdiAnswerTimeoutMs;
  uint32_t attempts = kSdiAttempts;
};

// A channel on `link` (the console link to the comm device; not owned, must outlive the
// channel) logging to `log` (may be null). Never null.
std::unique_ptr<SDIChannel> SDIChannelCreate(LogChannel* log, DeviceLink* link);
// Forgets log and link and frees the channel; `channel` becomes null.
void SDIChannelDestroy(std::unique_ptr<SDIChannel>& channel);
// The same for an owner that knows only the name SDIChannel (a deleter); null does nothing.
void SDIChannelFree(SDIChannel* channel);

// Sends `command` (its characters only) and collects the answer line into `answer`. Each attempt
// starts, while the wake flag is set, with the break "|" and a 175 ms pause; an attempt that
// hears nothing sends three breaks and the attention command "?!": when that is answered the wake
// flag flips and the command is tried again (up to `attempts`), otherwise kSdiNoAttention. From
// the second silent attempt on the result is kSdiNoReply unless a later attempt is answered.
// `buffer` may be null; `length` is its capacity in and the length copied out (a cut is
// logged and still success). `elapsedMs` (may be null) gets the time of the whole exchange.
// Returns the bytes received (0 is possible with one attempt), kSdiNoReply, kSdiNoAttention
// or a serial code; on failure the buffer is emptied and its length set to 0.
int SDISendCommand(SDIChannel& channel, const char* command, char* buffer, size_t* length,
                   uint32_t* elapsedMs);

// "?I!": fills address and identification and returns the version (characters 17 to 19 of the
// answer). kSdiBadAnswer for an answer too short to hold the version or with a non-digit there.
int SDIGetSensorVersion(SDIChannel& channel);
// "?X8!": typeLetter from the answer; when the query fails, from the identification ("7QA" 'z',
// "GQ-RB" '}', "GQ-RA" 127). 1, or kSdiUndetermined when no letter is known.
int SDIGetSensorType(SDIChannel& channel);
// "?X#!": sn. 1, 0 when the sensor holds none, or the exchange's code.
int SDIGetSensorSN(SDIChannel& channel);
// "?X#SN!" with sn, up to `attempts` sends: 1 on "OK"; 0 when sn is empty; kSdiRefused
// ("ERROR"), kSdiNoReply (another answer), the last send's code; kSdiBadValue for a serial
// number the command cannot carry (nothing sent).
int SDISetSensorSN(SDIChannel& channel);
// "0Ac!": 1 when the sensor answers with its new address `address`, kSdiBadAnswer when not,
// kSdiBadValue (nothing sent) for anything but 0-9, A-Z, a-z.
int SDISetSensorAddress(SDIChannel& channel, char address);
// Attention, "?X4!" (with the -1 clean-up for 'z' and 'x'), then for 'y', 'w', 'z' and 'x'
// "?Xa!" with the built-in defaults of older 'z', 'x' and 'w' firmware. 1 or the code of a failed
// "?X4!" (or of a failed "?Xa!" for 'y').
int SDIGetSensorCalibration(SDIChannel& channel);
// "?X5TEXT!" with `text` (null: calibration), then "?XbTEXT!" with calibration2 when it holds a
// text. 1; 0 when there is no calibration text; kSdiBadValue (nothing sent) for a text the
// command cannot carry; the attempt codes of SDISetSensorSN.
int SDISetSensorCalibration(SDIChannel& channel, const char* text);
// Rewrites the nine-number calibration of old 'u' and 't' firmware (version below 340) into the
// six-number form. 1; 0 for other sensors; kSdiBadAnswer (calibration unchanged) when it does not
// hold nine numbers or the second and third are equal.
int SDIConvertCalibration(SDIChannel& channel);
// "?post!": 1 "Code Good", kSdiCorrupt "Code Corrupt", kSdiUndetermined otherwise, or the
// exchange's code.
int SDICheckBinary(SDIChannel& channel);
// "?X9 c!" with the letter `type` (kSdiOpxFamily: the sensor's own 's', 'r', 'o' or 'n').
// 1 on "OK"; kSdiBadValue for 0, 255 or a value above 255 other than the family; kSdiBadAnswer
// for another answer or a family value without an OPX letter; or the exchange's code.
int SDISetSensorType(SDIChannel& channel, uint32_t type);
// "?B!" with one attempt and 1000 ms; then "]", 100 ms, "P", 100 ms to the comm device, after
// which the line belongs to the sensor's bootloader. 1, or kSdiNoBootloader on "No BSL"
// (nothing more written).
int SDIInvokeTavoBSL(SDIChannel& channel);

// Reads identification, type, serial number and calibrations into the channel. 1 or the first
// failure of the version, serial number or calibration reads.
int SDISaveInfo(SDIChannel& channel);
// Writes serial number, address and calibrations back. 1, or the calibration's failure, else the
// address's, else the serial number's.
int SDIRestoreInfo(SDIChannel& channel);

// A one-line description of a result code of this layer ("no answer from the sensor"), for
// messages; "error" for codes it does not know. Never null.
const char* SDIResultText(int code);

// ---------------------------------------------------------------------------------------------
// Pure helpers, shared with the settings file.

// The value part of an answer: after the address character, skipping one white-space character
// when one follows it, up to the first carriage return.
std::string_view SdiValuePart(std::string_view answer);
// The version of an identification answer (address included): characters 17 to 19 as a decimal
// number. False when the answer (up to its carriage return) is shorter or they are not digits.
bool ParseSdiVersion(std::string_view answer, uint32_t& version);
// Turns every "-1 " and a "-1\r" into "+0 " and "+0\r" in place. True when anything changed.
bool CleanX4Answer(char* answer);
// The built-in "?Xa!" answer for `letter` at `version`, or null when there is none.
const char* BuiltInXaAnswer(uint8_t letter, uint32_t version);
// True when a sensor of `letter` and `version` that answered `xa` ("?Xa!" answer, address
// included; empty when the query failed) is to get the built-in answer instead: a failed query,
// an answer line under 9 characters up to and including its carriage return (what follows it
// does not count), or, in the version range where firmware reported the older
// defaults by mistake, exactly that older text.
bool XaNeedsBuiltIn(uint8_t letter, uint32_t version, std::string_view xa);
// The six-number form of a nine-number calibration ("%0.3f %0.6e %0.6e %0.6e %0.1f %0.1f").
// False (out untouched) when fewer than nine numbers are read or the second equals the third.
bool ConvertNineNumberCalibration(std::string_view text, std::string& out);
// True when `text` can go inside an SDI-12 command: no '!' and no control character.
bool SdiTextAllowed(std::string_view text);
// `text` fit for one log line: CR as \r, LF as \n, a backslash doubled, any other control
// byte (and 0x7F and above) as \xHH; printable characters as they are.
std::string SdiLogText(std::string_view text);
// True for a valid sensor address: 0-9, A-Z, a-z.
bool SdiAddressAllowed(char address);
// True for the letters whose second calibration is read and written ('y', 'w', 'z', 'x').
bool SdiHasSecondCalibration(uint8_t letter);
