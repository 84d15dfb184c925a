// Instruments served in-process for the console tests, and a link opened on them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "sim/model.h"
#include "sim/models/instrument_console.h"
#include "sim/models/radio.h"
#include "sim/pty_server.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace consoletest {

// A registered instrument console ("rx70", "rx7old", ...).
class ServedConsole : public tavotest::Served<sim::InstrumentConsole> {
 public:
  explicit ServedConsole(const std::string& device, sim::ModelOptions options = {},
                         sim::FaultPlan faults = {})
      : Served(sim::MakeInstrumentConsole(device, options), sim::ServerOptions{false, faults, {}}) {
  }
  std::vector<std::string> Heard() {
    return With([](sim::InstrumentConsole& c) { return c.Heard(); });
  }
  int CountHeard(const std::string& line) {
    int n = 0;
    for (const auto& l : Heard()) n += l == line ? 1 : 0;
    return n;
  }
  uint32_t ListenBaud() {
    return With([](sim::InstrumentConsole& c) { return c.ListenBaud(); });
  }
};

// The computer's radio modem with a radio logger behind it.
class ServedRadio : public tavotest::Served<sim::RadioLink> {
 public:
  explicit ServedRadio(sim::ModelOptions options)
      : Served(std::make_unique<sim::RadioLink>(options)) {}
};

// A device answering the n-th non-empty line it hears with replies[n] (the last one repeats);
// an empty reply is silence. Lines heard are kept in `heard` of the ScriptModel, byte by byte.
inline tavotest::ScriptModel::Script Replies(std::vector<std::string> replies) {
  auto partial = std::make_shared<std::string>();
  auto next = std::make_shared<size_t>(0);
  return [replies, partial, next](std::string_view bytes, uint32_t, sim::Line& line) {
    for (char c : bytes) {
      if (c != '\r') {
        *partial += c;
        continue;
      }
      if (partial->empty()) continue;
      partial->clear();
      const std::string& reply = replies[std::min(*next, replies.size() - 1)];
      ++*next;
      if (!reply.empty()) line.Send(reply);
    }
  };
}

// A link on `port`, opened at 9600 as a cable connection would be, with `tries` attempts.
inline std::unique_ptr<DeviceLink> OpenLink(const char* port, LogChannel* log, uint32_t tries = 3) {
  auto link = DeviceLinkCreate(log);
  EXPECT_EQ(TSOpen(*link, port, 9600), 1);
  link->tries = tries;
  return link;
}

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace consoletest
