// Bootloader link: line framing and answer classification as tables, then the exchanges and
// handshakes against simulated devices on pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "bsl/bsl.h"
#include "bsl/link_frame.h"
#include "sim/models/tavobsl_device.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using tavotest::AnswerEachLine;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// Returns either the framed line or "error N", so one table column can compare successes and
// refusals alike.
std::string Framed(char command, std::vector<uint32_t> values, bool fiveDigit) {
  std::array<char, kBslLineSize> line{};
  int n = BSLFrameValues(command, values.data(), static_cast<uint32_t>(values.size()), fiveDigit,
                         line.data(), line.size());
  return n < 0 ? "error " + std::to_string(n) : std::string(line.data(), static_cast<size_t>(n));
}

std::string FramedData(char command, const std::string& data) {
  std::array<char, kBslLineSize> line{};
  int n = BSLFrameData(command, data.data(), static_cast<uint32_t>(data.size()), line.data(),
                       line.size());
  return n < 0 ? "error " + std::to_string(n) : std::string(line.data(), static_cast<size_t>(n));
}

TEST(BslFrameTest, LinesCarryTheirChecksumAndEnd) {
  struct Case {
    std::string framed;
    std::string expected;
  };
  // A line is command, payload, ".", four hex digits and CR; the checksum counts every byte up to
  // and including the ".": 'g' 103 + '.' 46 = 149 = 0x95, and "X1000." sums to 327 = 0x147.
  const Case cases[] = {
      {FramedData('g', ""), "g.0095\r"},
      {Framed('X', {0x1000}, false), "X1000.0147\r"},
      {Framed('X', {0x1000}, true), "X01000.0177\r"},
      {FramedData('@', "8000"), "@8000.0136\r"},
      {Framed('V', {0xFFFF, 0x00A0}, false), "VFFFF00A0.026D\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.framed, c.expected);
}

TEST(BslFrameTest, ChecksumWrapsAtSixtyFiveThousandFiveHundredThirtyFive) {
  // 46 for the "." plus 256 bytes of 0xFF (65 280) plus one more byte.
  std::string line(256, '\xFF');
  // 65 535 - 46 - 65 280 = 209, so the bytes and the "." sum to exactly 65 535, which comes out as
  // 0; one more gives 65 536 and comes out as 1, a sum taken modulo 65 535.
  line += static_cast<char>(65535 - 46 - 65280);
  EXPECT_EQ(BSLChecksum(line.data(), line.size()), 0x0000);
  line.back() = static_cast<char>(line.back() + 1);
  EXPECT_EQ(BSLChecksum(line.data(), line.size()), 0x0001);
}

TEST(BslFrameTest, RefusesWhatTheLineCannotHold) {
  // A value wider than its digits would shift every field after it.
  EXPECT_EQ(Framed('X', {0x10000}, false), "error -11");
  EXPECT_EQ(Framed('X', {0x100000}, true), "error -11");
  // 128 five-digit values need 647 characters: more than a command line holds.
  EXPECT_EQ(Framed('V', std::vector<uint32_t>(128, 0x12345), true), "error -11");
  // 512 data characters plus the command, ".", four checksum digits and CR make 519.
  EXPECT_EQ(FramedData('W', std::string(512, 'A')).size(), 519u);
  // A null value array with a nonzero count is refused as a missing argument before the buffer is
  // used.
  EXPECT_EQ(BSLFrameValues('V', nullptr, 3, false, nullptr, 0), kBslMissingArgument);
}

TEST(BslFrameTest, AnswerClassificationOfBothForms) {
  struct Case {
    std::string answer;
    int serial;
    int values;  // BSLCommand
    int data;    // BSLDataCommand
  };
  // A positive result is the answer's length; ";" is accepted only by the values form, the two
  // high bytes only by the data form, and after kPortClosed a bare "+" keeps that error while "x+"
  // still counts.
  const Case cases[] = {
      {"+\r", 0, 2, 2},
      {"+3+\r", 0, 4, 4},
      {"x+\r", 0, 3, 3},  // "+" in second place
      {"-\r", 0, -1, -1},
      {"?\r", 0, -1, -1},
      {"ERROR\r", 0, -1, -1},
      {"ok ERROR\r", 0, -1, -1},
      {"e\r", 0, 2, 2},
      {";\r", 0, 2, -1},
      {"\xC3\r", 0, -1, 2},
      {"\xF0", 0, -1, 1},
      {"\r", 0, -1, -1},
      {"$\r", 0, -1, -1},
      {"+\r", kPortClosed, kPortClosed, kPortClosed},  // a "+" after a failed step is stale
      {"x+\r", kPortClosed, 3, 3},
      {"", kBslNoAnswer, kBslNoAnswer, kBslNoAnswer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        BSLClassifyAnswer(BslAnswerForm::kValues, c.answer.c_str(), c.answer.size(), c.serial),
        c.values)
        << "values form, answer \"" << c.answer << "\"";
    EXPECT_EQ(BSLClassifyAnswer(BslAnswerForm::kData, c.answer.c_str(), c.answer.size(), c.serial),
              c.data)
        << "data form, answer \"" << c.answer << "\"";
  }  // Only the answer's own bytes count, not what lies in the buffer behind them.
  EXPECT_EQ(BSLClassifyAnswer(BslAnswerForm::kValues, "e\rERROR", 2, 0), 2);
}

// A session holding the port of a scripted device, as after a connect.
struct Holding {
  // The port is opened at 9600 and marked owned, which is what lets the command functions use it.
  explicit Holding(ScriptModel::Script script) : device(std::move(script)), bsl(log.get()) {
    EXPECT_EQ(TSOpen(bsl, device.port(), 9600), 1);
    bsl.portOwned = true;
  }
  Served<> device;
  CapturedLog log;
  HostBSL bsl;
};

TEST(BslCommandTest, SendsTheFramedLineAndReturnsTheAnswerLength) {
  Holding h(AnswerEachLine("+3+\r"));
  std::array<char, 24> answer{};
  uint32_t ms = 12345;
  // 'g' carries no data; the result, 4, is the length of the answer copied into the buffer.
  EXPECT_EQ(BSLDataCommand(h.bsl, 'g', nullptr, 0, '\r', answer.data(), &ms), 4);
  EXPECT_STREQ(answer.data(), "+3+\r");
  EXPECT_NE(ms, 12345u);  // the time taken was reported
  EXPECT_EQ(h.device.Heard(), "g.0095\r");
}

TEST(BslCommandTest, RefusesBadArgumentsWithoutTouchingThePort) {
  Holding h(AnswerEachLine("+\r"));
  std::array<char, 24> answer{};
  // 129 values is one more than a command takes, and 513 characters one more than a data block.
  std::vector<uint32_t> values(129, 0x1000);
  EXPECT_EQ(BSLCommand(h.bsl, 'X', values.data(), 129, '\r', answer.data(), nullptr, false),
            kBslOutOfRange);
  EXPECT_EQ(
      BSLDataCommand(h.bsl, 'W', std::string(513, 'A').data(), 513, '\r', answer.data(), nullptr),
      kBslOutOfRange);
  EXPECT_EQ(BSLDataCommand(h.bsl, 'W', "AB", 2, '\r', nullptr, nullptr), kBslMissingArgument);
  // 'W' with null data and zero length is refused, although 'g' accepted the same arguments above.
  EXPECT_EQ(BSLDataCommand(h.bsl, 'W', nullptr, 0, '\r', answer.data(), nullptr),
            kBslMissingArgument);
  // With the port not owned, both commands return kBslNoAnswer without sending anything.
  h.bsl.portOwned = false;
  EXPECT_EQ(BSLCommand(h.bsl, 'X', values.data(), 1, '\r', answer.data(), nullptr, false),
            kBslNoAnswer);
  EXPECT_EQ(BSLDataCommand(h.bsl, 'g', nullptr, 0, '\r', answer.data(), nullptr), kBslNoAnswer);
  // Gives the device time to report anything it might have heard before checking that it heard
  // nothing.
  WaitPumping(50);
  EXPECT_EQ(h.device.Heard(), "");
}

TEST(BslCommandTest, SilenceIsNoAnswer) {
  // A null script makes the device hear but never answer.
  Holding h(nullptr);
  std::array<char, 24> answer{};
  uint32_t value = 0x1000;
  EXPECT_EQ(BSLCommand(h.bsl, 'X', &value, 1, '\r', answer.data(), nullptr, false), kBslNoAnswer);
  EXPECT_EQ(h.device.Heard(), "X1000.0147\r");
}

TEST(BslVectorsTest, ARefusalOrAClosedPortIsAFailureNotARestart) {
  {
    Holding h(AnswerEachLine("-\r"));
    // The session retries twice; a refusal on every try ends with kBslRefused, logged as error -1.
    h.bsl.retryCount = 2;
    EXPECT_EQ(BSLSendVectors(h.bsl), kBslRefused);
    EXPECT_TRUE(h.log.Contains("TavoBSL: BSLSendVectors failed with error -1")) << h.log.Text();
    EXPECT_FALSE(h.log.Contains("BSLSendVectors successful"));
  }
  {
    Holding h(AnswerEachLine("+\r"));
    // Once the port is closed the vectors cannot go out, whether or not the session still claims
    // the port.
    TSClose(h.bsl);
    EXPECT_EQ(BSLSendVectors(h.bsl), kBslNoAnswer);
    EXPECT_FALSE(h.log.Contains("BSLSendVectors successful"));
    h.bsl.portOwned = false;
    EXPECT_EQ(BSLSendVectors(h.bsl), kBslNoAnswer);
  }
}

TEST(BslFrameTest, VersionAnswers) {
  struct Case {
    std::string answer;
    int version;
  };
  // From the table: the version is the number between two "+" after any leading NUL bytes; 0 or a
  // negative number is a device error, and an answer without that form gives 0.
  const Case cases[] = {
      {"+3+\r", 3},
      {std::string("\0\0+3+\r", 7), 3},
      {"+12+", 12},
      {"+0+\r", kBslDeviceError},
      {"+-40+\r", kBslDeviceError},
      {"+\r", 0},
      {"+3\r", 0},
      {"ERROR\r", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BSLParseVersion(c.answer.data(), c.answer.size()), c.version) << c.answer;
  }
}

// --- Handshakes against the simulated instrument and its bootloader --------------------------

sim::ModelOptions Options(std::initializer_list<std::pair<const std::string, std::string>> list) {
  return sim::ModelOptions(list);
}

using Device = Served<sim::TavoBslDevice>;

TEST(BslConnectTest, ConnectsAndReadsTheBootloaderVersion) {
  Device device(Options({{"kind", "10"}, {"version", "3.00"}, {"bsl-version", "3"}}));
  CapturedLog log;
  HostBSL bsl(log.get());
  // The result is the bootloader version the device reported, 3 here.
  EXPECT_EQ(BSLConnect(bsl, device.port(), 9600, false, 3), 3);
  EXPECT_EQ(bsl.bslVersion, 3);
  EXPECT_TRUE(bsl.portOwned);
  EXPECT_TRUE(log.Contains("TavoBSL: BSLInvocation successful (1 tries)"));
  EXPECT_TRUE(log.Contains("TavoBSL: BSLConnect connected to device running TavoBSL version 3"));
  // After the boot handshake the bootloader itself received only the version command.
  auto commands = device.With([](sim::TavoBslDevice& d) { return d.core().Commands(); });
  EXPECT_EQ(commands, std::vector<std::string>{"g.0095"});
  EXPECT_EQ(BSLDisconnect(bsl), 1);
  EXPECT_FALSE(bsl.portOwned);
  // A second disconnect has no port to give up and returns 0.
  EXPECT_EQ(BSLDisconnect(bsl), 0);
}

TEST(BslConnectTest, OutcomeForEachAnswerToTheBootCommand) {
  struct Case {
    const char* bootAnswer;
    const char* kind;
    int expected;
    const char* logLine;
  };
  const Case cases[] = {
      {"ok", "14", 3, "BSLConnect connected to device running TavoBSL version 3"},
      {"dollars", "10", 3, "BSLConnect connected to device running TavoBSL version 3"},
      {"error", "10", kBslDeviceError, "BSLInvocation failed with error -110"},
      {"missing", "10", kBslMissing, "BSLInvocation failed with error -112"},
      {"none", "10", kBslMissing, "BSLConnect failed to connect to device (error -112)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bootAnswer);
    Device device(Options({{"kind", c.kind}, {"version", "2.00"}, {"boot-answer", c.bootAnswer}}));
    CapturedLog log;
    HostBSL bsl(log.get());
    // Kind 14's bootloader listens at 57 600 baud, the others here at 9600.
    uint32_t baud = std::string(c.kind) == "14" ? 57600 : 9600;
    EXPECT_EQ(BSLConnect(bsl, device.port(), baud, false, 2), c.expected);
    EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
    // The port stays owned only when the connect succeeded; on failure it is also released.
    EXPECT_EQ(bsl.portOwned, c.expected > 0);
    if (c.expected < 0) {
      EXPECT_EQ(bsl.portHandle, kNoPort);
    }
  }
}

TEST(BslConnectTest, ABootloaderVersionBelowOneIsAnError) {
  for (const char* version : {"0", "-40"}) {
    SCOPED_TRACE(version);
    Device device(Options({{"kind", "10"}, {"version", "3.00"}, {"bsl-version", version}}));
    CapturedLog log;
    HostBSL bsl(log.get());
    // A version of 0 or below fails the connect as a device error, and the port is not kept.
    EXPECT_EQ(BSLConnect(bsl, device.port(), 9600, false, 2), kBslDeviceError);
    EXPECT_FALSE(bsl.portOwned);
    EXPECT_TRUE(log.Contains("BSLConnect failed to connect to device (error -110)"));
  }
}

TEST(BslConnectTest, EmptyPortNameIsRefusedBeforeAnythingOpens) {
  CapturedLog log;
  HostBSL bsl(log.get());
  EXPECT_EQ(BSLConnect(bsl, "", 9600, false, 3), kBslMissingArgument);
  EXPECT_EQ(BSLConnect(bsl, nullptr, 9600, false, 3), kBslMissingArgument);
  EXPECT_EQ(bsl.portHandle, kNoPort);
  EXPECT_FALSE(bsl.portOwned);
}

TEST(BslConnectTest, AFailedOpenLeavesTheSessionWithoutAPort) {
  Device device(Options({{"kind", "10"}, {"version", "3.00"}}));
  CapturedLog log;
  HostBSL bsl(log.get());
  ASSERT_EQ(BSLConnect(bsl, device.port(), 9600, false, 3), 3);
  // Opening a second port fails with kPortNotFound, and the port of the earlier connect is given
  // up as well.
  EXPECT_EQ(BSLConnect(bsl, "/nonexistent/tty", 9600, false, 3), kPortNotFound);
  EXPECT_TRUE(log.Contains("BSLConnect received error while opening serial port (-2)"));
  EXPECT_FALSE(bsl.portOwned);
  EXPECT_EQ(bsl.portHandle, kNoPort);
  std::array<char, 24> answer{};
  // With no port left, commands get no answer and a disconnect finds nothing to close.
  EXPECT_EQ(BSLDataCommand(bsl, 'g', nullptr, 0, '\r', answer.data(), nullptr), kBslNoAnswer);
  EXPECT_EQ(BSLDisconnect(bsl), 0);
}

TEST(BslConnectTest, ReachesABootloaderLeftWaitingAtItsOwnRate) {
  // A five-digit device whose update was cut off: its bootloader waits at 57 600 baud, where the
  // boot command sent at the console rate cannot reach it.
  Device device(Options({{"kind", "14"}, {"running", "bootloader"}}));
  CapturedLog log;
  HostBSL bsl(log.get());
  // The connect still returns the version, 3, and the session keeps the bootloader's rate.
  EXPECT_EQ(BSLConnect(bsl, device.port(), 57600, false, 2), 3);
  EXPECT_TRUE(log.Contains("BSLCheck found the TavoBSL waiting for a connection"));
  EXPECT_TRUE(log.Contains("BSLAttach successful (1 tries)"));
  EXPECT_EQ(bsl.baudRate, 57600u);
}

TEST(BslInvocationTest, MissingBootloaderEndsAfterOneAttempt) {
  Holding h(AnswerEachLine("TavoBSL MISSING\r\n>"));
  // A missing-bootloader answer ends the invocation at once, the boot command having been sent
  // only once.
  EXPECT_EQ(BSLInvocation(h.bsl, 9600), kBslMissing);
  EXPECT_EQ(h.device.Heard(), "boot DEJV\r");
  EXPECT_TRUE(h.log.Contains("TavoBSL: BSLInvocation failed with error -112"));
}

TEST(BslInvocationTest, AnActiveBootloaderCountsAsSuccessAndKeepsTheConsoleRate) {
  Holding h(AnswerEachLine("?\r"));
  // A "?" answer means the bootloader already runs; the rate stays 9600 although 57 600 was asked
  // for.
  EXPECT_EQ(BSLInvocation(h.bsl, 57600), 1);
  EXPECT_TRUE(h.log.Contains("TavoBSL: BSLInvocation found the TavoBSL already active"));
  EXPECT_EQ(h.bsl.baudRate, 9600u);
  EXPECT_EQ(h.device.Heard(), "boot DEJV\r");
}

TEST(BslInvocationTest, NoRetriesMeansNoAttempt) {
  Holding h(AnswerEachLine("OK\r"));
  h.bsl.retryCount = 0;
  // With a retry count of 0 the boot command is never sent.
  EXPECT_EQ(BSLInvocation(h.bsl, 9600), kBslNoAttempt);
  EXPECT_EQ(h.device.Heard(), "");
}

TEST(BslCheckTest, TellsWaitingFromConnectedFromSilent) {
  struct Case {
    const char* answer;
    int expected;
    const char* logLine;
  };
  const Case cases[] = {
      {"?\r", kBslAlreadyConnected, "BSLCheck found the TavoBSL already active"},
      {"$\r", kBslWaitingForHost, "BSLCheck found the TavoBSL waiting for a connection"},
      {"", kBslNoAnswer, "BSLCheck didn't get a response from the TavoBSL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Served<> device(AnswerEachLine(c.answer));
    CapturedLog log;
    HostBSL bsl(log.get());
    // Only a bare CR is sent; "?" means already connected, "$" waiting for a host, silence no
    // answer.
    EXPECT_EQ(BSLCheck(bsl, device.port(), 9600), c.expected);
    EXPECT_TRUE(bsl.portOwned);  // it opened the port itself and keeps it
    EXPECT_TRUE(log.Contains(c.logLine));
    EXPECT_EQ(device.Heard(), "\r");
  }
}

TEST(BslAttachTest, ConnectsAWaitingBootloaderAndAcceptsAConnectedOne) {
  Device device(Options({{"kind", "10"}, {"running", "bootloader"}}));
  CapturedLog log;
  HostBSL bsl(log.get());
  ASSERT_EQ(TSOpen(bsl, device.port(), 9600), 1);
  bsl.portOwned = true;
  EXPECT_EQ(BSLAttach(bsl), 1);
  EXPECT_TRUE(log.Contains("BSLAttach successful (1 tries)"));
  EXPECT_TRUE(device.With([](sim::TavoBslDevice& d) { return d.core().Connected(); }));
  // A second attach finds the bootloader already connected and still returns 1.
  EXPECT_EQ(BSLAttach(bsl), 1);
  EXPECT_TRUE(log.Contains("BSLAttach found the TavoBSL already active"));
}

TEST(BslHandOffTest, LendsAndGivesBackAPortWithoutClosingIt) {
  Served<> device(AnswerEachLine("+3+\r"));
  SerialPort lender;
  ASSERT_EQ(TSOpen(lender, device.port(), 9600), 1);
  CapturedLog log;
  HostBSL bsl(log.get());

  // A null read buffer or a null port name is refused with kBslOutOfRange, not
  // kBslMissingArgument.
  EXPECT_EQ(BSLHandOff(bsl, lender.portHandle, nullptr, device.port(), false, 0), kBslOutOfRange);
  EXPECT_TRUE(log.Contains("BSLHandOff called with some NULL parameters"));
  EXPECT_EQ(BSLHandOff(bsl, lender.portHandle, lender.readBuffer, nullptr, false, 0),
            kBslOutOfRange);

  ASSERT_EQ(BSLHandOff(bsl, lender.portHandle, lender.readBuffer, device.port(), true, 0), 1);
  // Given 0, the session's retry count reads 3 afterwards.
  EXPECT_EQ(bsl.retryCount, 3u);
  EXPECT_EQ(bsl.baudRate, 9600u);
  EXPECT_TRUE(bsl.portOwned);
  EXPECT_STREQ(bsl.portName.data(), device.port());
  std::array<char, 24> answer{};
  EXPECT_EQ(BSLDataCommand(bsl, 'g', nullptr, 0, '\r', answer.data(), nullptr), 4);

  EXPECT_EQ(BSLRelease(bsl), 1);
  EXPECT_EQ(bsl.portHandle, kNoPort);
  EXPECT_EQ(bsl.readBuffer, nullptr);
  EXPECT_FALSE(bsl.portOwned);
  // fcntl with F_GETFD returns -1 on a closed descriptor; the lent port is still open for its
  // owner.
  EXPECT_NE(fcntl(lender.portHandle, F_GETFD), -1);  // still open for its owner

  // A session that is destroyed while still holding a lent port leaves it open as well.
  {
    HostBSL other(log.get());
    ASSERT_EQ(BSLHandOff(other, lender.portHandle, lender.readBuffer, device.port(), false, 2), 1);
    // The disconnect returns 1 and the session lets go of the lent port, which the check after the
    // block shows is still open.
    EXPECT_EQ(BSLDisconnect(other), 1);
  }
  EXPECT_NE(fcntl(lender.portHandle, F_GETFD), -1);
}

TEST(BslHandOffTest, ReleasingAPortTheSessionOpenedItselfClosesIt) {
  Served<> device(AnswerEachLine("$\r"));
  CapturedLog log;
  HostBSL bsl(log.get());
  EXPECT_EQ(BSLCheck(bsl, device.port(), 9600), kBslWaitingForHost);
  ASSERT_TRUE(bsl.portOwned);
  // The port was opened by BSLCheck, so the release closes it rather than only letting go.
  EXPECT_EQ(BSLRelease(bsl), 1);
  EXPECT_EQ(bsl.portHandle, kNoPort);
  // Left open, the port would stay locked against every later opener.
  SerialPort next;
  EXPECT_EQ(TSOpen(next, device.port(), 9600), 1);
}

}  // namespace
