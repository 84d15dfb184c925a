// The simulator base: fault injection, wire-speed pacing and the tavosim program, seen from
// the host through the real serial layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "serial/serial.h"
#include "sim/faults.h"
#include "sim/models/tavobsl_core.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using tavotest::AnswerEachLine;
using tavotest::ScriptModel;
using tavotest::Served;

// Sends `line` and returns what came back within `timeoutMs` (up to and including `until`).
std::string Exchange(SerialPort& port, const std::string& line, char until = '>',
                     uint32_t timeoutMs = 1000) {
  // Input left over from an earlier exchange is purged, so what is read belongs to this line only.
  TSPurge(port, 1);
  TSWrite(port, line.data(), line.size(), nullptr);
  // The wait's result is ignored. On a timeout, whatever did arrive, possibly nothing, is still
  // read and returned, and the dropped and silent cases rely on this to get "".
  TSWait(port, timeoutMs, until);
  char answer[1024];
  size_t size = 0;
  TSRead(port, answer, sizeof answer, &size);
  return std::string(answer, size);
}

TEST(FaultPlanTest, ParsesEveryKindAndRefusesUnknownOnes) {
  sim::FaultPlan plan;
  std::string error;
  // A spec is a comma-separated list of bare flags and name=number pairs.
  ASSERT_TRUE(sim::ParseFaults("echo,delay=300,after=2,drop=1,corrupt=3", plan, error));
  EXPECT_TRUE(plan.echo);
  EXPECT_FALSE(plan.silent);
  EXPECT_EQ(plan.delayMs, 300u);
  EXPECT_EQ(plan.after, 2u);
  EXPECT_EQ(plan.drop, 1u);
  EXPECT_EQ(plan.corrupt, 3u);
  // The bad specs are an unknown name, an empty value, a non-digit, a value on a bare flag and a
  // negative number. Each fails and leaves the plan at its defaults.
  for (const char* bad : {"loud", "delay=", "drop=x", "silent=1", "delay=-5"}) {
    sim::FaultPlan untouched;
    EXPECT_FALSE(sim::ParseFaults(bad, untouched, error)) << bad;
    EXPECT_FALSE(untouched.echo);
    EXPECT_EQ(untouched.delayMs, 0u);
  }
}

