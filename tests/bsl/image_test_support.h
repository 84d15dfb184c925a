// Helpers of the image tests: packed image text and Intel HEX as address-to-byte maps.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/test_support.h"

namespace imagetest {

using tavotest::ByteMap;

inline int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline uint8_t HexByte(const char* p) {
  return static_cast<uint8_t>(Hex(p[0]) * 16 + Hex(p[1]));
}

// The bytes packed image text puts in flash: each word "HHLL" holds the byte LL at its address
// and HH at the next one. An odd section's padding byte (0xFF) is included.
inline ByteMap PackedToMap(const char* text) {
  ByteMap map;
  uint32_t address = 0;
  for (const char* p = text; *p != '\0';) {
    if (*p == '@') {
      address = 0;
      for (int i = 1; i <= 5; ++i) address = address * 16 + static_cast<uint32_t>(Hex(p[i]));
      p += 6;
      continue;
    }
    map[address] = HexByte(p + 2);
    map[address + 1] = HexByte(p);
    address += 2;
    p += 4;
  }
  return map;
}

// Data records (00) of Intel HEX with extended segment (02) and linear (04) addresses.
inline ByteMap IntelHexToMap(const std::string& hex) {
  ByteMap map;
  uint32_t base = 0;
  size_t pos = 0;
  while ((pos = hex.find(':', pos)) != std::string::npos) {
    const char* r = hex.c_str() + pos + 1;
    const uint32_t count = HexByte(r);
    const uint32_t offset = static_cast<uint32_t>(HexByte(r + 2)) << 8 | HexByte(r + 4);
    const uint32_t type = HexByte(r + 6);
    const char* data = r + 8;
    if (type == 0) {
      for (uint32_t i = 0; i < count; ++i) map[base + offset + i] = HexByte(data + 2 * i);
    } else if (type == 2) {
      base = (static_cast<uint32_t>(HexByte(data)) << 8 | HexByte(data + 2)) << 4;
    } else if (type == 4) {
      base = (static_cast<uint32_t>(HexByte(data)) << 8 | HexByte(data + 2)) << 16;
    }
    pos += 1;
  }
  return map;
}

}  // namespace imagetest
