// A digital SDI-12 sensor as a comm device sees it on its bus: the sensor application, its
// resident TavoBSL bootloader and its flash with the digital sensor's memory map (TavoBslCore).
//
// Application (answers end with CR LF and start with the sensor's address; a command starts
// with the sensor's address or the wildcard '?' and ends with '!'; anything else, and commands
// for another address, get no answer, as on a real bus):
//   "a!"          -> "a"                     "aI!"      -> "a13TAVRION MODEL VVV" (VVV: the
//   "aX8!"        -> "a" + type letter                       version of the image in flash)
//   "aX#!"        -> "a SN" ("a" alone: none) "aX#SN!"   -> "aOK"
//   "aAb!"        -> "b" (new address b)      "aX9 c!"   -> "aOK" (type letter c)
//   "aX4!"        -> "a CAL"                  "aX5CAL!"  -> "aOK"
//   "aXa!"        -> "a CAL2"                 "aXbCAL2!" -> "aOK"
//   "apost!"      -> "a Code Good" or "a Code Corrupt"
//   "aB!"         -> "a" (the next bootloader-entry pulse starts the bootloader) or "a No BSL"
// Set commands answer "aERROR" for a text the information memory cannot hold.
//
// Address, type letter, serial number and both calibrations live in the information memory
// (INFO, 0x1000..0x10BF, three 64-byte segments: address, type and serial number; calibration;
// second calibration). Erasing INFO through the bootloader wipes them: the sensor then answers
// as address '0' with no type, serial number or calibrations.
//
// Options (all "sensor-" options of the comm device): sensor TYPE (a name of the kinds table,
// "7QA", "KW4", "OPX-S", ... or the letter itself; "none": nothing on the bus), sensor-version
// X.YZ, sensor-sn, sensor-cal, sensor-cal2, sensor-address, sensor-bsl none, sensor-post
// corrupt, sensor-xa none|empty (no answer, or the address alone), sensor-asleep 1 (needs a
// break before every command), sensor-miss N (ignores its first N commands other than "a!"),
// sensor-running bootloader|connected (already in its bootloader: waiting for a host, or
// connected with an upload cut off), sensor-state FILE, sensor-reset-after-writes N,
// sensor-ignore P1,P2 (no answer to commands whose text after the address starts with one of
// them), sensor-refuse P1,P2 ("aERROR" to those), sensor-id TEXT (the identification answer
// after the address, instead of the built one) and sensor-bsl-fault LIST (its bootloader's
// hardware faults, as --bsl-fault of tavobsl_core.h: erase-info, erase-flash, vectors,
// dead-after=N).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model.h"
#include "sim/models/tavobsl_core.h"

namespace sim {

// One sensor type a simulated sensor can be: its option name, letter and identification model.
struct SensorTypeEntry {
  const char* name;
  uint8_t letter;
  const char* model;  // six characters at most
};
const std::vector<SensorTypeEntry>& SensorTypes();
// The entry for a name ("7QA", case ignored) or a single letter; null when unknown.
const SensorTypeEntry* FindSensorType(const std::string& text);

// The sensor's options (--sensor, --sensor-*) for the model that carries it.
const std::vector<std::string>& SensorOptionKeys();
// The values a sensor accepts: false with `error` for an unknown --sensor type or a bad value.
bool CheckSensorOptions(const ModelOptions& options, std::string& error);

class DigitalSensor {
 public:
  static constexpr uint32_t kInfoStart = 0x1000;
  static constexpr uint32_t kInfoSegment = 64;

  explicit DigitalSensor(const ModelOptions& options);

  // A complete command (from the address character to '!') heard on the bus.
  void Command(std::string_view text, Line& line);
  // A break on the bus: wakes a sleeping sensor.
  void Break();
  // The bootloader-entry pulse of the comm device's bridge. True when it started the bootloader
  // (the sensor had just been asked "aB!"); false when the pulse is to reach the line as a byte.
  bool Pulse();
  // Bytes on the bridged bootloader line.
  void BootloaderBytes(std::string_view bytes, uint32_t baud, Line& line);
  // The comm device leaves the bridge: a bootloader waiting without a host restarts the
  // application when the image in flash is good.
  void BridgeClosed();
  void Stop();

  TavoBslCore& core() { return core_; }
  // Changes an option while serving (the "sensor-ignore" list, ...); "sensor-bsl-fault" takes
  // effect at once, and a dead line comes back.
  void SetOption(const std::string& key, const std::string& value);
  bool InBootloader() const { return core_.InBootloader(); }

  // The settings as the application reads them from INFO.
  char Address() const;
  uint8_t TypeLetter() const;  // 0: none
  std::string Sn() const;
  std::string Calibration() const;
  std::string Calibration2() const;
  // Every command heard, with a leading "|" for each break before it (for checks).
  const std::vector<std::string>& Heard() const { return heard_; }

 private:
  void Reply(const std::string& body, Line& line);
  std::string Field(uint32_t address, size_t max) const;
  // Rewrites one INFO segment as the application does: erase, then program.
  bool WriteSegment(uint32_t segment, const std::string& bytes);
  // The text, terminated, as the whole of a segment; false when it does not fit.
  bool SetText(uint32_t segment, size_t max, std::string_view text);
  // The first segment: address, type letter, serial number.
  bool WriteFirst(uint8_t address, uint8_t type, const std::string& sn);
  uint8_t RawByte(uint32_t offset) const;
  // True when `body` starts with one of the comma-separated prefixes of `option`.
  bool Listed(const std::string& option, const std::string& body) const;
  void SaveState();

  ModelOptions options_;
  TavoBslCore core_;
  const SensorTypeEntry* type_;
  std::string statePath_;
  bool awake_ = true;
  bool asleep_ = false;
  long miss_ = 0;
  bool bslRequested_ = false;
  uint32_t restartsSeen_ = 0;
  std::string pendingBreaks_;
  std::vector<std::string> heard_;
};

}  // namespace sim
