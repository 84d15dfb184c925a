// The firmware image a bootloader session holds: the built-in image and its integrity check.
// TI-TXT loading and dumping are declared with the session in bsl/bsl.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bsl/bsl.h"

// Value of one hex digit of the image text, either case; -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Shape of the built-in image: packed text length and the sum of its character codes.
inline constexpr uint32_t kBuiltinImageLength = 63436;
inline constexpr uint32_t kBuiltinImageSum = 3641696;

// Makes `text` (`length` characters) the session's image: a zero-filled copy of its own with a
// terminator, `vectors`, `label` (cut to 64 characters) and `target`; imageOwned is cleared
// because the image did not come from a file. The copy is checked while it is made: it must be
// kBuiltinImageLength characters whose codes add up to kBuiltinImageSum.
// Returns 1; kBslDamagedImage when the check fails (the copy is still installed, so the caller
// decides what to do with it); kBslNoMemory when the copy cannot be allocated (the session's
// image is then left as it was).
int BSLInstallBuiltinImage(HostBSL& bsl, const char* text, size_t length,
                           const std::array<uint32_t, kBslVectorCount>& vectors, const char* label,
                           uint8_t target);

// One section of the packed image text: its start address and how many data characters follow
// its header (four per word).
struct ImageSection {
  uint32_t start;
  uint32_t characters;
};

// The sections of the session's image text in order; empty when there is no image.
std::vector<ImageSection> BSLImageSections(const HostBSL& bsl);

// Checks the session's image against a device's memory map before anything is erased: every
// section must lie in cells that erase prepares, that is in the INFO segments (`infoSegments` of
// `infoSegmentSize` bytes from `infoStart`) or in the main flash segments BSLEraseFlash walks
// from `flashStart` below `flashEnd` (0xFA00-0xFFFF left out, extended devices going on from
// 0x10000), or in 0xFE00-0xFFDF, the application's part of the vector segment, which the
// bootloader rewrites whole. Four-digit devices (extendedMemory 0) hold nothing above 0xFFFF.
// Returns 1; kBslMissingArgument without an image; kBslOutOfRange with `*outside` (when given)
// set to the first section that leaves the map. Pure: no I/O, no log line.
int BSLCheckImageMap(const HostBSL& bsl, uint32_t flashStart, uint32_t flashEnd,
                     bool extendedMemory, uint32_t infoStart, uint32_t infoSegments,
                     uint32_t infoSegmentSize, ImageSection* outside);