TEST(FaultPlanTest, BootloaderFaultLists) {
  struct Case {
    const char* spec;
    bool ok;
    bool info, flash, vectors;
    uint32_t deadAfter;
  } cases[] = {
      {"erase-info", true, true, false, false, 0},
      {"erase-flash,vectors", true, false, true, true, 0},
      {"dead-after=7", true, false, false, false, 7},
      {"", true, false, false, false, 0},
      {"dead-after=0", false, false, false, false, 0},
      {"dead-after=", false, false, false, false, 0},
      {"dead-after=3x", false, false, false, false, 0},
      {"erase-info,melt", false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    sim::BslFaults faults;
    std::string error;
    EXPECT_EQ(sim::ParseBslFaults(c.spec, faults, error), c.ok) << c.spec;
    EXPECT_EQ(faults.refuseInfoErase, c.info) << c.spec;
    EXPECT_EQ(faults.refuseFlashErase, c.flash) << c.spec;
    EXPECT_EQ(faults.refuseVectors, c.vectors) << c.spec;
    EXPECT_EQ(faults.deadAfterWrites, c.deadAfter) << c.spec;
    EXPECT_EQ(error.empty(), c.ok) << c.spec;
  }
}

TEST(FaultTest, DropAndCorruptApplyAfterTheUntouchedAnswers) {
  sim::ServerOptions options;
  std::string error;
  // after=1 lets the first answer through untouched; then one answer is dropped and the next has
  // one byte corrupted, and later answers are whole again.
  ASSERT_TRUE(sim::ParseFaults("after=1,drop=1,corrupt=1", options.faults, error));
  Served<> device(options, AnswerEachLine("OK\r>"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  EXPECT_EQ(Exchange(port, "a\r"), "OK\r>");       // passes untouched
  // The 300 ms limit keeps the wait for a dropped answer short.
  EXPECT_EQ(Exchange(port, "b\r", '>', 300), "");  // dropped
  // The corrupted byte here is the first one, 'O' turned to 'o'.
  EXPECT_EQ(Exchange(port, "c\r"), "oK\r>");       // one byte damaged
  EXPECT_EQ(Exchange(port, "d\r"), "OK\r>");
}

TEST(FaultTest, EchoSendsTheCommandBackBeforeTheAnswer) {
  sim::ServerOptions options;
  options.faults.echo = true;
  Served<> device(options, AnswerEachLine("OK\r>"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  // With echo on, the command's own bytes, including its '\r', come back ahead of "OK\r>".
  EXPECT_EQ(Exchange(port, "get -ver\r"), "get -ver\rOK\r>");
}

TEST(FaultTest, SilentAndDelayedDevices) {
  sim::ServerOptions silent;
  silent.faults.silent = true;
  Served<> quiet(silent, AnswerEachLine("OK\r>"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, quiet.port(), 9600), 1);
  // A silent device sends nothing within the 300 ms.
  EXPECT_EQ(Exchange(port, "a\r", '>', 300), "");

  sim::ServerOptions slow;
  slow.faults.delayMs = 700;
  Served<> late(slow, AnswerEachLine("OK\r>"));
  ASSERT_EQ(TSOpen(port, late.port(), 9600), 1);
  // A 700 ms delay means a 200 ms wait sees nothing yet, and the answer does arrive within the
  // next second.
  EXPECT_EQ(Exchange(port, "a\r", '>', 200), "");  // not yet there
  EXPECT_EQ(TSWait(port, 1000, '>'), '>');
}

TEST(PacingTest, AnswersTakeAtLeastTheirTimeOnTheLine) {
  sim::ServerOptions options;
  options.pace = true;
  const std::string answer(478, 'x');
  Served<> device(options, AnswerEachLine(answer + "\r>"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  // The clock starts before the write, so the measured time covers sending "a\r" as well as the
  // paced answer.
  uint32_t start = MsClock();
  EXPECT_EQ(Exchange(port, "a\r", '>', 3000).size(), 480u);
  // 480 bytes of 10 bits at 9600 baud take 500 ms; the two sent bytes add 2 ms.
  EXPECT_GE(MsClock() - start, 500u);
}

TEST(TavosimTest, PrintsThePortServesAndStopsCleanly) {
  tavotest::TempDir dir;
  std::string link = dir.File("ttyTAVO0");
  // tavosim runs as its own process with its link at the given path, and the prompt device answers
  // a line with "\r" and the chosen prompt "$".
  tavotest::TavosimProcess sim({"--device", "prompt", "--link", link, "--prompt", "$"});
  ASSERT_EQ(sim.port(), link);
  SerialPort port;
  ASSERT_EQ(TSOpen(port, sim.port().c_str(), 9600), 1);
  EXPECT_EQ(Exchange(port, "hello\r", '$'), "\r$");
  TSClose(port);
  // A clean stop returns exit status 0 and removes the link path.
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0);  // the link goes with it
}

TEST(TavosimTest, RefusesUnknownDevicesAndFaults) {
  std::string out;
  std::string sim = tavotest::BuiltProgram("tavosim");
  // Stderr is merged by 2>&1, so the program's complaint lands in out alongside the nonzero
  // status.
  EXPECT_NE(tavotest::RunCommand(sim + " --device nosuch 2>&1", &out), 0);
  EXPECT_NE(out.find("unknown device"), std::string::npos);
  out.clear();
  EXPECT_NE(tavotest::RunCommand(sim + " --device echo --fault loud 2>&1", &out), 0);
  EXPECT_NE(out.find("loud"), std::string::npos);
}

}  // namespace
