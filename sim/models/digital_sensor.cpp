// A digital SDI-12 sensor behind a comm device: the application's commands, settings kept in
// INFO, and the hand-over to its TavoBSL bootloader.
#include "sim/models/digital_sensor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "sim/models/tavobsl_identity.h"

namespace sim {
namespace {

// The kind number selects the bootloader memory map and the programmed image; 10 matches the
// digital sensor's target number in the identity block.
constexpr int kSensorKind = 10;
constexpr uint32_t kAnswerDelayMs = 15;  // the sensor's turn-around on the bus
constexpr size_t kSnMax = 31;
// Leaves one byte of a segment for the NUL that SetText appends.
constexpr size_t kCalibrationMax = DigitalSensor::kInfoSegment - 1;

// Offsets in the first INFO segment.
constexpr uint32_t kAddressOffset = 0;
// Segment 0 holds the address byte, then the type letter, then the SN ending in a NUL.
constexpr uint32_t kTypeOffset = 1;
constexpr uint32_t kSnOffset = 2;

// Discards what a core sends while the sensor resets itself outside the bridge.
class QuietLine : public Line {
 public:
  // Everything sent is discarded; time and host rate read as 0.
  void Send(std::string_view, uint32_t) override {}
  void CancelPending() override {}
  uint32_t HostBaud() const override { return 0; }
  uint64_t NowMs() const override { return 0; }
};

// Only letters and digits count as addresses; any other byte in INFO reads back as '0'.
bool ValidAddress(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

const std::vector<SensorTypeEntry>& SensorTypes() {
  static const std::vector<SensorTypeEntry> kTypes = {
      {"7QA", 'z', "7QA"},      {"7QB", 'x', "7QB"},     {"KW4", 'w', "KW4"},
      {"HPX-6", 'y', "HPX-6"},  {"K9", 'u', "K9"},       {"QCL", 't', "QCL"},
      {"OPX-S", 's', "OPX-S"},  {"OPX-R", 'r', "OPX-R"}, {"OPX-O", 'o', "OPX-O"},
      {"OPX-N", 'n', "OPX-N"},  {"GQ-RB", '}', "GQ-RB"}, {"GQ-RA", 127, "GQ-RA"},
      {"HPX-6C", 'l', "HPX6C"}, {"FY-8F", 'm', "FY-8F"}, {"HM-5", 'p', "HM-5"},
      {"FY-8", 'q', "FY-8"},    {"KR4", 'v', "KR4"},     {"WN-4", '_', "WN-4"},
      {"GEOSN-QA", '~', "GQ"},
  };
  return kTypes;
}

// Matches a type name regardless of case, or a single character equal to a type's letter, so "7qa"
// and "z" both find the 7QA entry; the first match in table order wins.
const SensorTypeEntry* FindSensorType(const std::string& text) {
  for (const auto& entry : SensorTypes()) {
    std::string name = entry.name;
    bool same = name.size() == text.size() &&
                std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
                  return std::toupper(static_cast<unsigned char>(a)) ==
                         std::toupper(static_cast<unsigned char>(b));
                });
    if (same || (text.size() == 1 && static_cast<uint8_t>(text[0]) == entry.letter)) return &entry;
  }
  return nullptr;
}

const std::vector<std::string>& SensorOptionKeys() {
  static const std::vector<std::string> kKeys = {"sensor",
                                                 "sensor-address",
                                                 "sensor-asleep",
                                                 "sensor-bsl",
                                                 "sensor-bsl-fault",
                                                 "sensor-cal",
                                                 "sensor-cal2",
                                                 "sensor-id",
                                                 "sensor-ignore",
                                                 "sensor-miss",
                                                 "sensor-post",
                                                 "sensor-refuse",
                                                 "sensor-reset-after-writes",
                                                 "sensor-running",
                                                 "sensor-sn",
                                                 "sensor-state",
                                                 "sensor-version",
                                                 "sensor-xa"};
  return kKeys;
}

bool CheckSensorOptions(const ModelOptions& options, std::string& error) {
  const std::string type = OptionOr(options, "sensor", std::string("7QA"));
  if (type != "none" && FindSensorType(type) == nullptr) {
    std::string names;
    for (const auto& entry : SensorTypes())
      names += std::string(names.empty() ? "" : ", ") + entry.name;
    error = "--sensor wants none, a type letter or one of " + names + ", not \"" + type + "\"";
    return false;
  }
  if (!VersionOption(options, "sensor-version", error) ||
      !NumberOption(options, "sensor-asleep", 0, 1, error) ||
      !NumberOption(options, "sensor-miss", 0, 1000000, error) ||
      !NumberOption(options, "sensor-reset-after-writes", 0, 1000000, error) ||
      !ChoiceOption(options, "sensor-bsl", {"none"}, error) ||
      !ChoiceOption(options, "sensor-post", {"good", "corrupt"}, error) ||
      !ChoiceOption(options, "sensor-xa", {"none", "empty"}, error) ||
      !ChoiceOption(options, "sensor-running", {"application", "bootloader", "connected"}, error)) {
    return false;
  }
  // Only the length is checked here; a character that is not a letter or digit is accepted and
  // later reads back as '0' through Address().
  const std::string address = OptionOr(options, "sensor-address", std::string("0"));
  if (address.size() != 1) {
    error = "--sensor-address wants one character, not \"" + address + "\"";
    return false;
  }
  // The fault spec is parsed into a local BslFaults only to validate it.
  BslFaults faults;
  if (!ParseBslFaults(OptionOr(options, "sensor-bsl-fault", std::string()), faults, error)) {
    error = "--sensor-bsl-fault: " + error;
    return false;
  }
  return true;
}

DigitalSensor::DigitalSensor(const ModelOptions& options)
    : options_(options),
      core_(BslMemoryMapForKind(kSensorKind)),
      type_(FindSensorType(OptionOr(options, "sensor", std::string("7QA")))),
      statePath_(OptionOr(options, "sensor-state", std::string())) {
  // An unknown type falls back to the first table entry, so type_ is never null.
  if (type_ == nullptr) type_ = &SensorTypes().front();
  asleep_ = OptionOr(options, "sensor-asleep", 0L) != 0;
  // A sensor started asleep answers only after a break wakes it, and Reply puts it back to sleep
  // after every answer.
  awake_ = !asleep_;
  miss_ = OptionOr(options, "sensor-miss", 0L);
  // When saved state loads, none of the seeding below applies: image, INFO, calibrations and
  // sensor-running all come from the file. The write limit and the bootloader faults set after
  // this block still apply.
  const bool loaded = !statePath_.empty() && core_.Load(statePath_);
  if (!loaded) {
    ProgramStandInImage(core_, kSensorKind,
                        OptionOr(options, "sensor-version", std::string("3.50")));
    // Decides whether INFO segment 2 gets a default second calibration line; for other types it
    // holds an empty string.
    const bool second = type_->letter == 'z' || type_->letter == 'x' || type_->letter == 'w' ||
                        type_->letter == 'y';
    const std::string address = OptionOr(options, "sensor-address", std::string("0"));
    WriteFirst(static_cast<uint8_t>(address.empty() ? '0' : address[0]), type_->letter,
               OptionOr(options, "sensor-sn", std::string("TS00042")).substr(0, kSnMax));
    SetText(1, kCalibrationMax,
            OptionOr(options, "sensor-cal", std::string("0.998 0.00213 12.5 3")));
    SetText(2, kCalibrationMax,
            OptionOr(options, "sensor-cal2",
                     std::string(second ? "1 1.52210 2.04410 2.51230 2.9800" : "")));
    // sensor-running matters only when the sensor has a bootloader: "bootloader" leaves it waiting
    // with no host, and "connected" also sends 'P' at the bootloader rate, as a host would, with
    // the answer discarded.
    if (OptionOr(options, "sensor-bsl", std::string()) != "none") {
      const std::string running = OptionOr(options, "sensor-running", std::string());
      if (running == "bootloader" || running == "connected") core_.EnterBootloader();
      if (running == "connected") {
        // An update was cut off: INFO and the start of the application are already erased and
        // the host had connected.
        QuietLine quiet;
        core_.Receive("P", core_.map().bslBaud, quiet);
        // Fills one flash segment and three INFO segments with 0xFF, so afterwards Address() reads
        // '0', TypeLetter() is 0 and Sn() is empty.
        std::vector<uint8_t> erased(TavoBslCore::kSegmentSize, 0xFF);
        core_.Program(core_.map().flashStart, erased.data(), erased.size());
        std::vector<uint8_t> info(3 * kInfoSegment, 0xFF);
        core_.Program(kInfoStart, info.data(), info.size());
      }
    }
  }
  core_.ResetAfterWrites(static_cast<uint32_t>(OptionOr(options, "sensor-reset-after-writes", 0L)));
  core_.SetFaults(OptionOr(options_, "sensor-bsl-fault", std::string()));
  // Starting from the core's current count means only restarts after construction trigger the
  // bookkeeping in BootloaderBytes.
  restartsSeen_ = core_.Restarts();
}

// Command reads sensor-ignore, sensor-refuse, sensor-xa, sensor-post, sensor-bsl and sensor-id
// from options_ each time, so these take effect on the next command. sensor-miss and sensor-asleep
// are read only by the constructor.
void DigitalSensor::SetOption(const std::string& key, const std::string& value) {
  options_[key] = value;
  if (key == "sensor-bsl-fault") core_.SetFaults(value);
}

// Stops at a NUL, at an erased 0xFF byte or after max bytes, so an erased segment reads as an
// empty string.
std::string DigitalSensor::Field(uint32_t address, size_t max) const {
  std::string text;
  for (size_t i = 0; i < max; ++i) {
    const uint8_t b = core_.ReadByte(address + static_cast<uint32_t>(i));
    if (b == 0 || b == 0xFF) break;
    text += static_cast<char>(b);
  }
  return text;
}

char DigitalSensor::Address() const {
  const uint8_t b = core_.ReadByte(kInfoStart + kAddressOffset);
  return ValidAddress(static_cast<char>(b)) ? static_cast<char>(b) : '0';
}

// 0 stands for an erased type byte; X8 answers it with an empty body.
uint8_t DigitalSensor::TypeLetter() const {
  const uint8_t b = core_.ReadByte(kInfoStart + kTypeOffset);
  return b == 0xFF ? 0 : b;
}

std::string DigitalSensor::Sn() const {
  return Field(kInfoStart + kSnOffset, kSnMax);
}
std::string DigitalSensor::Calibration() const {
  return Field(kInfoStart + kInfoSegment, kCalibrationMax);
}
std::string DigitalSensor::Calibration2() const {
  return Field(kInfoStart + 2 * kInfoSegment, kCalibrationMax);
}

// Rewrites the whole segment with unused bytes set to 0xFF, so a shorter value leaves no tail of
// the old one; false for oversize input or when core_.Program fails.
bool DigitalSensor::WriteSegment(uint32_t segment, const std::string& bytes) {
  if (bytes.size() > kInfoSegment) return false;
  std::vector<uint8_t> image(kInfoSegment, 0xFF);
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return core_.Program(kInfoStart + segment * kInfoSegment, image.data(), image.size());
}

uint8_t DigitalSensor::RawByte(uint32_t offset) const {
  return core_.ReadByte(kInfoStart + offset);
}

// Changing one field of segment 0 rewrites all three, so callers first read back the others with
// RawByte and Sn.
bool DigitalSensor::WriteFirst(uint8_t address, uint8_t type, const std::string& sn) {
  std::string bytes(kSnOffset, '\0');
  bytes[kAddressOffset] = static_cast<char>(address);
  bytes[kTypeOffset] = static_cast<char>(type);
  return WriteSegment(0, bytes + sn + '\0');
}

// max excludes the NUL, so a text of exactly max bytes plus its NUL still fits.
bool DigitalSensor::SetText(uint32_t segment, size_t max, std::string_view text) {
  if (text.size() > max) return false;
  return WriteSegment(segment, std::string(text) + '\0');
}

// The option holds comma-separated prefixes: with "X4,M", the bodies "X4" and "M1" match but "XM"
// does not; empty items are skipped.
bool DigitalSensor::Listed(const std::string& option, const std::string& body) const {
  const std::string list = OptionOr(options_, option, std::string());
  size_t from = 0;
  while (from < list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    const std::string prefix = list.substr(from, comma - from);
    if (!prefix.empty() && body.rfind(prefix, 0) == 0) return true;
    from = comma + 1;
  }
  return false;
}

// Each break adds one '|' to the next logged command, so two breaks before "0I!" log "||0I!".
void DigitalSensor::Break() {
  awake_ = true;
  pendingBreaks_ += '|';
}

// Succeeds once per "B" request, and only while the bootloader is not already running; true tells
// CommDevice that the 'P' was used.
bool DigitalSensor::Pulse() {
  if (core_.InBootloader() || !bslRequested_) return false;
  bslRequested_ = false;
  core_.EnterBootloader();
  return true;
}

void DigitalSensor::BootloaderBytes(std::string_view bytes, uint32_t baud, Line& line) {
  core_.Receive(bytes, baud, line);
  // When the core reports a new restart, the pending B request is cleared and the state is saved.
  if (core_.Restarts() != restartsSeen_) {
    restartsSeen_ = core_.Restarts();
    bslRequested_ = false;
    SaveState();
  }
}

void DigitalSensor::BridgeClosed() {
  // Restarts only a bootloader that is waiting with no connected host and a valid image; otherwise
  // the sensor stays in its bootloader after the bridge closes.
  if (core_.InBootloader() && !core_.Connected() && core_.ImageValid()) {
    QuietLine quiet;
    core_.Reset(quiet);
    restartsSeen_ = core_.Restarts();
    SaveState();
  }
}

void DigitalSensor::Stop() {
  SaveState();
}

void DigitalSensor::SaveState() {
  if (!statePath_.empty()) core_.Save(statePath_);
}

void DigitalSensor::Reply(const std::string& body, Line& line) {
  // The address is read from INFO at send time, so after "0A5!" the reply already starts with '5'.
  line.Send(std::string(1, Address()) + std::string(body) + "\r\n", kAnswerDelayMs);
  if (asleep_) awake_ = false;
}

void DigitalSensor::Command(std::string_view text, Line& line) {
  // Every command is logged, even one that is then ignored for a wrong address, sleep or the
  // bootloader; "!" alone is logged but never answered.
  heard_.push_back(pendingBreaks_ + std::string(text));
  pendingBreaks_.clear();
  // The application is not running while the bootloader has the sensor.
  if (core_.InBootloader() || text.size() < 2 || text.back() != '!') return;
  const char to = text[0];
  // '?' acts as a wildcard address.
  if (to != '?' && to != Address()) return;
  if (!awake_) return;
  const std::string body(text.substr(1, text.size() - 2));
  // miss_ swallows that many non-empty commands from an awake, addressed sensor; an empty body
  // such as "0!" is still answered.
  if (!body.empty() && miss_ > 0) {
    --miss_;
    return;
  }
  if (Listed("sensor-ignore", body)) return;
  if (Listed("sensor-refuse", body)) {
    Reply("ERROR", line);
    return;
  }
  const std::string ok = "OK";
  const std::string error = "ERROR";
  // A body that matches no branch below gets no answer.
  if (body.empty()) {
    Reply("", line);
  } else if (body == "I" && options_.count("sensor-id") != 0) {
    Reply(OptionOr(options_, "sensor-id", std::string()), line);
  } else if (body == "I") {
    uint32_t version = 0;
    std::string word;
    core_.Identity(word, version);
    std::array<char, 64> id{};
    // The model name is padded or cut to six characters, followed by the last three digits of the
    // version: type 7QA with version 350 gives "13TAVRION 7QA   350".
    std::snprintf(id.data(), id.size(), "13TAVRION %-6.6s%03u", type_->model, version % 1000);
    Reply(id.data(), line);
  } else if (body == "X8") {
    const uint8_t letter = TypeLetter();
    Reply(letter == 0 ? std::string() : std::string(1, static_cast<char>(letter)), line);
  } else if (body == "X#") {
    const std::string sn = Sn();
    // A space separates a non-empty SN; an empty SN gives an empty body.
    Reply(sn.empty() ? sn : " " + sn, line);
  } else if (body.rfind("X#", 0) == 0) {
    // Keeps the address and type bytes; an SN longer than kSnMax answers ERROR.
    const std::string sn = body.substr(2);
    const bool good =
        sn.size() <= kSnMax && WriteFirst(RawByte(kAddressOffset), RawByte(kTypeOffset), sn);
    Reply(good ? ok : error, line);
  } else if (body.size() == 2 && body[0] == 'A') {
    // An invalid new address gets no answer at all.
    if (!ValidAddress(body[1])) return;
    WriteFirst(static_cast<uint8_t>(body[1]), RawByte(kTypeOffset), Sn());
    Reply("", line);
  } else if (body.rfind("X9", 0) == 0) {
    std::string letter = body.substr(2);
    if (!letter.empty() && letter[0] == ' ') letter.erase(0, 1);
    const bool good = letter.size() == 1 &&
                      WriteFirst(RawByte(kAddressOffset), static_cast<uint8_t>(letter[0]), Sn());
    Reply(good ? ok : error, line);
  } else if (body == "X4") {
    Reply(" " + Calibration(), line);
  } else if (body.rfind("X5", 0) == 0 || body.rfind("Xb", 0) == 0) {
    std::string value = body.substr(2);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    Reply(SetText(body[1] == '5' ? 1 : 2, kCalibrationMax, value) ? ok : error, line);
  } else if (body == "Xa") {
    const std::string mode = OptionOr(options_, "sensor-xa", std::string());
    // With "none" the sensor stays silent.
    if (mode == "none") return;
    Reply(mode == "empty" ? std::string() : " " + Calibration2(), line);
  } else if (body == "post") {
    const bool corrupt = OptionOr(options_, "sensor-post", std::string()) == "corrupt";
    Reply(corrupt ? " Code Corrupt" : " Code Good", line);
  } else if (body == "B") {
    if (OptionOr(options_, "sensor-bsl", std::string()) == "none") {
      Reply(" No BSL", line);
      return;
    }
    // Only arms the request; the host must then send 'P' over the bridge for Pulse() to start the
    // bootloader.
    bslRequested_ = true;
    Reply("", line);
  }
}

}  // namespace sim
