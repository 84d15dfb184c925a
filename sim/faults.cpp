/*
 * Turns a comma-separated fault spec into a FaultPlan, then applies that plan to answers one at a
 * time. ApplyFaults uses up the plan's drop and corrupt counts and advances an answer counter the
 * caller keeps. The first `after` answers pass untouched, the next `drop` are dropped, and the
 * next `corrupt` are damaged.
 */
#include "sim/faults.h"

#include <charconv>

namespace sim {
namespace {

// Accepts only a decimal number that fills the whole text, so "12x", "" and "-1" fail, as does a
// value too large for uint32_t.
bool ParseNumber(std::string_view text, uint32_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseFaults(std::string_view spec, FaultPlan& plan, std::string& error) {
  // Works on a copy so that a failure leaves `plan` unchanged; a later item overrides an earlier
  // one, so "drop=1,drop=3" gives 3.
  FaultPlan parsed = plan;
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    // Empty items, as in "silent,,echo" or from a trailing comma, are skipped.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    std::string_view arg = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    bool ok = true;
    // The two flags refuse an argument: "silent=1" falls through to the unknown branch.
    if (key == "silent" && eq == std::string_view::npos) {
      parsed.silent = true;
    } else if (key == "echo" && eq == std::string_view::npos) {
      parsed.echo = true;
    } else if (key == "delay") {
      ok = ParseNumber(arg, parsed.delayMs);
    } else if (key == "after") {
      ok = ParseNumber(arg, parsed.after);
    } else if (key == "drop") {
      ok = ParseNumber(arg, parsed.drop);
    } else if (key == "corrupt") {
      ok = ParseNumber(arg, parsed.corrupt);
    } else {
      ok = false;
    }
    if (!ok) {
      error = "unknown or malformed fault \"" + std::string(item) + "\"";
      return false;
    }
  }
  plan = parsed;
  return true;
}

bool ApplyFaults(FaultPlan& plan, uint32_t& answersSeen, std::string& bytes) {
  // Silent returns before counting, so answersSeen does not advance.
  if (plan.silent) return false;
  ++answersSeen;
  // Example with after=2, drop=1, corrupt=0: answers 1 and 2 pass, answer 3 is dropped, and answer
  // 4 and later pass.
  if (answersSeen <= plan.after) return true;
  if (plan.drop > 0) {
    --plan.drop;
    return false;
  }
  if (plan.corrupt > 0 && !bytes.empty()) {
    --plan.corrupt;
    // Damage the first byte that is not a line end, so the answer still ends where it did.
    for (char& c : bytes) {
      if (c != '\r' && c != '\n') {
        c = static_cast<char>(c ^ 0x20);
        break;
      }
    }
  }
  return true;
}

}  // namespace sim
