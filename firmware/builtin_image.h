// The firmware image built into the updater, generated at build time from the committed TI-TXT
// file in this folder (see tools/embedimage.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace firmware {

struct BuiltinImage {
  const char* text;                         // packed image text, NUL-terminated
  size_t length;                            // characters of `text`
  const std::array<uint32_t, 16>& vectors;  // words for 0xFFE0, 0xFFE2 ... 0xFFFE
  const char* label;
  uint8_t target;   // kind number the image is for
  int32_t version;  // major*100 + minor*10 + patch
};

const BuiltinImage& GetBuiltinImage();

}  // namespace firmware
