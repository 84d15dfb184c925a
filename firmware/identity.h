// Identity block of a firmware image: a small record inside the programmed main flash that
// tells which kinds and version the image is, and a CRC over the application area, so that a
// device can test the image in its flash ("Code Good!") and a half-written or damaged one fails.
//
// Shared, header-only and dependency-free: the image generator writes the block, the simulated
// devices find and check it in their flash, the tests read it back.
//
// Block layout, 40 bytes at an even address, multi-byte fields little-endian (as the MSP430
// stores them):
//
//   offset  size  field
//        0     8  marker "TavoFwId"
//        8    16  kind word, ASCII, NUL-padded: the code words of the kinds the image is for,
//                 joined by '/' ("7QA/7QB" for the digital sensor, "PX" for the Probex)
//       24     2  version, major*100 + minor*10 + patch (400 for 4.00)
//       26     2  target kind number (10 for the digital sensor)
//       28     4  crcStart: first address the CRC covers
//       32     4  crcEnd: address after the last one the CRC covers
//       36     2  crc
//       38     2  reserved, 0
//
// The CRC (CRC-16, polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR) runs
// over the bytes at the addresses crcStart <= a < crcEnd in rising order, leaving out:
//   - 0xFA00 ... 0xFDFF, the protected area that is never erased nor uploaded,
//   - 0xFFE0 ... 0xFFFF, the interrupt vector table (written separately, last),
//   - the two bytes of the crc field itself.
// Every other address in the range counts, including flash the image leaves unprogrammed
// (0xFF on a device after erase). The generator sets crcStart to the first main flash address
// of the image and crcEnd to the end of its last section.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fwid {

inline constexpr std::array<uint8_t, 8> kMarker = {'T', 'a', 'v', 'o', 'F', 'w', 'I', 'd'};
inline constexpr size_t kBlockSize = 40;
inline constexpr size_t kKindWordSize = 16;
inline constexpr uint32_t kCrcOffset = 36;

inline constexpr uint32_t kProtectedStart = 0xFA00;
inline constexpr uint32_t kProtectedEnd = 0xFE00;  // exclusive
inline constexpr uint32_t kVectorStart = 0xFFE0;
inline constexpr uint32_t kVectorEnd = 0x10000;  // exclusive
// Flash addresses have at most five hex digits; a CRC range reaching past them is damage.
inline constexpr uint32_t kAddressLimit = 0x100000;

struct Identity {
  std::array<char, kKindWordSize + 1> kindWord{};  // NUL-terminated
  uint16_t version = 0;
  uint16_t target = 0;
  uint32_t crcStart = 0;
  uint32_t crcEnd = 0;
  uint16_t crc = 0;
};

enum class ImageCheck {
  kGood,        // block found and the CRC matches
  kNoIdentity,  // no block in the searched range (erased or never programmed)
  kBadCrc,      // block found, but the application area does not match its CRC
};

