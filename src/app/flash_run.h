// The guarded flash of one instrument through its resident TavoBSL bootloader, as one library
// call that a command line or a window drives through a small view.
//
// The run refuses to write an image into a device it is not for: it asks the running
// application who it is ("get -ver") before it starts the bootloader, checks the image against
// the target kind's memory map before anything is erased, and after the vector write waits for
// the restarted device and asks it again. Only a device that then answers as the image's kind
// (and with the version the file's name gives) counts as flashed.
//
// Sequence: load the file (or take the built-in image), decide the target kind, check the map,
// identify the device, BSLConnect, BSLEraseINFO, BSLEraseFlash, BSLSendFirmware,
// BSLSendVectors, BSLDisconnect, wait for the restart and identify again. Everything is logged
// to the given channel by the layers below; the run itself prints nothing.
#pragma once

#include <cstdint>
#include <string>

struct LogChannel;

namespace app {

// The step a run ended in (kDone when it flashed and verified).
enum class FlashStep {
  kStart,
  kLoad,
  kKind,
  kMap,
  kIdentify,
  kConnect,
  kEraseInfo,
  kEraseFlash,
  kUpload,
  kVectors,
  kVerify,
  kDone,
};

// Short name of a step for messages ("loading the firmware file", "erasing flash").
const char* FlashStepName(FlashStep step);

struct FlashRequest {
  std::string port;      // serial port path
  std::string firmware;  // TI-TXT file; empty for the built-in image
  int kind = -1;         // the kind the user named (0-21), -1 when none was named
  bool force = false;    // write although the device or the named kind disagrees
  uint32_t retries = 3;  // bootloader connect passes and command attempts
};

// What the run shows. Every call comes from the thread that called FlashRun.
class FlashView {
 public:
  virtual ~FlashView() = default;
  // One line of news: the image, the device found, the bootloader version, a warning.
  virtual void Note(const std::string& text) = 0;
  // Erase ('X') and upload ('W') in bytes. `end` is set once per step, after it ended: then
  // `done` equals `total` only when the step succeeded. Returns false to stop the step (the run
  // then ends with -40).
  virtual bool Progress(char op, uint64_t total, uint64_t done, bool end) = 0;
  // True once the user asked to stop; looked at between steps and during waits.
  virtual bool StopRequested() = 0;
};

struct FlashResult {
  int code = 0;                        // 1 when flashed and verified, else the failure's code
  FlashStep step = FlashStep::kStart;  // the step that failed, kDone on success
  std::string reason;                  // the failure in words, and what to do about it
  std::string label;                   // the image's label ("7QA/7QB 4.00")
  uint32_t seconds = 0;                // time from connect to the verified restart
};

// Result codes of the guards (the layers' own codes pass through unchanged).
inline constexpr int kFlashNeedsKind = -10;     // no kind known for the image: give --kind
inline constexpr int kFlashImageOutside = -11;  // the image leaves the target's memory map
inline constexpr int kFlashWrongDevice = -120;  // device or image kind disagree, or the
                                                // restarted device is not the image
// A device found in its bootloader, before or after the write, gives the console's -80 or -81.

// Runs the whole guarded flash. Never throws; the result says how it ended.
FlashResult FlashRun(const FlashRequest& request, FlashView& view, LogChannel* log);

// One text per code a flash run can end with (bootloader, serial and console codes).
const char* FlashCodeText(int code);

// "14", "PX" or "px": the kind number (0-21), or -1.
int ParseKindArgument(const std::string& text);

}  // namespace app
