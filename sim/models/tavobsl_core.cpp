/*
 * Simulates a device bootloader's serial protocol over a flash image, and saves that image to a
 * text state file and loads it back. Receive waits for 'P' to connect, gathers bytes into lines
 * ended by carriage return and hands each complete line to HandleLine. HandleLine checks the
 * command letter and the trailing checksum before it erases segments, sets the write address,
 * programs words or writes the vector table. Where writes may land follows the memory map from
 * BslMemoryMapForKind, enforced by Writable and EraseSegment, and optional faults can refuse
 * erases or vectors or kill the line after a number of writes. Restart and Load decide between
 * bootloader and application from the image's identity or from the saved state.
 */
#include "sim/models/tavobsl_core.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/models/tavobsl_identity.h"

namespace sim {
namespace {

constexpr uint32_t kChecksumStart = '.';
constexpr uint32_t kChecksumModulus = 0xFFFF;
// The vector table is 16 words, sent to 'V' as 64 hex digits.
constexpr size_t kVectorWords = 16;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// At most 8 digits, so the value fits in 32 bits; an empty string or any non-hex character fails.
bool ParseHex(std::string_view digits, uint32_t& value) {
  if (digits.empty() || digits.size() > 8) return false;
  value = 0;
  for (char c : digits) {
    int v = HexValue(c);
    if (v < 0) return false;
    value = value * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

// Sums the body bytes onto '.' modulo 0xFFFF: for body "g" that is 46 + 103 = 149, so the full
// line is "g.0095".
uint32_t LineChecksum(std::string_view body) {
  uint32_t sum = kChecksumStart;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return sum % kChecksumModulus;
}

// Rounds up to a multiple of unit: RoundUp(10, 4) is 12.
uint32_t RoundUp(uint32_t value, uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

BslMemoryMap BslMemoryMapForKind(int kind) {
  BslMemoryMap map;  // the common row: 0x1100..0xF9FF, INFO 2 x 128 at 0x1000, 9600 baud
  // Kinds without a case keep the common row's defaults.
  switch (kind) {
    case 10:  // digital sensor
      map.flashStart = 0x8000;
      map.infoSegments = 3;
      map.infoSegmentSize = 64;
      break;
    case 14:
    case 15:
    case 21:
      map.flashStart = 0x2100;
      map.flashEnd = 0x1FF00;
      map.extendedMemory = true;
      map.infoSegments = 3;
      map.infoSegmentSize = 64;
      map.bslBaud = 57600;
      break;
    case 16:
      map.flashStart = 0x5C00;
      map.flashEnd = 0x3BFFF;
      map.extendedMemory = true;
      map.infoStart = 0x1800;
      map.infoSegments = 3;
      map.bslBaud = 57600;
      break;
    default:
      break;
  }
  return map;
}

// Items are parsed onto a copy, so one bad item leaves faults unchanged; empty items are skipped.
// "vectors,dead-after=3" refuses 'V' and kills the line on the third accepted 'W'.
bool ParseBslFaults(std::string_view spec, BslFaults& faults, std::string& error) {
  BslFaults parsed = faults;
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    const std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    constexpr std::string_view kDeadAfter = "dead-after=";
    bool ok = true;
    if (item == "erase-info") {
      parsed.refuseInfoErase = true;
    } else if (item == "erase-flash") {
      parsed.refuseFlashErase = true;
    } else if (item == "vectors") {
      parsed.refuseVectors = true;
    } else if (item.substr(0, kDeadAfter.size()) == kDeadAfter) {
      const std::string_view digits = item.substr(kDeadAfter.size());
      auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), parsed.deadAfterWrites);
      ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
           parsed.deadAfterWrites > 0;
    } else {
      ok = false;
    }
    if (!ok) {
      error = "unknown or malformed bootloader fault \"" + std::string(item) + "\"";
      return false;
    }
  }
  faults = parsed;
  return true;
}

TavoBslCore::TavoBslCore(const BslMemoryMap& map, int bslVersion)
    : map_(map), bslVersion_(bslVersion) {
  // Flash is at least 0x10000 erased bytes; with extended memory it reaches flashEnd rounded up to
  // a whole segment.
  uint32_t size = 0x10000;
  if (map_.extendedMemory) size = std::max(size, RoundUp(map_.flashEnd, kSegmentSize));
  flash_.assign(size, 0xFF);
}

uint32_t TavoBslCore::MainTop() const {
  return map_.extendedMemory ? FlashSize() : kVectorEnd;
}

void TavoBslCore::SetFaults(const BslFaults& faults) {
  faults_ = faults;
  writesSeen_ = 0;
  lineDead_ = false;
}

// A malformed spec installs no faults at all, because the parse leaves the default-constructed set
// untouched on error; the write counter and the dead line are reset either way.
void TavoBslCore::SetFaults(std::string_view spec) {
  BslFaults faults;
  std::string error;
  ParseBslFaults(spec, faults, error);
  SetFaults(faults);
}

void TavoBslCore::EnterBootloader() {
  inBootloader_ = true;
  Disconnect();
}

void TavoBslCore::Reset(Line& line) {
  // Replies still queued on the line are cancelled before the restart.
  line.CancelPending();
  Restart();
}

void TavoBslCore::Restart() {
  ++restarts_;
  // The device stays in the bootloader only when the image has no valid identity; otherwise the
  // application runs.
  inBootloader_ = !ImageValid();
  Disconnect();
}

void TavoBslCore::Disconnect() {
  connected_ = false;
  lineBuffer_.clear();
  lineOverflow_ = false;
}

void TavoBslCore::Receive(std::string_view bytes, uint32_t baud, Line& line) {
  // Nothing is heard while the application runs or after the line has died.
  if (!inBootloader_ || lineDead_) return;
  // Bytes at another rate reach the bootloader's receiver as framing errors: nothing usable.
  if (baud != map_.bslBaud) return;
  for (char c : bytes) {
    // "V" or a reset restarted the device in the middle, or the line died.
    if (!inBootloader_ || lineDead_) return;
    // Before 'P', each carriage return is answered with "$\r" and every other byte is ignored.
    if (!connected_) {
      if (c == '\r') {
        line.Send("$\r");
      } else if (c == 'P') {
        connected_ = true;
        lineBuffer_.clear();
        lineOverflow_ = false;
        line.Send("#");
      }
      continue;
    }
    if (c != '\r') {
      if (lineBuffer_.size() < kMaxLine) {
        lineBuffer_ += c;
      } else {
        // Bytes beyond kMaxLine are dropped, and the whole line is answered "-\r" when it ends
        // instead of being handled.
        lineOverflow_ = true;
      }
      continue;
    }
    std::string text;
    text.swap(lineBuffer_);
    bool overflow = lineOverflow_;
    lineOverflow_ = false;
    if (overflow) {
      line.Send("-\r");
      continue;
    }
    HandleLine(text, line);
  }
}

bool TavoBslCore::ParseAddress(std::string_view digits, uint32_t& address) const {
  size_t expected = map_.extendedMemory ? 5 : 4;
  // A device with five-digit addresses also takes four; a four-digit one only four.
  if (digits.size() != expected && !(map_.extendedMemory && digits.size() == 4)) return false;
  return ParseHex(digits, address);
}

uint64_t TavoBslCore::InfoEnd() const {
  // Computed in 64 bits so that the end address cannot wrap.
  return uint64_t{map_.infoStart} + uint64_t{map_.infoSegments} * map_.infoSegmentSize;
}

bool TavoBslCore::Writable(uint32_t address, size_t count) const {
  // An empty write is always allowed. A range wholly inside INFO is writable; any other range must
  // lie within flashStart up to MainTop and miss both the protected code and the vectors.
  if (count == 0) return true;
  uint64_t end = uint64_t{address} + count;
  if (address >= map_.infoStart && end <= InfoEnd()) return true;
  if (address < map_.flashStart || end > MainTop()) return false;
  // Neither the bootloader's own code nor the vector table may be written by "W".
  bool overlapsCode = address < kProtectedEnd && end > kProtectedStart;
  bool overlapsVectors = address < kVectorEnd && end > kVectorStart;
  return !overlapsCode && !overlapsVectors;
}

bool TavoBslCore::EraseSegment(uint32_t address) {
  if (address >= map_.infoStart && address < InfoEnd() && map_.infoSegmentSize > 0) {
    // An INFO address erases its whole INFO segment: with infoStart 0x1000 and 128-byte segments,
    // 0x1085 erases 0x1080 to 0x10FF.
    uint32_t first = address - (address - map_.infoStart) % map_.infoSegmentSize;
    std::fill_n(flash_.begin() + first, map_.infoSegmentSize, 0xFF);
    return true;
  }
  if (address < map_.flashStart || address >= MainTop()) return false;
  // 'X' never erases an address from the start of the protected area to the end of the vector
  // table.
  if (address >= kProtectedStart && address < kVectorEnd) return false;
  // The aligned segment holding the address is erased, clipped below at flashStart when the
  // segment begins under it.
  uint32_t first = std::max(address - address % kSegmentSize, map_.flashStart);
  uint32_t last = address - address % kSegmentSize + kSegmentSize;
  std::fill(flash_.begin() + first, flash_.begin() + last, 0xFF);
  return true;
}

void TavoBslCore::WriteVectors(std::string_view payload) {
  for (size_t i = 0; i < kVectorWords; ++i) {
    uint32_t word = 0;
    ParseHex(payload.substr(i * 4, 4), word);
    // Each four hex digits form one word stored low byte first: "1234" puts 0x34 then 0x12.
    flash_[kVectorStart + 2 * i] = static_cast<uint8_t>(word & 0xFF);
    flash_[kVectorStart + 2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
}

void TavoBslCore::HandleLine(std::string_view text, Line& line) {
  if (text.empty()) {
    line.Send("?\r");
    return;
  }
  // Every non-empty line is logged, even an unknown or malformed one.
  commands_.emplace_back(text);
  char letter = text[0];
  if (letter != 'g' && letter != 'X' && letter != '@' && letter != 'W' && letter != 'V') {
    line.Send("?\r");
    return;
  }
  // A line is a letter, a payload, '.', then exactly four hex checksum digits over everything
  // before the dot.
  size_t dot = text.rfind('.');
  uint32_t checksum = 0;
  if (dot == std::string_view::npos || dot + 5 != text.size() ||
      !ParseHex(text.substr(dot + 1), checksum) || checksum != LineChecksum(text.substr(0, dot))) {
    line.Send("-\r");
    return;
  }
  std::string_view payload = text.substr(1, dot - 1);
  uint32_t address = 0;
  switch (letter) {
    case 'g': {
      // 'g' takes no payload and answers the version, e.g. "+3+\r" for version 3.
      if (!payload.empty()) break;
      std::array<char, 24> answer{};
      std::snprintf(answer.data(), answer.size(), "+%d+\r", bslVersion_);
      line.Send(answer.data());
      return;
    }
    case 'X':
      // A refused erase answers "-\r" and leaves flash untouched.
      if (!ParseAddress(payload, address) || RefusesErase(address) || !EraseSegment(address)) {
        break;
      }
      line.Send("+\r");
      return;
    case '@':
      if (!ParseAddress(payload, address)) break;
      // '@' only sets where the next 'W' lands; the range is checked by that write.
      writeAddress_ = address;
      line.Send("+\r");
      return;
    case 'W': {
      // 'W' carries 1 to 128 words of four hex digits each, stored low byte first at the write
      // address, which then moves past them.
      if (payload.empty() || payload.size() % 4 != 0 || payload.size() > 512) break;
      std::vector<uint8_t> bytes;
      bytes.reserve(payload.size() / 2);
      bool good = true;
      for (size_t i = 0; i < payload.size() && good; i += 4) {
        uint32_t word = 0;
        good = ParseHex(payload.substr(i, 4), word);
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
      }
      if (!good || !Writable(writeAddress_, bytes.size())) break;
      if (faults_.deadAfterWrites > 0 && ++writesSeen_ >= faults_.deadAfterWrites) {
        // The cable is pulled while this line goes through: it is neither written nor answered.
        lineDead_ = true;
        return;
      }
      // resetAfterWrites_ counts down across writes; the write that brings it to zero resets the
      // device instead of being programmed.
      if (resetAfterWrites_ > 0 && --resetAfterWrites_ == 0) {
        Reset(line);
        return;
      }
      for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t address = writeAddress_ + static_cast<uint32_t>(i);
        uint8_t& cell = flash_[address];
        if (address >= kVectorSegment) {
          // The bootloader rewrites its own top segment whole (copy, erase, write back).
          cell = bytes[i];
          continue;
        }
        // A cell holding 0xF0 written with 0x0F ends as 0x00 and counts as overwritten.
        if (cell != 0xFF) ++overwritten_;
        // Programming only clears bits: a cell that was not erased keeps its zeros.
        cell &= bytes[i];
      }
      writeAddress_ += static_cast<uint32_t>(bytes.size());
      line.Send("+\r");
      return;
    }
    case 'V':
      // 'V' needs exactly 64 hex digits, and any non-hex digit answers "-\r" before anything is
      // written.
      if (payload.size() != kVectorWords * 4 || faults_.refuseVectors) break;
      for (char c : payload) {
        if (HexValue(c) < 0) {
          line.Send("-\r");
          return;
        }
      }
      WriteVectors(payload);
      // This reply has no carriage return; the restart right after re-checks the image, and
      // Receive stops handling the rest of the bytes if the device leaves the bootloader.
      line.Send("+");
      Restart();
      return;
    default:
      break;
  }
  line.Send("-\r");
}

bool TavoBslCore::RefusesErase(uint32_t address) const {
  const bool info = address >= map_.infoStart && address < InfoEnd();
  return info ? faults_.refuseInfoErase : faults_.refuseFlashErase;
}

uint8_t TavoBslCore::ReadByte(uint32_t address) const {
  // Addresses past the image read as erased flash.
  return address < flash_.size() ? flash_[address] : 0xFF;
}

bool TavoBslCore::Program(uint32_t address, const uint8_t* bytes, size_t count) {
  // Writes the bytes as given, with no protection check and no bit clearing; only a range past the
  // end of the image is refused.
  if (uint64_t{address} + count > flash_.size()) return false;
  std::copy_n(bytes, count, flash_.begin() + address);
  return true;
}

void TavoBslCore::EraseAll() {
  std::fill(flash_.begin(), flash_.end(), 0xFF);
}

bool TavoBslCore::ImageValid() const {
  std::string word;
  uint32_t version = 0;
  return Identity(word, version);
}

bool TavoBslCore::Identity(std::string& word, uint32_t& version) const {
  return FindFlashIdentity(flash_, word, version);
}

namespace {

constexpr const char* kStateHeader = "tavobsl-state 1";

// True when `path` exists (even as a dangling link, a folder or a device).
bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status lets a dangling link count as existing, and the error_code overload does not
  // throw.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// True when `path` is a regular file that starts with the state header line.
bool IsStateFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  return static_cast<bool>(std::getline(in, header)) && header == kStateHeader;
}

}  // namespace

bool TavoBslCore::CheckStatePath(const std::string& path, std::string& error) {
  // An existing path must already be a state file; a new one needs write and search permission on
  // its folder, which is "." for a bare file name.
  if (Exists(path)) {
    if (IsStateFile(path)) return true;
    error = "--state " + path + " is not a tavosim state file: refusing to overwrite it";
    return false;
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "--state " + path + ": cannot create a file in " + folder.string() + " (" +
            std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// Writes the header, a running line, "flash", then each run of non-0xFF bytes as an "@ADDR" line
// followed by up to 16 hex bytes per line, and a final "q". Bytes 0x12 0x34 at 0x1000 with the
// rest erased give "@1000" then "12 34". An 0xFF byte splits a run and is never written.
bool TavoBslCore::Save(const std::string& path) const {
  // A file that is not ours (a typo in --state naming a document) is never replaced.
  if (Exists(path) && !IsStateFile(path)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << kStateHeader << "\n";
  out << "running " << (inBootloader_ ? "bootloader" : "application") << "\n";
  out << "flash\n";
  bool inRun = false;
  uint32_t column = 0;
  std::array<char, 16> text{};
  for (uint32_t address = 0; address < flash_.size(); ++address) {
    if (flash_[address] == 0xFF) {
      if (inRun && column != 0) out << "\n";
      inRun = false;
      column = 0;
      continue;
    }
    if (!inRun) {
      std::snprintf(text.data(), text.size(), "@%04X\n", address);
      out << text.data();
      inRun = true;
      column = 0;
    }
    std::snprintf(text.data(), text.size(), column == 0 ? "%02X" : " %02X", flash_[address]);
    out << text.data();
    if (++column == 16) {
      out << "\n";
      column = 0;
    }
  }
  if (inRun && column != 0) out << "\n";
  out << "q\n";
  return static_cast<bool>(out.flush());
}

bool TavoBslCore::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string header;
  std::string running;
  std::string flashWord;
  if (!std::getline(in, header) || header != kStateHeader) return false;
  // Reads the word "running" into flashWord and then the mode into running.
  if (!(in >> flashWord >> running) || flashWord != "running") return false;
  if (running != "bootloader" && running != "application") return false;
  if (!(in >> flashWord) || flashWord != "flash") return false;
  // Parses into a fresh erased image and commits only after "q", so a bad file leaves flash and
  // mode unchanged; tokens are split on whitespace, so Save's line layout is not required.
  std::vector<uint8_t> flash(flash_.size(), 0xFF);
  uint64_t address = 0;
  bool ended = false;
  std::string token;
  while (in >> token) {
    if (token == "q") {
      ended = true;
      break;
    }
    uint32_t value = 0;
    if (token[0] == '@') {
      if (!ParseHex(std::string_view(token).substr(1), value)) return false;
      address = value;
      continue;
    }
    // Each data byte must be exactly two hex digits and land inside the image.
    if (token.size() != 2 || !ParseHex(token, value) || address >= flash.size()) return false;
    flash[address++] = static_cast<uint8_t>(value);
  }
  if (!ended) return false;
  flash_ = std::move(flash);
  inBootloader_ = running == "bootloader";
  // The loaded image starts with no connection and an empty line buffer.
  Disconnect();
  return true;
}

}  // namespace sim