inline uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(byte) << 8));
  for (int bit = 0; bit < 8; ++bit) {
    crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// True when `address` lies in the areas the CRC never covers (protected area, vector table).
inline bool OutsideApplication(uint32_t address) {
  return (address >= kProtectedStart && address < kProtectedEnd) ||
         (address >= kVectorStart && address < kVectorEnd);
}

// CRC of the application area described by `id` for the block at `blockAddress`. `byteAt` maps
// an address to the byte stored there (0xFF where nothing is programmed).
template <typename ByteAt>
uint16_t ComputeCrc(ByteAt&& byteAt, uint32_t blockAddress, uint32_t crcStart, uint32_t crcEnd) {
  uint16_t crc = 0xFFFF;
  const uint32_t crcField = blockAddress + kCrcOffset;
  for (uint32_t a = crcStart; a < crcEnd; ++a) {
    if (OutsideApplication(a) || a == crcField || a == crcField + 1) continue;
    crc = Crc16Update(crc, static_cast<uint8_t>(byteAt(a)));
  }
  return crc;
}

inline void PutLe(uint8_t* out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetLe(const uint8_t* in, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

inline std::array<uint8_t, kBlockSize> EncodeBlock(const Identity& id) {
  std::array<uint8_t, kBlockSize> out{};
  std::memcpy(out.data(), kMarker.data(), kMarker.size());
  for (size_t i = 0; i < kKindWordSize && id.kindWord[i] != '\0'; ++i) {
    out[8 + i] = static_cast<uint8_t>(id.kindWord[i]);
  }
  PutLe(&out[24], id.version, 2);
  PutLe(&out[26], id.target, 2);
  PutLe(&out[28], id.crcStart, 4);
  PutLe(&out[32], id.crcEnd, 4);
  PutLe(&out[kCrcOffset], id.crc, 2);
  return out;
}

// Reads the block at `blockAddress`. False when the marker is not there.
template <typename ByteAt>
bool ReadBlock(ByteAt&& byteAt, uint32_t blockAddress, Identity& id) {
  std::array<uint8_t, kBlockSize> raw{};
  for (size_t i = 0; i < kBlockSize; ++i) {
    raw[i] = static_cast<uint8_t>(byteAt(blockAddress + static_cast<uint32_t>(i)));
  }
  if (std::memcmp(raw.data(), kMarker.data(), kMarker.size()) != 0) return false;
  id = Identity{};
  for (size_t i = 0; i < kKindWordSize && raw[8 + i] != 0; ++i) {
    id.kindWord[i] = static_cast<char>(raw[8 + i]);
  }
  id.version = static_cast<uint16_t>(GetLe(&raw[24], 2));
  id.target = static_cast<uint16_t>(GetLe(&raw[26], 2));
  id.crcStart = GetLe(&raw[28], 4);
  id.crcEnd = GetLe(&raw[32], 4);
  id.crc = static_cast<uint16_t>(GetLe(&raw[kCrcOffset], 2));
  return true;
}

// Looks for the block at the even addresses begin <= a < end; true with its address when found.
template <typename ByteAt>
bool FindBlock(ByteAt&& byteAt, uint32_t begin, uint32_t end, uint32_t& blockAddress) {
  for (uint32_t a = begin & ~1u; a + kBlockSize <= end; a += 2) {
    if (static_cast<uint8_t>(byteAt(a)) != kMarker[0]) continue;
    bool match = true;
    for (size_t i = 1; i < kMarker.size() && match; ++i) {
      match = static_cast<uint8_t>(byteAt(a + static_cast<uint32_t>(i))) == kMarker[i];
    }
    if (match) {
      blockAddress = a;
      return true;
    }
  }
  return false;
}

// Finds the block in begin..end and checks the CRC; `id` (when given) receives the block.
template <typename ByteAt>
ImageCheck CheckImage(ByteAt&& byteAt, uint32_t begin, uint32_t end, Identity* id = nullptr) {
  uint32_t blockAddress = 0;
  if (!FindBlock(byteAt, begin, end, blockAddress)) return ImageCheck::kNoIdentity;
  Identity found;
  ReadBlock(byteAt, blockAddress, found);
  if (id != nullptr) *id = found;
  // A damaged range must not make the check walk billions of addresses.
  if (found.crcEnd <= found.crcStart || found.crcEnd > kAddressLimit) return ImageCheck::kBadCrc;
  const uint16_t crc = ComputeCrc(byteAt, blockAddress, found.crcStart, found.crcEnd);
  return crc == found.crc ? ImageCheck::kGood : ImageCheck::kBadCrc;
}

// True when `word` is one of the '/'-separated code words of `kindWord` (exact, case-sensitive):
// "7QA" and "7QB" both match "7QA/7QB".
inline bool KindWordMatches(const char* kindWord, const char* word) {
  if (kindWord == nullptr || word == nullptr || *word == '\0') return false;
  const size_t length = std::strlen(word);
  const char* p = kindWord;
  while (*p != '\0') {
    const char* slash = std::strchr(p, '/');
    const size_t part = slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (part == length && std::strncmp(p, word, length) == 0) return true;
    if (slash == nullptr) break;
    p = slash + 1;
  }
  return false;
}

}  // namespace fwid
