// A built-in image cut short, linked in place of the real one: the program must refuse to start
// with it rather than offer to install it.
#include "firmware/builtin_image.h"

namespace firmware {
namespace {

constexpr char kText[] = "@F000\n31 40 00 31 3F 40 00 00";
constexpr std::array<uint32_t, 16> kVectors = {0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000,
                                               0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000,
                                               0xF000, 0xF000, 0xF000, 0xF000};

}  // namespace

const BuiltinImage& GetBuiltinImage() {
  static const BuiltinImage image{kText, sizeof(kText) - 1, kVectors, "7QA/7QB 4.00", 10, 400};
  return image;
}

}  // namespace firmware
