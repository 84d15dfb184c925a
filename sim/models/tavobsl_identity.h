// The firmware identity block as a simulated device finds it in its flash, and a stand-in
// application image for devices started without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class TavoBslCore;

// True when `flash` (indexed by address) holds an identity block whose checksum matches the
// application area; `word` and `version` then name the firmware ("7QA", 400).
bool FindFlashIdentity(const std::vector<uint8_t>& flash, std::string& word, uint32_t& version);

// A version number as the consoles show it: 400 gives "4.00", 205 gives "2.05".
std::string VersionText(uint32_t version);

// Programs a small application of kind `kind` and version `version` ("2.05") with a matching
// identity block and reset vector into an erased flash. False when the version cannot be read.
bool ProgramStandInImage(TavoBslCore& core, int kind, const std::string& version);

}  // namespace sim
