// Small text helpers shared by the settings files of the console layer (not a public interface).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/device_link.h"

namespace settings_internal {

// A duration in milliseconds as the int that log lines print.
inline int Ms(uint32_t ms) {
  return static_cast<int>(ms);
}

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// The text after the first `c`, or the whole text when there is none.
inline const char* After(const char* text, char c) {
  const char* found = std::strchr(text, c);
  return found != nullptr ? found + 1 : text;
}

// Reads one integer at *p (white space skipped first) and moves *p behind it. False, *p
// unchanged, when there is no number or it does not fit a long.
inline bool ParseLong(const char*& p, long* value, int base) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(p, &end, base);
  if (end == p || errno == ERANGE) return false;
  *value = v;
  p = end;
  return true;
}

}  // namespace settings_internal
