// Bootloader session: the firmware image in memory, the link to a device's resident TavoBSL
// bootloader, and erase and upload.
//
// Results are integers: 1 or more is success, negative codes are failures (see the constants
// below); serial codes pass through unchanged. Every operation logs its outcome under the tag
// "TavoBSL" with the elapsed time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial.h"

inline constexpr int kBslRefused = -1;  // the bootloader refused or did not understand
inline constexpr int kBslMissingArgument = -10;
inline constexpr int kBslOutOfRange = -11;
inline constexpr int kBslNoAnswer = -21;   // no port held, or no answer byte arrived
inline constexpr int kBslNoAttempt = -22;  // retry count 0
inline constexpr int kBslCancelled = -40;
inline constexpr int kBslNoMemory = -60;
inline constexpr int kBslAlreadyConnected = -80;
inline constexpr int kBslWaitingForHost = -81;
inline constexpr int kBslInvalidFile = -100;
inline constexpr int kBslDamagedImage = -101;
inline constexpr int kBslDeviceError = -110;  // "ERROR", or a connect not acknowledged
inline constexpr int kBslMissing = -112;      // "TavoBSL MISSING", or no bootloader prompt

inline constexpr size_t kBslLineSize = 544;  // command letter + 512 data + checksum and end
inline constexpr size_t kBslLabelSize = 64;
inline constexpr size_t kBslVectorCount = 16;  // words for 0xFFE0, 0xFFE2 ... 0xFFFE

// Progress of erase ("X") and upload ("W"): stage 1 while working, 2 once at the end. Returns
// false to stop the operation, which then ends with kBslCancelled.
using ReportProgress = std::function<bool(uint32_t total, uint32_t done, int stage, char op)>;

struct HostBSL : SerialPort {
  int32_t bslVersion = 0;
  std::array<char, kBslLabelSize + 1> firmwareLabel{};
  int32_t firmwareVersion = 0;
  uint8_t firmwareTarget = 0;
  int32_t constructError = 0;
  uint32_t imageLength = 0;
  std::unique_ptr<char[]> imageText;  // the packed image text, NUL-terminated
  char* loadCursor = nullptr;         // append position while a file is loaded
  std::array<uint32_t, kBslVectorCount> vectors{};
  LogChannel* bslLog = nullptr;  // the same channel as `log`
  bool portOwned = false;
  bool portLent = false;  // the held port was lent by BSLHandOff: never closed here
  bool showProgress = false;
  uint32_t retryCount = 3;
  bool imageOwned = false;
  bool lastAnswerSilent = false;  // the last command's line worked but nothing came back
  std::array<char, kBslLineSize> commandBuffer{};
  std::array<char, kBslLineSize> dataBuffer{};
  ReportProgress reportProgress;  // called only when showProgress is set

  // Starts with the built-in image; problems are left in constructError (-60 or -101).
  explicit HostBSL(LogChannel* channel);
  // Disconnects when the session still holds the port.
  ~HostBSL();
};

// Firmware image and TI-TXT files (more in bsl/image.h).
//
// Loads a TI-TXT file into the packed image text: sections starting at 0xFFE0-0xFFFE give the
// vector words (others 0xFFFF), sections starting at 0xFA00-0xFDFE are dropped, every other one
// is kept; the label, version and target come from the file name. Returns 1; kBslInvalidFile
// (no "@" first, which is checked before the rest is read; no "q"; a header without address or
// line end; a half vector word; no vector section; data running past 0xFFFFF; nothing left to
// upload besides the vectors); kBslNoMemory; kBslMissingArgument for a null path; -EFBIG for a
// file larger than any image of the 20-bit address space (16 MiB); -EISDIR for a directory and
// -ESPIPE for any other path that is not a regular file (refused without waiting on it); -errno
// when the file cannot be opened or read. On failure the image in memory is left as it was.
int BSLLoadTIFile(HostBSL& bsl, const char* path);
// The device kind a code word names, the way file names and consoles use them: a kind's code
// word in any case ("RX70", "px"), or "7QA"/"7QB" for the digital sensor. -1 for anything else.
int BSLKindFromWord(const char* word);
// The kind the name of the file at `path` names by its first word (up to the first blank, "-"
// or "_"), as BSLLoadTIFile takes it; -1 when it names none.
int BSLKindFromFileName(const char* path);
// Writes the image in memory as text: each section header on its own line, 32 hex digits a line,
// then "@FFE0" and the 16 vector words in two lines of eight. The loader does not take it back
// (no final "q"). Returns 1, kBslMissingArgument for a null path, or -errno when the file cannot
// be created or written completely.
int BSLWriteTIFile(HostBSL& bsl, const char* path);

// Bootloader link and command exchange. Every pause is a WaitPumping pause; lines are logged
// under "TavoBSL".
//
// Opens `portName` at 9600 baud, tells the application to start its bootloader (BSLInvocation),
// connects at `bslBaud` and reads the bootloader's version with "g", up to `retryCount` passes.
// A bootloader found already connected, or waiting at its own rate, is used as it is. Returns
// the version (>= 1); kBslMissingArgument for a null or empty name (nothing opened);
// kBslNoAttempt for retry count 0; the serial code of a failed open; or the last failure, after
// which the port is closed again. Answers that never name a version count as kBslDeviceError.
int BSLConnect(HostBSL& bsl, const char* portName, uint32_t bslBaud, bool showProgress,
               uint32_t retryCount);
