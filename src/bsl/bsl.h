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

inline constexpr int kBslRefused = -1;           // the bootloader refused or did not understand
inline constexpr int kBslMissingArgument = -10;
inline constexpr int kBslOutOfRange = -11;
inline constexpr int kBslNoAnswer = -21;         // no port held, or no answer byte arrived
inline constexpr int kBslNoAttempt = -22;        // retry count 0
inline constexpr int kBslCancelled = -40;
inline constexpr int kBslNoMemory = -60;
inline constexpr int kBslAlreadyConnected = -80;
inline constexpr int kBslWaitingForHost = -81;
inline constexpr int kBslInvalidFile = -100;
inline constexpr int kBslDamagedImage = -101;
inline constexpr int kBslDeviceError = -110;     // "ERROR", or a connect not acknowledged
inline constexpr int kBslMissing = -112;         // "TavoBSL MISSING", or no bootloader prompt

inline constexpr size_t kBslLineSize = 544;      // command letter + 512 data + checksum and end
inline constexpr size_t kBslLabelSize = 64;
inline constexpr size_t kBslVectorCount = 16;    // words for 0xFFE0, 0xFFE2 ... 0xFFFE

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
  LogChannel* bslLog = nullptr;       // the same channel as `log`
  bool portOwned = false;
  bool portLent = false;              // the held port was lent by BSLHandOff: never closed here
  bool showProgress = false;
  uint32_t retryCount = 3;
  bool imageOwned = false;
  std::array<char, kBslLineSize> commandBuffer{};
  std::array<char, kBslLineSize> dataBuffer{};
  ReportProgress reportProgress;      // called only when showProgress is set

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
// (no "@" first, no "q", a header without address or line end, a half vector word, no vector
// section); kBslNoMemory; kBslMissingArgument for a null path; -errno when the file cannot be
// opened or read. On failure the image in memory is left as it was.
int BSLLoadTIFile(HostBSL& bsl, const char* path);
// Writes the image in memory as text: each section header on its own line, 32 hex digits a line,
// then "@FFE0" and the 16 vector words in two lines of eight. The loader does not take it back
// (no final "q"). Returns 1, kBslMissingArgument, or -errno when the file cannot be created or
// written completely.
int BSLWriteTIFile(HostBSL& bsl, const char* path);

// Bootloader link and command exchange.
int BSLConnect(HostBSL& bsl, const char* portName, uint32_t bslBaud, bool showProgress,
               uint32_t retryCount);
int BSLDisconnect(HostBSL& bsl);
int BSLHandOff(HostBSL& bsl, int portHandle, char* readBuffer, const char* portName,
               bool showProgress, uint32_t retryCount);
int BSLRelease(HostBSL& bsl);
int BSLInvocation(HostBSL& bsl, uint32_t bslBaud);
int BSLAttach(HostBSL& bsl);
int BSLCheck(HostBSL& bsl, const char* portName, uint32_t baud);
int BSLCommand(HostBSL& bsl, char command, const uint32_t* values, uint32_t count, char waitFor,
               char* answer, uint32_t* ms, bool fiveDigit);
int BSLDataCommand(HostBSL& bsl, char command, const char* data, uint32_t length, char waitFor,
                   char* answer, uint32_t* ms);

// Erase and upload.
int BSLEraseINFO(HostBSL& bsl, uint32_t first, uint32_t count, uint32_t distance, bool fiveDigit);
int BSLEraseFlash(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigit);
int BSLSendAddress(HostBSL& bsl, uint32_t address, bool fiveDigit);
int BSLSendFirmware(HostBSL& bsl, bool fiveDigit);
int BSLSendVectors(HostBSL& bsl);
