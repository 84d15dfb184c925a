#include "sim/models/tavobsl_identity.h"

#include <array>
#include <cstdio>

#include "firmware/identity.h"
#include "sim/models/tavobsl_core.h"

namespace sim {
namespace {

// Code words of kinds 0..21, as the instruments report them; the digital sensor's images
// carry the sensor words instead.
constexpr std::array<const char*, 22> kKindWords = {
    "UNKNOWN", "RX7", "RX7B", "RX70", "TS",  "GY",  "SMINI", "TQ",  "PH40", "LS",  "7QA/7QB",
    "SXQF",    "S6B", "GCD",  "PX",   "SB7", "QXR", "MQ7D",  "ZK3", "QTL",  "TOR", "FERNODE",
};

constexpr uint32_t kStandInBytes = 1024;  // a small application: code and the identity block
constexpr uint32_t kIdentityOffset = 0x100;
constexpr uint32_t kResetVector = 0xFFFE;

}  // namespace

bool FindFlashIdentity(const std::vector<uint8_t>& flash, std::string& word, uint32_t& version) {
  word.clear();
  version = 0;
  // Addresses beyond the vector read as erased cells, so a short vector never reads out of range.
  auto byteAt = [&flash](uint32_t address) -> uint8_t {
    return address < flash.size() ? flash[address] : 0xFF;
  };
  fwid::Identity id;
  if (fwid::CheckImage(byteAt, 0, static_cast<uint32_t>(flash.size()), &id) !=
      fwid::ImageCheck::kGood) {
    return false;
  }
  // The console names the first of the words an image is for.
  std::string words(id.kindWord.data());
  // "7QA/7QB" gives "7QA"; a word without '/' is kept whole, because find returns npos.
  word = words.substr(0, words.find('/'));
  version = id.version;
  return true;
}

// Hundreds, tens and units: 205 gives "2.05", and 1234 gives "12.34".
std::string VersionText(uint32_t version) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%u.%u%u", version / 100, version / 10 % 10,
                version % 10);
  return text.data();
}

bool ProgramStandInImage(TavoBslCore& core, int kind, const std::string& version) {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  // Each of the two digits after the point is read as a single digit, so "2.05" gives 2, 0, 5.
  // "2.1" leaves patch at 0 (version 210). Fewer than two fields read is rejected.
  if (std::sscanf(version.c_str(), "%u.%1u%1u", &major, &minor, &patch) < 2) return false;
  if (kind < 0 || kind >= static_cast<int>(kKindWords.size())) kind = 0;
  const uint32_t start = core.map().flashStart;

  // Deterministic filler, so two devices started alike hold the same bytes.
  std::vector<uint8_t> image(kStandInBytes);
  // The seed depends on kind, major and minor but not on patch, so 2.05 and 2.06 share their
  // filler.
  uint32_t seed = 0x2545F491u ^ (static_cast<uint32_t>(kind) << 16) ^ (major * 100 + minor * 10);
  for (auto& byte : image) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  fwid::Identity id;
  std::snprintf(id.kindWord.data(), id.kindWord.size(), "%s",
                kKindWords[static_cast<size_t>(kind)]);
  id.version = static_cast<uint16_t>(major * 100 + minor * 10 + patch);
  id.target = static_cast<uint16_t>(kind);
  id.crcStart = start;
  id.crcEnd = start + kStandInBytes;
  // The block is encoded first so that the checksum is computed over the image with the block
  // already in place. It is then encoded again carrying that checksum.
  auto block = fwid::EncodeBlock(id);
  std::copy(block.begin(), block.end(), image.begin() + kIdentityOffset);
  // Only valid for addresses from start to start + 1024; the checksum range passed is exactly
  // that.
  auto byteAt = [&image, start](uint32_t address) -> uint8_t { return image[address - start]; };
  id.crc = fwid::ComputeCrc(byteAt, start + kIdentityOffset, id.crcStart, id.crcEnd);
  block = fwid::EncodeBlock(id);
  std::copy(block.begin(), block.end(), image.begin() + kIdentityOffset);

  core.EraseAll();
  core.Program(start, image.data(), image.size());
  // Little-endian: a flash start of 0x1100 gives the bytes 0x00, 0x11 at 0xFFFE.
  const std::array<uint8_t, 2> reset = {static_cast<uint8_t>(start & 0xFF),
                                        static_cast<uint8_t>((start >> 8) & 0xFF)};
  core.Program(kResetVector, reset.data(), reset.size());
  return true;
}

}  // namespace sim
