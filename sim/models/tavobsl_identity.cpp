#include "sim/models/tavobsl_identity.h"

#include "sim/models/tavobsl_core.h"

namespace sim {

bool FindFlashIdentity(const std::vector<uint8_t>& flash, std::string& word, uint32_t& version) {
  (void)flash;
  word.clear();
  version = 0;
  return false;
}

bool ProgramStandInImage(TavoBslCore& core, int kind, const std::string& version) {
  (void)core;
  (void)kind;
  (void)version;
  return false;
}

}  // namespace sim
