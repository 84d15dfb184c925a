// The "tavobsl" device model: an instrument whose application is a minimal console in front of
// its TavoBSL bootloader (TavoBslCore).
//
// Console (9600 baud, lines end with a carriage return, answers end with the prompt ">"):
//   "get -ver"   -> "WORD X.YZ" from the identity block in flash
//   "boot DEJV"  -> as --boot-answer says: ok ("OK", then the bootloader waits for a host),
//                   dollars ("$$", the same), error ("ERROR"), missing ("TavoBSL MISSING"),
//                   none (no answer: no bootloader at all)
//   empty line   -> the prompt; anything else -> "ERROR"
//
// Options: --kind N (memory map and bootloader rate; default 10), --version X.YZ (flash a
// stand-in application of that version at start), --image FILE (flash a TI-TXT file at
// start), --state FILE (flash and what runs, loaded at start when the file exists, saved on
// stop and after every restart), --reset-after-writes N, --bsl-version N, --running
// bootloader (start in the bootloader).
#pragma once

#include <string>

#include "sim/model.h"
#include "sim/models/tavobsl_core.h"

namespace sim {

enum class BootAnswer { kOk, kDollars, kError, kMissing, kNone };

// "ok", "dollars", "error", "missing", "none"; false (answer untouched) for anything else.
bool ParseBootAnswer(const std::string& text, BootAnswer& answer);
// Checks a model's "boot-answer" option (absent means "ok"); false with a message in `error`.
bool BootAnswerOption(const ModelOptions& options, std::string& error);

// Programs a TI-TXT file ("@ADDR" lines, hex byte pairs, "q") into the flash as a factory
// programmer would. False (flash untouched) when the file cannot be read or is malformed.
bool LoadTiTxtInto(TavoBslCore& core, const std::string& path);

class TavoBslDevice : public DeviceModel {
 public:
  explicit TavoBslDevice(const ModelOptions& options);
  void Receive(std::string_view bytes, uint32_t baud, Line& line) override;
  void Stop() override;

  TavoBslCore& core() { return core_; }
  void SetBootAnswer(BootAnswer answer) { bootAnswer_ = answer; }

 private:
  void ConsoleByte(char c, uint32_t baud, Line& line);
  void Boot(Line& line);

  TavoBslCore core_;
  std::string statePath_;
  BootAnswer bootAnswer_ = BootAnswer::kOk;
  std::string consoleLine_;
};

}  // namespace sim