// Closes a port the session opened (1, or the close failure) or lets go of a lent one without
// closing it (1); 0 when it held none.
int BSLDisconnect(HostBSL& bsl);
// Borrows an open port (the lender keeps it and its buffer): 9600 baud, retry count 3 when 0.
// Returns 1, or kBslOutOfRange (logged) for a null buffer or name.
int BSLHandOff(HostBSL& bsl, int portHandle, char* readBuffer, const char* portName,
               bool showProgress, uint32_t retryCount);
// Gives a lent port back untouched; a port the session opened itself is closed. Returns 1.
int BSLRelease(HostBSL& bsl);
// On a held port: "boot DEJV" at 9600 baud, then a carriage return and "P" at `bslBaud` until
// the bootloader answers "#". Returns 1 (also when the bootloader was already connected: the
// host then stays at 9600 baud); kBslNoAttempt for retry count 0; kBslDeviceError ("ERROR", no
// "#"); kBslMissing ("TavoBSL MISSING", silence, no "$" prompt); or a serial code.
int BSLInvocation(HostBSL& bsl, uint32_t bslBaud);
// Connects a bootloader that waits for a host on the held port (carriage return, then "P").
// Returns 1 (also when it was connected already), kBslNoAttempt, kBslDeviceError or a serial
// code.
int BSLAttach(HostBSL& bsl);
// Looks at the bootloader's answer to a carriage return at `baud`, opening `portName` first when
// the session holds no port (it then keeps it). Never succeeds: kBslAlreadyConnected,
// kBslWaitingForHost, kBslNoAnswer, or a serial code.
int BSLCheck(HostBSL& bsl, const char* portName, uint32_t baud);
// Sends `command` with `count` (<= 128) values as four or, with `fiveDigit`, five hex digits, a
// checksum and a carriage return, and reads up to 20 answer bytes (until `waitFor`, at most
// 1000 ms) into `answer` (>= 21 bytes, terminated); *ms gets the time taken when `ms` is given.
// Returns the answer length when the bootloader accepted the command; kBslRefused;
// kBslNoAnswer when the session holds no port or nothing came back; kBslOutOfRange for too many
// values, a value wider than its digits or a line longer than commandBuffer; kBslMissingArgument
// without an answer buffer; or a serial code. Sends once: retries are the caller's.
int BSLCommand(HostBSL& bsl, char command, const uint32_t* values, uint32_t count, char waitFor,
               char* answer, uint32_t* ms, bool fiveDigit);
// The same with `length` (<= 512) data bytes sent as they are; `data` may be null only for "g".
int BSLDataCommand(HostBSL& bsl, char command, const char* data, uint32_t length, char waitFor,
                   char* answer, uint32_t* ms);

// Erase and upload on a connected bootloader. Each command is tried up to retryCount times
// with a 175 ms pause after every failed attempt. Erase and upload report progress through
// reportProgress when showProgress is set, and end with kBslCancelled when it answers false.
//
// Erases `count` INFO segments `distance` bytes apart from `first`. Returns the last answer
// length (0 for no segments) or the first failure.
int BSLEraseINFO(HostBSL& bsl, uint32_t first, uint32_t count, uint32_t distance, bool fiveDigit);
// Erases the 512-byte segments from `start` while below `end`, jumping over 0xFA00-0xFFFF to
// 0x10000. Returns > 0, 0 when there was nothing to erase, kBslOutOfRange (nothing sent) for a
// start in 0xFA00-0xFFFF, kBslCancelled or the first failure.
int BSLEraseFlash(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigit);
// Sets the bootloader's write address ("@"). Returns > 0 or the failure.
int BSLSendAddress(HostBSL& bsl, uint32_t address, bool fiveDigit);
// Sends the image in memory: each section's address, then its text in "W" blocks of 512
// characters; a failed block is retried after its address is sent again. Returns > 0;
// kBslMissingArgument without an image; kBslOutOfRange for an image not starting with "@" or
// with a damaged section header; kBslCancelled; or the first failure.
int BSLSendFirmware(HostBSL& bsl, bool fiveDigit);
// Writes the 16 vector words ("V"), which restarts the device. Returns the answer length; 0 when
// the line worked but the device went silent after the write (logged: it restarted before
// answering); a refusal ("-") or a serial failure after every attempt returns its code (no port
// held: kBslNoAnswer), logged as "BSLSendVectors failed with error %d".
int BSLSendVectors(HostBSL& bsl);

// A one-line description of a result code of this layer or of the serial layer under it ("no
// TavoBSL bootloader answered"), for messages: one text per code; null for a code neither knows
// (for BSLLoadTIFile and BSLWriteTIFile that is a negated errno about the file).
const char* BSLResultText(int code);
