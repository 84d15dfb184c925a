/*
 * Simulates a radio modem between the host port and an instrument console behind it. Receive takes
 * host bytes at the modem's baud, watches for a guarded "+++" escape and otherwise forwards them
 * to the logger while the modem's channel and destination match the logger's. Tick finishes a
 * pending escape once the guard time has passed and lets the logger run. The logger's replies
 * leave through AirLine, which adds an air delay and drops them while the modem is out of tune or
 * in command mode. In command mode, each carriage-return-terminated line is handled as an AT
 * command that reads or changes the modem's channel and destination.
 */
#include "sim/models/radio.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

constexpr uint32_t kModemBaud = 9600;
// Characters past this length in one AT line are dropped, though the line is still handled at its
// '\r'.
constexpr size_t kMaxAtLine = 64;
// A destination of 0xFFFF reaches the logger whatever its own address.
constexpr uint32_t kBroadcast = 0xFFFF;

}  // namespace

// The logger's end of the air: what it sends reaches the host through the modem.
class RadioLink::AirLine : public Line {
 public:
  explicit AirLine(RadioLink& link) : link_(link) {}
  void Attach(Line* outer) { outer_ = outer; }
  void Send(std::string_view bytes, uint32_t delayMs) override {
    // The logger's reply is dropped when no host line is attached (outside ToLogger and Tick),
    // when out of tune or when in command mode; otherwise the air delay is added to the logger's
    // own delay.
    if (outer_ == nullptr || !link_.InTune() || link_.commandMode_) return;
    outer_->Send(bytes, delayMs + airDelayMs_);
  }
  void CancelPending() override {
    if (outer_ != nullptr) outer_->CancelPending();
  }
  uint32_t HostBaud() const override { return kModemBaud; }
  // Time comes from the host line, and is 0 while no line is attached.
  uint64_t NowMs() const override { return outer_ != nullptr ? outer_->NowMs() : 0; }
  void SetAirDelay(uint32_t ms) { airDelayMs_ = ms; }

 private:
  RadioLink& link_;
  Line* outer_ = nullptr;
  uint32_t airDelayMs_ = 20;
};

// The modem's channel and destination default to the logger's, so the link starts in tune.
RadioLink::RadioLink(const ModelOptions& options)
    : options_(options),
      logger_(
          MakeInstrumentConsole(OptionOr(options, "logger", std::string("rx70")), options, true)),
      air_(std::make_unique<AirLine>(*this)),
      loggerRch_(static_cast<uint32_t>(OptionOr(options, "rch", 2L))),
      loggerRsch_(static_cast<uint32_t>(OptionOr(options, "rsch", 0x1A2BL))),
      hp_(static_cast<uint32_t>(OptionOr(options, "modem-rch", static_cast<long>(loggerRch_)))),
      dt_(static_cast<uint32_t>(OptionOr(options, "modem-rsch", static_cast<long>(loggerRsch_)))),
      rver_(OptionOr(options, "modem-rver", std::string("1063"))),
      guardMs_(static_cast<uint64_t>(OptionOr(options, "guard-ms", 1000L))),
      fault_(OptionOr(options, "modem-fault", std::string())) {
  // An unrecognised logger name yields no console, and an rx70 is built instead.
  if (!logger_) logger_ = MakeInstrumentConsole("rx70", options, true);
  air_->SetAirDelay(static_cast<uint32_t>(OptionOr(options, "air-delay", 20L)));
}

RadioLink::~RadioLink() = default;

bool RadioLink::InTune() const {
  // With logger rch 2 and rsch 0x1A2B, a modem at HP 2 and DT 1A2B or FFFF is in tune; at HP 3 it
  // is not.
  return hp_ == loggerRch_ && (dt_ == loggerRsch_ || dt_ == kBroadcast);
}

void RadioLink::ToLogger(const std::string& bytes, Line& line) {
  if (bytes.empty() || !InTune()) return;
  // The host line is attached only for this call so the logger can answer through it; anything the
  // air line is given afterwards is dropped.
  air_->Attach(&line);
  logger_->Receive(bytes, kModemBaud, *air_);
  air_->Attach(nullptr);
}

