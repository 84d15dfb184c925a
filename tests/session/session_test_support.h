// A session whose link is opened on a device served in-process, for the session tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "session/session.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace sessiontest {

// A session on `log` whose link is open on `port` at 9600 as a connected cable link, for a
// device of `type` (its identity filled from the kind tables).
inline std::unique_ptr<TPSession> OpenSession(const char* port, LogChannel* log, int type,
                                              uint32_t version = 205, uint32_t tries = 3) {
  auto s = TPSessionCreate(log);
  EXPECT_EQ(TSOpen(*s->link, port, 9600), 1);
  s->link->tries = tries;
  s->link->request.linkType = kLinkCable;
  s->link->snapshot.newFirmware = 1;
  s->typeCode = static_cast<uint8_t>(type);
  FillInstrumentInfo(type, version, &s->identity);
  s->snapshot.version = static_cast<int32_t>(version);
  return s;
}

// The lines the host sent (split at carriage returns, empty ones dropped).
inline std::vector<std::string> Lines(const std::string& heard) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : heard) {
    if (c != '\r') {
      current += c;
    } else if (!current.empty()) {
      lines.push_back(current);
      current.clear();
    }
  }
  return lines;
}

// "\r" BODY "\r>": the console's framing of an answer.
inline std::string Answer(const std::string& body) {
  return "\r" + body + "\r>";
}

// A device that answers each line with `respond(line)` (sent as it is; empty: silence). The
// function runs on the server's thread: keep its state to itself.
using Responder = std::function<std::string(const std::string& line)>;
inline tavotest::ScriptModel::Script Console(Responder respond) {
  auto partial = std::make_shared<std::string>();
  return [respond, partial](std::string_view bytes, uint32_t, sim::Line& line) {
    for (char c : bytes) {
      if (c != '\r') {
        if (c != '\n') *partial += c;
        continue;
      }
      if (partial->empty()) continue;
      const std::string reply = respond(*partial);
      partial->clear();
      if (!reply.empty()) line.Send(reply);
    }
  };
}

}  // namespace sessiontest
