// The radio link: the computer's radio modem on the port, and a radio logger at the far end.
//
// The modem passes bytes both ways (with a small air delay) while its hopping channel and
// destination address match the logger's. "+++" after a guard time of silence, followed by
// another guard time of silence, puts it into AT command mode ("OK\r"); there it answers
// "ATHP" / "ATDT" (hex value and "\r"), "ATHPn" / "ATDTn" (hex, "OK\r"), "ATVR" (its firmware
// version), "ATWR" ("OK\r") and "ATCN" ("OK\r", back to passing data). The modem's serial side
// runs at 9600 baud; bytes at another rate are noise.
//
// Options: --logger DEVICE (default rx70; any instrument console name), --rch N and --rsch N
// (the logger's radio; default 2 and 0x1A2B), --modem-rch N / --modem-rsch N (the computer's
// modem at start; default: the logger's), --modem-rver TEXT, --guard-ms MS (default 1000),
// --modem-fault refuse|silent (refuse: "ERROR" to every AT setting; silent: never enters
// command mode), --air-delay MS (default 20); the logger's own options (--name, --version,
// --asleep 0|1 (default 1), --wake-ms MS, ...) pass through.
#pragma once

#include <memory>
#include <string>

#include "sim/model.h"
#include "sim/models/instrument_console.h"

namespace sim {

class RadioLink : public DeviceModel {
 public:
  explicit RadioLink(const ModelOptions& options);
  ~RadioLink() override;

  void Receive(std::string_view bytes, uint32_t baud, Line& line) override;
  void Tick(Line& line) override;

  InstrumentConsole& logger() { return *logger_; }
  uint32_t ModemRch() const { return hp_; }
  uint32_t ModemRsch() const { return dt_; }
  bool InCommandMode() const { return commandMode_; }
  // Number of times the modem entered command mode.
  uint32_t CommandModeEntries() const { return commandModeEntries_; }

 private:
  class AirLine;
  void ToLogger(const std::string& bytes, Line& line);
  void HandleAt(const std::string& command, Line& line);
  bool InTune() const;

  ModelOptions options_;
  std::unique_ptr<InstrumentConsole> logger_;
  std::unique_ptr<AirLine> air_;
  uint32_t loggerRch_;
  uint32_t loggerRsch_;
  uint32_t hp_;
  uint32_t dt_;
  std::string rver_;
  uint64_t guardMs_;
  std::string fault_;
  bool commandMode_ = false;
  uint32_t commandModeEntries_ = 0;
  std::string atLine_;
  int pluses_ = 0;
  bool heardAny_ = false;
  uint64_t lastRxMs_ = 0;
};

}  // namespace sim
