// tavosim --device tavobsl: an instrument with a minimal console in front of its TavoBSL
// bootloader. The console answers "get -ver" from the identity block in its flash and hands
// over to the bootloader on "boot DEJV"; everything about the bootloader and the flash is in
// TavoBslCore.
#include "sim/models/tavobsl_device.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/models/tavobsl_identity.h"

namespace sim {

namespace {

// The console hears only bytes sent at this rate; a byte at any other rate also discards the
// partial line.
constexpr uint32_t kConsoleBaud = 9600;
// Characters past this limit are dropped while the line continues, so an overlong line never
// equals a command and is answered "ERROR".
constexpr size_t kMaxConsoleLine = 128;

}  // namespace

// Exact, case-sensitive match against the five names.
bool ParseBootAnswer(const std::string& text, BootAnswer& answer) {
  static const std::pair<const char*, BootAnswer> kNames[] = {
      {"ok", BootAnswer::kOk},       {"dollars", BootAnswer::kDollars},
      {"error", BootAnswer::kError}, {"missing", BootAnswer::kMissing},
      {"none", BootAnswer::kNone},
  };
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      answer = value;
      return true;
    }
  }
  return false;
}

// Parses only to validate; the parsed value is discarded. An absent option defaults to "ok" and
// passes.
bool BootAnswerOption(const ModelOptions& options, std::string& error) {
  BootAnswer boot = BootAnswer::kOk;
  const std::string text = OptionOr(options, "boot-answer", std::string("ok"));
  if (ParseBootAnswer(text, boot)) return true;
  error = "--boot-answer wants ok, dollars, error, missing or none, not \"" + text + "\"";
  return false;
}

// Every byte is collected before any is programmed, so a file rejected midway leaves the flash as
// it was. Example: "@1100 AA BB q" programs 0xAA at 0x1100 and 0xBB at 0x1101. A missing "q" is
// accepted at end of file.
bool LoadTiTxtInto(TavoBslCore& core, const std::string& path) {
  // A directory reads as nothing and a FIFO would wait for a writer: only a file will do.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string token;
  uint64_t address = 0;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  while (in >> token) {
    if (token == "q" || token == "Q") break;
    char* end = nullptr;
    // Stream extraction never yields an empty token, so token[0] exists.
    if (token[0] == '@') {
      address = std::strtoul(token.c_str() + 1, &end, 16);
      // Rejects "@" with no digits and digits followed by other characters.
      if (end == token.c_str() + 1 || *end != '\0') return false;
      continue;
    }
    unsigned long value = std::strtoul(token.c_str(), &end, 16);
    // Checks the running address, so data that runs past the top of the address space rejects the
    // whole file.
    if (token.size() != 2 || *end != '\0' || address >= core.FlashSize()) return false;
    bytes.emplace_back(static_cast<uint32_t>(address++), static_cast<uint8_t>(value));
  }
  // The result of Program is not checked; every address was already bounds-checked above.
  for (const auto& [at, value] : bytes) core.Program(at, &value, 1);
  return true;
}

// A readable state file wins over --image and --version, and --image wins over --version.
TavoBslDevice::TavoBslDevice(const ModelOptions& options)
    : core_(BslMemoryMapForKind(static_cast<int>(OptionOr(options, "kind", 10L))),
            static_cast<int>(OptionOr(options, "bsl-version", 3L))),
      statePath_(OptionOr(options, "state", std::string())) {
  std::string boot = OptionOr(options, "boot-answer", std::string("ok"));
  // An unknown value falls back to "ok"; CheckOptions refuses such values before a device is
  // built.
  if (!ParseBootAnswer(boot, bootAnswer_)) bootAnswer_ = BootAnswer::kOk;
  // A missing or malformed state file falls through to building the flash from the options.
  bool loaded = !statePath_.empty() && core_.Load(statePath_);
  if (!loaded) {
    std::string image = OptionOr(options, "image", std::string());
    if (!image.empty()) LoadTiTxtInto(core_, image);
    std::string version = OptionOr(options, "version", std::string());
    if (image.empty() && !version.empty()) {
      ProgramStandInImage(core_, static_cast<int>(OptionOr(options, "kind", 10L)), version);
    }
    // A device with a consistent image runs it; an empty or damaged one waits in its
    // bootloader, as after an interrupted update.
    if (!core_.ImageValid()) core_.EnterBootloader();
  }
  // Forces the bootloader even when a loaded state or a valid image would run the application.
  if (OptionOr(options, "running", std::string()) == "bootloader" && !core_.InBootloader()) {
    core_.EnterBootloader();
  }
  core_.ResetAfterWrites(static_cast<uint32_t>(OptionOr(options, "reset-after-writes", 0L)));
}