void RadioLink::Receive(std::string_view bytes, uint32_t baud, Line& line) {
  const uint64_t now = line.NowMs();
  if (baud != kModemBaud) {
    // Bytes at another baud still count as line activity: they cancel a partial escape and restart
    // the guard timer.
    pluses_ = 0;
    atLine_.clear();
    lastRxMs_ = now;
    heardAny_ = true;
    return;
  }
  std::string forward;
  for (char c : bytes) {
    if (commandMode_) {
      if (c == '\r') {
        std::string command;
        command.swap(atLine_);
        HandleAt(command, line);
      } else if (c != '\n' && atLine_.size() < kMaxAtLine) {
        atLine_ += c;
      }
    } else if (c == '+' && pluses_ < 3 &&
               (pluses_ > 0 || !heardAny_ || now - lastRxMs_ >= guardMs_)) {
      // The '+' is held back: the first one needs a full guard time of silence before it (or no
      // byte heard yet), later ones just follow, and at most three are held.
      ++pluses_;
    } else {
      // Not an escape after all: the held pluses were data.
      forward.append(static_cast<size_t>(pluses_), '+');
      pluses_ = 0;
      forward += c;
    }
    // Every byte, whether escape or data, restarts the silence timer that Tick measures the
    // trailing guard time from.
    lastRxMs_ = now;
    heardAny_ = true;
  }
  // Held pluses stay held across calls until the next byte or Tick decides what they are.
  ToLogger(forward, line);
}

void RadioLink::Tick(Line& line) {
  // Three held pluses followed by a full guard time of silence enter command mode; with fault
  // "silent" the pluses are discarded and nothing is sent.
  if (pluses_ == 3 && line.NowMs() - lastRxMs_ >= guardMs_) {
    pluses_ = 0;
    if (fault_ != "silent") {
      commandMode_ = true;
      ++commandModeEntries_;
      atLine_.clear();
      line.Send("OK\r");
    }
  }
  air_->Attach(&line);
  logger_->Tick(*air_);
  air_->Attach(nullptr);
}

// A line is "AT", a two-letter op and an optional hex argument; "ATHP1F" sets the channel to 31,
// and "ATDT" answers the destination in upper-case hex without leading zeros.
void RadioLink::HandleAt(const std::string& command, Line& line) {
  if (command.empty()) return;
  std::array<char, 32> text{};
  auto answer = [&line](const std::string& s) { line.Send(s + "\r"); };
  if (command.size() < 4 || command.compare(0, 2, "AT") != 0) {
    answer("ERROR");
    return;
  }
  const std::string op = command.substr(2, 2);
  const std::string arg = command.substr(4);
  char* end = nullptr;
  const unsigned long value = std::strtoul(arg.c_str(), &end, 16);
  const bool valueOk = !arg.empty() && end != nullptr && *end == '\0';
  if (op == "HP" || op == "DT") {
    uint32_t& field = op == "HP" ? hp_ : dt_;
    if (arg.empty()) {
      std::snprintf(text.data(), text.size(), "%X", field);
      answer(text.data());
    } else if (!valueOk || fault_ == "refuse") {
      answer("ERROR");
    } else {
      field = static_cast<uint32_t>(value);
      answer("OK");
    }
  } else if (op == "VR" && arg.empty()) {
    answer(rver_);
  } else if (op == "WR" && arg.empty()) {
    answer(fault_ == "refuse" ? "ERROR" : "OK");
  } else if (op == "CN" && arg.empty()) {
    answer("OK");
    // The "OK" goes straight to the host line, not through AirLine, so it is sent even though
    // command mode is still on at that moment.
    commandMode_ = false;
  } else {
    answer("ERROR");
  }
}

namespace {

// The radio link's options and those of the logger console behind it.
bool CheckRadioOptions(const ModelOptions& options, std::string& error) {
  if (!CheckConsoleOptions(options,
                           {"logger", "rch", "rsch", "modem-rch", "modem-rsch", "modem-rver",
                            "guard-ms", "modem-fault", "air-delay"},
                           error) ||
      !ChoiceOption(options, "modem-fault", {"refuse", "silent"}, error)) {
    return false;
  }
  for (const char* number : {"rch", "rsch", "modem-rch", "modem-rsch", "guard-ms", "air-delay"}) {
    if (!NumberOption(options, number, 0, 1000000000L, error)) return false;
  }
  const std::string logger = OptionOr(options, "logger", std::string("rx70"));
  for (const std::string& name : InstrumentConsoleNames()) {
    if (name == logger) return true;
  }
  error = "--logger wants an instrument's model name (see --list), not \"" + logger + "\"";
  return false;
}

// Registration runs during static initialisation; the factory builds a fresh RadioLink from the
// parsed options.
const bool kRegistered = RegisterModel(
    "radio",
    "the computer's radio modem with a sleeping radio logger behind it (--logger rx70, "
    "--name NAME, --asleep 0|1, --wake-ms MS, --rch N --rsch N, --modem-rch N --modem-rsch N, "
    "--modem-fault refuse|silent, --guard-ms MS)",
    [](const ModelOptions& o) { return std::make_unique<RadioLink>(o); }, CheckRadioOptions);

}  // namespace
}  // namespace sim
