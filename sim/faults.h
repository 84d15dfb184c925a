// Fault injection, in one place for every model: the server applies the plan to each answer a
// model sends and to each byte the host sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

struct FaultPlan {
  bool silent = false;   // no answer ever leaves the device
  bool echo = false;     // every byte the host sends comes straight back (a relay that echoes)
  uint32_t delayMs = 0;  // added before every answer
  uint32_t after = 0;    // answers passed through untouched before drop/corrupt apply
  uint32_t drop = 0;     // answers dropped whole (after `after`)
  uint32_t corrupt = 0;  // answers with one byte damaged (after `after` and the drops)
};

// Parses "silent", "echo", "delay=MS", "after=N", "drop=N", "corrupt=N", several joined by ','.
// Returns false (plan untouched) on an unknown or malformed item; `error` then says which.
bool ParseFaults(std::string_view spec, FaultPlan& plan, std::string& error);

// Applies the plan to one answer. Returns false when the answer is to be dropped; damages one
// byte of `bytes` in place when it is to be corrupted. `answersSeen` counts answers so far.
bool ApplyFaults(FaultPlan& plan, uint32_t& answersSeen, std::string& bytes);

}  // namespace sim
