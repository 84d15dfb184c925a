#include "cli/json.h"

#include <array>
#include <cstdio>

namespace cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      std::array<char, 8> u{};
      std::snprintf(u.data(), u.size(), "\\u%04x", c);
      out += u.data();
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace cli
