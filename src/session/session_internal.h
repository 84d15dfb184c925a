// Small helpers shared by the session's own files (not part of the layer's interface).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace session_internal {

// A duration in milliseconds as the int that log lines print.
inline int Ms(uint32_t ms) {
  return static_cast<int>(ms);
}

// Case-sensitive substring test on NUL-terminated text.
inline bool Contains(const char* text, const char* part) {
  return std::strstr(text, part) != nullptr;
}

// Reads a decimal integer at the start of `text` (blanks, tabs, CR and LF skipped first; one
// sign allowed), independently of the locale. False when there is none or it does not fit.
inline bool ParseLeadingLong(const char* text, long* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* end = p + std::strlen(p);
  unsigned long magnitude = 0;
  auto [stop, ec] = std::from_chars(p, end, magnitude, 10);
  if (ec != std::errc() || stop == p) return false;
  constexpr unsigned long kMax = std::numeric_limits<long>::max();
  if (magnitude > kMax + (negative ? 1UL : 0UL)) return false;
  *value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
  return true;
}

// Field loggers (kinds 2, 3, 4, 18, 19): settings through the console's snapshot.
bool IsLoggerKind(int type);
// Meters and comm devices (kinds 6-9, 11-17, 20, 21): settings through the meter block.
bool IsMeterKind(int type);

}  // namespace session_internal
