// The service commands an update uses after reprogramming, added to every instrument console:
// the firmware self-test ("post", "post -init") and the battery charge ("get -batt").
//
// Options: --post good|corrupt|error|silent (the self-test's verdict; default good),
// --batt PERCENT (default 90; a console that keeps "batt" in its settings answers that).
#include <string>

#include "sim/models/instrument_console.h"

namespace sim {
namespace {

void SelfTest(InstrumentConsole& console, const ConsoleCommand&, ConsoleReply& reply) {
  const std::string verdict = OptionOr(console.options(), "post", std::string("good"));
  if (verdict == "corrupt") {
    reply.body = "Code Corrupt!";
  } else if (verdict == "error") {
    reply.body = "ERROR";
  } else if (verdict == "silent") {
    reply.silent = true;
  } else {
    reply.body = "Code Good!";
  }
}

void Battery(InstrumentConsole& console, const ConsoleCommand&, ConsoleReply& reply) {
  const std::string stored = console.Setting("batt");
  reply.body = !stored.empty() ? stored : std::to_string(OptionOr(console.options(), "batt", 90L));
}

const bool kRegistered = [] {
  RegisterConsoleCommand("post", SelfTest);
  RegisterConsoleCommand("get -batt", Battery);
  return true;
}();

}  // namespace
}  // namespace sim
