// The comm devices with their SDI-12 bus: mode switching, pass-through and bridge.
#include "sim/models/comm_device.h"

namespace sim {
namespace {

// A byte that arrives when this many are already collected without a '!' clears the buffer, and
// that byte is lost too.
constexpr size_t kMaxSdiCommand = 300;  // longer commands are dropped whole
constexpr char kPassThrough = '[';
constexpr char kBridge = ']';
constexpr char kConsole = '`';
constexpr char kBreak = '|';
constexpr char kPulse = 'P';

}  // namespace

CommDevice::CommDevice(const std::string& device, const ModelOptions& options)
    : console_(MakeInstrumentConsole(device, options)) {
  // Any --sensor value other than "none", including no option at all, puts a sensor on the bus.
  if (OptionOr(options, "sensor", std::string()) != "none") {
    sensor_ = std::make_unique<DigitalSensor>(options);
  }
  // Settings the comm device's own console reports, unless seeded otherwise.
  if (!console_->HasSetting("batt")) {
    console_->SetSetting("batt", "  " + std::to_string(OptionOr(options, "batt", 87L)) + "%");
  }
  if (device == "probex" && !console_->HasSetting("hver")) {
    console_->SetSetting("hver", OptionOr(options, "hver", std::string("B")));
  }
}

void CommDevice::Switch(Mode mode) {
  // Leaving the bridge lets the sensor restart its application if its bootloader was left waiting;
  // clearing command_ keeps a half-typed SDI-12 command from carrying into the next mode.
  if (mode_ == Mode::kBridge && mode != Mode::kBridge && sensor_) sensor_->BridgeClosed();
  mode_ = mode;
  command_.clear();
}

void CommDevice::Receive(std::string_view bytes, uint32_t baud, Line& line) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The comm device's own bootloader, once started, takes everything.
    if (console_->core().InBootloader()) {
      console_->Receive(bytes.substr(i), baud, line);
      return;
    }
    Byte(bytes[i], baud, line);
  }
}

void CommDevice::Byte(char c, uint32_t baud, Line& line) {
  // Control characters count only at the console's listening rate; bytes at other rates are still
  // routed, and each mode decides what that noise does.
  const bool heard = baud == console_->ListenBaud();
  switch (mode_) {
    case Mode::kConsole:
      if (heard && (c == kPassThrough || c == kBridge)) {
        Switch(c == kPassThrough ? Mode::kPassThrough : Mode::kBridge);
      } else if (!(heard && c == kConsole)) {
        console_->Receive(std::string_view(&c, 1), baud, line);
      }
      return;
    case Mode::kPassThrough:
      // Noise at a foreign rate aborts the command being collected.
      if (!heard) {
        command_.clear();
        return;
      }
      if (c == kConsole || c == kBridge) {
        Switch(c == kConsole ? Mode::kConsole : Mode::kBridge);
      } else if (c == kBreak) {
        command_.clear();
        if (sensor_) sensor_->Break();
      } else if (c == '\r' || c == '\n' || c == kPassThrough) {
        command_.clear();
      } else if (command_.size() < kMaxSdiCommand) {
        command_ += c;
        // The swap hands the full text, '!' included, to the sensor and leaves command_ empty for
        // the next command; with an empty bus the text is simply dropped.
        if (c == '!') {
          std::string text;
          text.swap(command_);
          if (sensor_) sensor_->Command(text, line);
        }
      } else {
        command_.clear();
      }
      return;
    case Mode::kBridge:
      if (heard && (c == kConsole || c == kPassThrough)) {
        Switch(c == kConsole ? Mode::kConsole : Mode::kPassThrough);
        return;
      }
      if (!sensor_) return;
      // A 'P' is used up only when Pulse() accepts it; otherwise it reaches the bootloader line
      // like any other byte.
      if (heard && c == kPulse && sensor_->Pulse()) return;
      sensor_->BootloaderBytes(std::string_view(&c, 1), baud, line);
      return;
  }
}

void CommDevice::Tick(Line& line) {
  console_->Tick(line);
}

void CommDevice::Stop() {
  console_->Stop();
  if (sensor_) sensor_->Stop();
}

namespace {

// A comm device's console options, its own (--batt, --hver) and its sensor's.
bool CheckCommDeviceOptions(const ModelOptions& options, std::string& error) {
  // The console check gets every sensor key plus hver as extra keys to allow; the sensor's values
  // are then checked on their own.
  std::vector<std::string> own = SensorOptionKeys();
  own.push_back("hver");
  return CheckConsoleOptions(options, own, error) && CheckSensorOptions(options, error);
}

// Registration runs during static initialisation, so both models exist before main looks up
// --device.
const bool kRegistered = [] {
  const char* options =
      " (--version X.YZ, --batt N, --sensor TYPE|none, --sensor-version X.YZ, --sensor-sn SN, "
      "--sensor-address C, --sensor-cal TEXT, --sensor-cal2 TEXT, --sensor-bsl none, "
      "--sensor-post corrupt, --sensor-xa none|empty, --sensor-asleep 1, --sensor-miss N, "
      "--sensor-running bootloader|connected, --sensor-state FILE, "
      "--sensor-reset-after-writes N, ...)";
  RegisterModel(
      "gcd", std::string("GCD comm device with a digital sensor on its SDI-12 bus") + options,
      [](const ModelOptions& o) { return std::make_unique<CommDevice>("gcd", o); },
      CheckCommDeviceOptions);
  RegisterModel(
      "probex",
      std::string("Probex comm device with a digital sensor on its SDI-12 bus") + options +
          " --hver LETTER",
      [](const ModelOptions& o) { return std::make_unique<CommDevice>("probex", o); },
      CheckCommDeviceOptions);
  return true;
}();

}  // namespace
}  // namespace sim
