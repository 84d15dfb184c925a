// The comm devices "gcd" and "probex": an instrument console (InstrumentConsole) with an SDI-12
// bus and one digital sensor (DigitalSensor) behind it.
//
// Single-character controls from the host, heard at the console's rate:
//   "["  SDI-12 pass-through: every command the host writes, up to its '!', goes to the sensor,
//        whose answer line comes back ending in CR LF; "|" is a break that wakes the sensor.
//   "]"  a transparent byte bridge to the sensor's bootloader line (9600 baud); "P" here pulses
//        the sensor's bootloader entry when the sensor was just asked "?B!" (it is then in its
//        bootloader, waiting for a host); otherwise "P" reaches the line like any byte.
//   "`"  back to the comm device's own console; a sensor bootloader waiting with no host
//        connected restarts the sensor's application when the image in flash is good.
// In console mode the other bytes go to the console, which also answers "get -batt" (--batt N,
// percent) and, on the Probex, "get -hver" (--hver LETTER, the hardware revision).
// The sensor's options are described in digital_sensor.h ("--sensor none": an empty bus).
#pragma once

#include <memory>
#include <string>

#include "sim/model.h"
#include "sim/models/digital_sensor.h"
#include "sim/models/instrument_console.h"

namespace sim {

class CommDevice : public DeviceModel {
 public:
  enum class Mode { kConsole, kPassThrough, kBridge };

  CommDevice(const std::string& device, const ModelOptions& options);

  void Receive(std::string_view bytes, uint32_t baud, Line& line) override;
  void Tick(Line& line) override;
  void Stop() override;

  InstrumentConsole& console() { return *console_; }
  // Null when the bus is empty.
  DigitalSensor* sensor() { return sensor_.get(); }
  Mode mode() const { return mode_; }

 private:
  void Byte(char c, uint32_t baud, Line& line);
  void Switch(Mode mode);

  std::unique_ptr<InstrumentConsole> console_;
  std::unique_ptr<DigitalSensor> sensor_;
  Mode mode_ = Mode::kConsole;
  std::string command_;
};

}  // namespace sim
