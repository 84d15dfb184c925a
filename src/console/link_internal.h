// Small helpers shared by the console's own files (not part of the layer's interface).
#pragma once

#include <cstdint>

#include "console/device_link.h"
#include "log/log.h"

namespace console_detail {

// The log tag of a link's lines: its port name.
inline const char* Tag(const DeviceLink& link) {
  return link.portName.data();
}

// Case-sensitive substring test on NUL-terminated text.
bool Contains(const char* text, const char* part);

}  // namespace console_detail
