// JSON output of the command line.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` as a quoted JSON string. Quotes and backslashes are escaped; control characters and
// bytes from 0x7F up become \u00XX (the devices' texts are 8-bit, read as Latin-1), so the
// output is plain ASCII whatever the device sent.
std::string JsonString(std::string_view text);

}  // namespace cli
