// tavobsl identify against tavosim: every simulated kind by cable, a radio logger, and a device
// that does not answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/models/instrument_console.h"
#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::RunCommand;
using tavotest::TavosimProcess;

// The status stays -1 until RunCommand sets it.
struct Identified {
  int status = -1;
  std::string out;
};

// The port is passed unquoted, and extra arguments follow it after one space; stderr goes into
// `out` as well.
Identified Identify(const std::string& port, const std::string& args) {
  Identified r;
  r.status = RunCommand(BuiltProgram("tavobsl") + " identify --port " + port + " " + args + " 2>&1",
                        &r.out);
  return r;
}

// The table has one row per simulated console: the device name to start and the four lines
// identify must print for it.
TEST(IdentifyTest, EveryKindByCable) {
  struct Expected {
    const char* device;
    const char* type;
    const char* kind;
    const char* version;
    const char* baud = "baud: 115200";  // the rate asked for, when the console can change it
  };
  // Rows that give "baud: 9600" override the default 115200, as for rx7old and rx7b.
  const Expected table[] = {
      {"rx7", "type: 2 Rx7", "kind: 1 Rx7 (not supported)", "version: RX7 2.05 (205)"},
      {"rx7old", "type: 2 Rx7", "kind: 1 Rx7 (not supported)", "version: 1.23 (123)", "baud: 9600"},
      {"rx7b", "type: 6 Rx7b", "kind: 2 Rx7b", "version: RX7B 2.05 (205)", "baud: 9600"},
      {"rx70", "type: 3 Rx70", "kind: 3 Rx70", "version: RX70 2.05 (205)"},
      {"waypost", "type: 4 Waypost", "kind: 4 Waypost", "version: TS 2.05 (205)"},
      {"gridpost", "type: 5 Gridpost", "kind: 5 Gridpost (not supported)",
       "version: GY 2.05 (205)"},
      {"smini", "type: 0 Unknown", "kind: 6 Sorbel Mini", "version: SMINI 2.05 (205)"},
      {"tq8", "type: 0 Unknown", "kind: 7 TQ8 Pro", "version: TQ 2.05 (205)"},
      {"ph40", "type: 0 Unknown", "kind: 8 Photara PH-40", "version: PH40 2.05 (205)"},
      {"ls", "type: 0 Unknown", "kind: 9 Leaf Stomameter", "version: LS 2.05 (205)"},
      {"sxqf", "type: 0 Unknown", "kind: 11 Sorbix QF", "version: SXQF 2.05 (205)"},
      {"s6b", "type: 0 Unknown", "kind: 12 Sorbel Series 6", "version: S6B 3.60 (360)"},
      {"gcd", "type: 8 GEOSN Comm Dev", "kind: 13 GCD", "version: GCD 2.05 (205)"},
      {"probex", "type: 10 Probex", "kind: 14 Probex", "version: PX 2.05 (205)"},
      {"sb7", "type: 0 Unknown", "kind: 15 Sorbel 7", "version: SB7 2.05 (205)"},
      {"qxr", "type: 0 Unknown", "kind: 16 Sorbel QXR", "version: QXR 2.05 (205)"},
      {"mq7d", "type: 0 Unknown", "kind: 17 MQ7D", "version: MQ7D 2.05 (205)"},
      {"zk3", "type: 11 zK3", "kind: 18 zK3", "version: ZK3 2.05 (205)"},
      {"qtl6", "type: 12 QTL6", "kind: 19 QTL6 Logger", "version: QTL 2.05 (205)"},
      {"tor", "type: 0 Unknown", "kind: 20 Sorbel Tor", "version: TOR 2.05 (205)"},
      {"fernode", "type: 0 Unknown", "kind: 21 fernode", "version: FERNODE 2.05 (205)"},
  };
  // The table covers every console the simulator offers.
  ASSERT_EQ(sim::InstrumentConsoleNames().size(), std::size(table));
  // Each row gets a fresh simulator named DESK1, and the same --baud 6 is asked for every time.
  for (const auto& e : table) {
    TavosimProcess device({"--device", e.device, "--name", "DESK1"});
    ASSERT_FALSE(device.port().empty()) << e.device;
    const Identified r = Identify(device.port(), "--baud 6");
    EXPECT_EQ(r.status, 0) << e.device << "\n" << r.out;
    // Each expected text must appear followed by a newline, so it has to be a whole line of the
    // output.
    for (const char* line : {e.type, e.kind, e.version, e.baud, "name: DESK1"}) {
      EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos)
          << e.device << ": " << line << "\n"
          << r.out;
    }
  }
}

TEST(IdentifyTest, RadioLoggerByQueryAndByName) {
  // The modem is started on channel 6 while identify below is given --rch 2.
  TavosimProcess radio({"--device", "radio", "--name", "FIELD12", "--asleep", "0", "--guard-ms",
                        "200", "--modem-rch", "6"});
  ASSERT_FALSE(radio.port().empty());
  // The modem starts off the logger's channel: it is reached once the channel is programmed.
  Identified r = Identify(radio.port(), "--radio --rch 2 --rsch 6699 --name FIELD12");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("name: FIELD12\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type: 3 Rx70\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("baud: 9600\n"), std::string::npos) << r.out;

  // The modem kept its channel; the logger slept after the last session, so wake it again
  // through a fresh simulator and ask who is listening.
  TavosimProcess awake({"--device", "radio", "--name", "FIELD12", "--asleep", "0"});
  // Only --radio is given, with no channel or name, so the logger is found through the query
  // instead of by name.
  r = Identify(awake.port(), "--radio");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("name: FIELD12\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version: RX70 2.05 (205)\n"), std::string::npos) << r.out;
}

TEST(IdentifyTest, FailuresExitWithTheCodeAndAReason) {
  // A simulator that never answers gives status 7.
  TavosimProcess silent({"--device", "rx70", "--fault", "silent"});
  Identified r = Identify(silent.port(), "");
  EXPECT_EQ(r.status, 7) << r.out;
  EXPECT_NE(r.out.find("tavobsl: identify: connect failed (-20): nothing is listening"),
            std::string::npos)
      << r.out;

  // No simulator is started, so this path does not exist.
  r = Identify("/tmp/tavotest-no-such-port", "");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("the port does not exist"), std::string::npos) << r.out;

  TavosimProcess radio({"--device", "radio", "--asleep", "0"});
  // A name with a comma in it gives status 2; only the status is checked.
  r = Identify(radio.port(), "--radio --name BAD,NAME");
  EXPECT_EQ(r.status, 2) << r.out;
}

}  // namespace