// A change in the restart count across the dispatch means "V" or a reset restarted the device
// during these bytes.
void TavoBslDevice::Receive(std::string_view bytes, uint32_t baud, Line& line) {
  uint32_t restarts = core_.Restarts();
  core_.Dispatch(bytes, baud, line, [&](char c) { ConsoleByte(c, baud, line); });
  // The bootloader finished ("V") or the device reset: keep what it holds on disk.
  if (core_.Restarts() != restarts && !statePath_.empty()) core_.Save(statePath_);
}

void TavoBslDevice::Stop() {
  if (!statePath_.empty()) core_.Save(statePath_);
}

// Line feeds are ignored and a carriage return ends a command. Example: "get -ver\r" on a 7QA
// image of version 400 answers "7QA 4.00\r\n>".
void TavoBslDevice::ConsoleByte(char c, uint32_t baud, Line& line) {
  if (baud != kConsoleBaud) {
    consoleLine_.clear();
    return;
  }
  if (c == '\n') return;
  if (c != '\r') {
    if (consoleLine_.size() < kMaxConsoleLine) consoleLine_ += c;
    return;
  }
  std::string command;
  // The swap also empties the buffer for the next line.
  command.swap(consoleLine_);
  if (command.empty()) {
    line.Send("\r\n>");
  } else if (command == "get -ver") {
    std::string word;
    uint32_t version = 0;
    core_.Identity(word, version);
    line.Send(word + " " + VersionText(version) + "\r\n>");
  } else if (command == "boot DEJV") {
    Boot(line);
  } else {
    line.Send("ERROR\r\n>");
  }
}

// Only "ok" and "dollars" start the bootloader. Dispatch then routes the rest of the same batch of
// bytes to the core.
void TavoBslDevice::Boot(Line& line) {
  switch (bootAnswer_) {
    case BootAnswer::kOk:
      line.Send("OK\r\n");
      core_.EnterBootloader();
      break;
    case BootAnswer::kDollars:
      line.Send("$$");
      core_.EnterBootloader();
      break;
    case BootAnswer::kError:
      line.Send("ERROR\r\n>");
      break;
    case BootAnswer::kMissing:
      line.Send("TavoBSL MISSING\r\n>");
      break;
    case BootAnswer::kNone:
      break;
  }
}

namespace {

// Validates every option before a device exists. The version and image are tried on a scratch
// core, so errors appear at start and no real flash is touched.
bool CheckOptions(const ModelOptions& options, std::string& error) {
  if (!OnlyOptions(options,
                   {"kind", "version", "image", "state", "boot-answer", "reset-after-writes",
                    "bsl-version", "running"},
                   error) ||
      !NumberOption(options, "kind", 0, 21, error) ||
      !NumberOption(options, "bsl-version", -99999, 99999, error) ||
      !NumberOption(options, "reset-after-writes", 0, 1000000, error)) {
    return false;
  }
  if (!BootAnswerOption(options, error)) return false;
  const std::string running = OptionOr(options, "running", std::string("application"));
  if (running != "application" && running != "bootloader") {
    error = "--running wants bootloader or application, not \"" + running + "\"";
    return false;
  }
  TavoBslCore scratch(BslMemoryMapForKind(static_cast<int>(OptionOr(options, "kind", 10L))));
  const std::string version = OptionOr(options, "version", std::string());
  // Kind 0 suffices here, because only the version text decides whether this fails.
  if (!version.empty() && !ProgramStandInImage(scratch, 0, version)) {
    error = "--version wants a version such as 2.05, not \"" + version + "\"";
    return false;
  }
  const std::string image = OptionOr(options, "image", std::string());
  if (!image.empty() && !LoadTiTxtInto(scratch, image)) {
    error = "--image " + image + ": not a readable TI-TXT file that fits the device";
    return false;
  }
  const std::string state = OptionOr(options, "state", std::string());
  // The state path is checked last; its result is the final answer.
  if (!state.empty()) return TavoBslCore::CheckStatePath(state, error);
  return true;
}

// Registers the model during static initialisation through this namespace-scope constant.
const bool kRegistered = RegisterModel(
    "tavobsl",
    "an instrument console in front of its TavoBSL bootloader (--kind N, --version X.YZ, "
    "--image FILE, --state FILE, --boot-answer ok|dollars|error|missing|none, "
    "--reset-after-writes N, --bsl-version N, --running bootloader)",
    [](const ModelOptions& o) { return std::make_unique<TavoBslDevice>(o); }, CheckOptions);

}  // namespace
}  // namespace sim
