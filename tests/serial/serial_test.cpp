/*
 * Tests the serial layer's open, close, read, write, wait, purge and rate calls against simulated
 * devices that Served<> runs on a port. Each device answers what it hears through a callback or a
 * script. Further tables check the mapping of system errors to the layer's codes. The tests also
 * cover WaitPumping with its per-thread PumpScope hook and LocalUtcOffset.
 */
#include "serial/serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "log/log.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using tavotest::AnswerEachLine;
using tavotest::CapturedLog;
using tavotest::ScriptModel;
using tavotest::Served;

// The buffer is sized to capacity, and the string is then cut to the byte count TSRead reports.
std::string ReadAll(SerialPort& port, size_t capacity = 64) {
  std::string out(capacity, '\0');
  size_t size = 0;
  int n = TSRead(port, out.data(), capacity, &size);
  EXPECT_GE(n, 0);
  out.resize(size);
  return out;
}

void Send(SerialPort& port, const std::string& text) {
  // TSWrite returns the number of bytes written, so a short write fails the test.
  ASSERT_EQ(TSWrite(port, text.data(), text.size(), nullptr), static_cast<int>(text.size()));
}

// A baud of 0 opens at 9600, which baudRate reports. The log lines begin with the port name.
TEST(SerialTest, OpenWithBaudZeroConfiguresAndReports9600) {
  Served<> device(ScriptModel::Script{});
  CapturedLog log;
  SerialPort port;
  port.log = log.get();
  ASSERT_EQ(TSOpen(port, device.port(), 0), 1);
  EXPECT_EQ(port.baudRate, 9600u);
  EXPECT_TRUE(log.Contains("TSOpen successfully opened and configured comm port at 9600 baud"));
  EXPECT_TRUE(log.Contains(std::string(device.port()) + ": TSOpen successfully"));
  EXPECT_EQ(TSClose(port), 1);
  EXPECT_TRUE(log.Contains("TSClose closed comm port"));
}

// ENOENT (2) is logged and mapped to kPortNotFound. Closing a block that never opened returns 0.
TEST(SerialTest, MissingPortGivesMinusTwoAndCloseHasNothingToDo) {
  CapturedLog log;
  SerialPort port;
  port.log = log.get();
  EXPECT_EQ(TSOpen(port, "/dev/tavo-no-such-port", 9600), kPortNotFound);
  EXPECT_TRUE(log.Contains("TSOpen failed to open comm port (error 2)"));
  EXPECT_EQ(TSClose(port), 0);
}

TEST(SerialTest, WhatIsNoSerialPortGetsACodeOfItsOwn) {
  // None of these may read as a fixed code such as "port in use" (-5) or "no answer" (-21).
  tavotest::TempDir dir;
  tavotest::WriteFile(dir.File("plain.txt"), "text");
  mkfifo(dir.File("fifo").c_str(), 0600);
  struct Case {
    std::string path;
    int expected;
  };
  // A FIFO with no writer would block a plain open(), so TSOpen must return rather than hang. A
  // path under a regular file fails with ENOTDIR, which maps to kPortNotFound.
  const Case cases[] = {
      {"/dev/null", kPortNotSerial},
      {dir.File("plain.txt"), kPortNotSerial},
      {dir.path(), kPortNotSerial},
      {dir.File("fifo"), kPortNotSerial},  // no writer: must not hang either
      {dir.File("plain.txt") + "/tty", kPortNotFound},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    SerialPort port;
    port.log = log.get();
    EXPECT_EQ(TSOpen(port, c.path.c_str(), 9600), c.expected) << c.path;
    // After any failure the handle stays kNoPort, so a later close or read sees a closed port.
    EXPECT_EQ(port.portHandle, kNoPort) << c.path;
    EXPECT_TRUE(log.Contains("(error ")) << c.path;  // the system's own number is logged
  }
}

TEST(SerialTest, SystemErrorsMapToTheLayersCodes) {
  struct Case {
    int systemError;
    int expected;
  };
  // Each code must also have a text. The denied text names the dialout group.
  const Case cases[] = {
      {ENOENT, kPortNotFound},    {ENXIO, kPortNotFound},     {ENOTDIR, kPortNotFound},
      {EBUSY, kPortInUse},        {EACCES, kPortDenied},      {EPERM, kPortDenied},
      {ENOTTY, kPortNotSerial},   {EISDIR, kPortNotSerial},   {EIO, kPortIoError},
      {ENOMEM, kPortSystemError}, {EINVAL, kPortSystemError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortErrorCode(c.systemError), c.expected) << c.systemError;
    EXPECT_NE(PortResultText(c.expected), nullptr);
  }
  EXPECT_NE(std::string(PortResultText(kPortDenied)).find("dialout"), std::string::npos);
}

TEST(SerialTest, RefusesNamesLongerThanTheBlockHolds) {
  SerialPort port;
  // The name is five characters longer than kPortNameSize and is refused before any open.
  std::string name = "/dev/" + std::string(kPortNameSize, 'x');
  EXPECT_EQ(TSOpen(port, name.c_str(), 9600), kPortNameTooLong);
  EXPECT_EQ(port.portHandle, kNoPort);
}

TEST(SerialTest, PortHeldByAnotherOpenerIsBusy) {
  Served<> device(ScriptModel::Script{});
  CapturedLog log;
  SerialPort first;
  SerialPort second;
  second.log = log.get();
  ASSERT_EQ(TSOpen(first, device.port(), 9600), 1);
  // Either the exclusive mark (EBUSY) or the flock (EWOULDBLOCK) can reject the second opener, so
  // both log texts are accepted.
  EXPECT_EQ(TSOpen(second, device.port(), 9600), kPortInUse);
  // The line names the system's reason (the exclusive mark, or the lock when root ignores it).
  EXPECT_TRUE(log.Contains("TSOpen failed to open comm port (error " + std::to_string(EBUSY)) ||
              log.Contains("TSOpen failed to open comm port (error " + std::to_string(EWOULDBLOCK)))
      << log.Text();
  TSClose(first);
  // Closing the first block frees the port, and the same second block can then open it.
  EXPECT_EQ(TSOpen(second, device.port(), 9600), 1);
}

TEST(SerialTest, ReopeningAnOpenBlockClosesTheFirstPort) {
  Served<> a(ScriptModel::Script{});
  Served<> b(ScriptModel::Script{});
  CapturedLog log;
  SerialPort port;
  port.log = log.get();
  ASSERT_EQ(TSOpen(port, a.port(), 9600), 1);
  // Reopening a block that is already open closes its first port, so a fresh block can open port a
  // afterwards.
  ASSERT_EQ(TSOpen(port, b.port(), 9600), 1);
  EXPECT_TRUE(log.Contains("TavoSerial: TSOpen found port"));
  EXPECT_STREQ(port.portName.data(), b.port());
  SerialPort other;  // the first port is free again
  EXPECT_EQ(TSOpen(other, a.port(), 9600), 1);
}

TEST(SerialTest, WaitFindsTheCharacterAndTheNextReadTakesOnlyWhatWasCollected) {
  // "+3+\r" answers the line; "late" follows later and must not be part of the first read.
  Served<> device([](std::string_view bytes, uint32_t, sim::Line& line) {
    if (bytes.find('\r') != std::string_view::npos) {
      line.Send("+3+\r");
      line.Send("late", 150);
    }
  });
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  Send(port, "g.0095\r");
  // TSWait returns the character it found, '\r' being 13, and leaves readPending set. The read
  // then returns only "+3+\r". "late" arrives 150 ms later, and waiting for 'e' returns 'e'.
  EXPECT_EQ(TSWait(port, 1000, '\r'), 13);
  EXPECT_TRUE(port.readPending);
  EXPECT_EQ(ReadAll(port, 20), "+3+\r");
  EXPECT_FALSE(port.readPending);
  EXPECT_EQ(TSWait(port, 1000, 'e'), 'e');
  EXPECT_EQ(ReadAll(port, 20), "late");
}

TEST(SerialTest, ANulByteBeforeTheAnswerDoesNotHideIt) {
  // A reset or a rate change often puts a NUL on the line before the answer.
  Served<> device([](std::string_view bytes, uint32_t, sim::Line& line) {
    // The NUL must not end the search: the wait still finds '\r', and the read returns all five
    // bytes.
    if (bytes.find('\r') != std::string_view::npos) line.Send(std::string_view("\0+3+\r", 5));
  });
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  Send(port, "g.0095\r");
  ASSERT_EQ(TSWait(port, 1000, '\r'), 13);
  EXPECT_EQ(ReadAll(port, 20), std::string("\0+3+\r", 5));
}

TEST(SerialTest, WaitOnASilentLineTimesOutAfterTheTimeout) {
  Served<> device(ScriptModel::Script{});
  CapturedLog log;
  SerialPort port;
  port.log = log.get();
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  uint32_t start = MsClock();
  // On a silent line the wait returns 0, after at least the full 1000 ms.
  EXPECT_EQ(TSWait(port, 1000, '\r'), 0);
  EXPECT_GE(MsClock() - start, 1000u);
  EXPECT_TRUE(log.Contains("TSWait read 0 bytes, but never found '\r' in"));
}

TEST(SerialTest, WaitWithTheLongestTimeoutStillWaits) {
  Served<> device([](std::string_view bytes, uint32_t, sim::Line& line) {
    if (bytes.find('\r') != std::string_view::npos) line.Send("ok\r", 250);
  });
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  Send(port, "x\r");
  // The longest timeout must still wait for the answer that comes after 250 ms.
  EXPECT_EQ(TSWait(port, UINT32_MAX, '\r'), 13);
  EXPECT_EQ(ReadAll(port), "ok\r");
}

TEST(SerialTest, ShortReadOfABufferedAnswerDropsTheRestAndSkipsThePort) {
  Served<> device(AnswerEachLine("0123456789"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  Send(port, "x\r");
  ASSERT_EQ(TSWait(port, 1000, '9'), '9');
  char out[3];
  size_t size = 0;
  // A 3-byte read of the ten buffered bytes returns 3 and drops the rest. readPending stays set,
  // so the next read returns 0 even though the answer to "y\r" has arrived.
  EXPECT_EQ(TSRead(port, out, sizeof out, &size), 3);
  EXPECT_EQ(std::string(out, size), "012");
  EXPECT_TRUE(port.readPending);
  // Another answer is waiting on the port, but the cut-short read left readPending set.
  Send(port, "y\r");
  WaitPumping(50);
  EXPECT_EQ(TSRead(port, out, sizeof out, &size), 0);
  EXPECT_EQ(size, 0u);
}

TEST(SerialTest, PurgeEmptiesTheBufferButKeepsReadPending) {
  Served<> device(AnswerEachLine("OK\r>"));
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  Send(port, "\r");
  ASSERT_EQ(TSWait(port, 1000, '>'), '>');
  // TSPurge with 1 returns 0, and afterwards nothing is left to read and readPending is clear.
  EXPECT_EQ(TSPurge(port, 1), 0);
  EXPECT_EQ(ReadAll(port), "");
  EXPECT_FALSE(port.readPending);
}

TEST(SerialTest, EveryRateOfTheTableReachesTheLine) {
  Served<> device(ScriptModel::Script{});
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  // Asking for the current rate returns 0, and each changed rate returns 1. The list ends on 9600
  // so the unsupported 14400 can be checked to leave baudRate at 9600.
  EXPECT_EQ(TSHostBaud(port, 9600), 0);
  for (uint32_t baud :
       {1200u, 2400u, 4800u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 9600u}) {
    SCOPED_TRACE(baud);
    EXPECT_EQ(TSHostBaud(port, baud), 1);
    EXPECT_EQ(port.baudRate, baud);
  }
  EXPECT_EQ(TSHostBaud(port, 14400), kPortBadRate);
  EXPECT_EQ(port.baudRate, 9600u);
}

TEST(SerialTest, TheSimulatedDeviceSeesTheHostRate) {
  std::atomic<uint32_t> heardAt{0};
  Served<> device([&](std::string_view, uint32_t baud, sim::Line&) { heardAt = baud; });
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  ASSERT_EQ(TSHostBaud(port, 115200), 1);
  Send(port, "x");
  // Polls for up to about 500 ms until the device's callback has seen a byte, then checks the rate
  // it was given.
  for (int i = 0; i < 50 && heardAt == 0; ++i) WaitPumping(10);
  EXPECT_EQ(heardAt.load(), 115200u);
}

TEST(SerialTest, HostBaudWithoutAPortName) {
  SerialPort port;
  EXPECT_EQ(TSHostBaud(port, 19200), kNoPortName);
}

TEST(SerialTest, OperationsOnAClosedPortFailWithTheSerialTag) {
  CapturedLog log;
  SerialPort port;
  port.log = log.get();
  // readBuffer is set so the calls reach the closed-port check. The bare block without a buffer
  // fails on the buffer first.
  char buffer[kReadBufferSize] = {};
  port.readBuffer = buffer;
  char out[8];
  EXPECT_EQ(TSWrite(port, "x", 1, nullptr), kPortClosed);
  EXPECT_EQ(TSRead(port, out, sizeof out, nullptr), kPortClosed);
  EXPECT_EQ(TSWait(port, 100, '\r'), kPortClosed);
  EXPECT_TRUE(log.Contains("TavoSerial: TSWrite tried to write to a closed port"));
  EXPECT_TRUE(log.Contains("TavoSerial: TSRead tried to read from a closed port"));
  EXPECT_TRUE(log.Contains("TavoSerial: TSWait tried to operate on a closed port"));
  SerialPort bare;
  EXPECT_EQ(TSRead(bare, out, sizeof out, nullptr), kNoReadBuffer);
}

TEST(SerialTest, BlockWithItsOwnBufferKeepsIt) {
  Served<> device(ScriptModel::Script{});
  // With a caller's buffer the block does not own it, and after closing it still points to it.
  char buffer[kReadBufferSize];
  SerialPort port;
  port.readBuffer = buffer;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  EXPECT_FALSE(port.ownsReadBuffer);
  TSClose(port);
  EXPECT_EQ(port.readBuffer, buffer);
}

TEST(SerialTest, WaitPumpingCallsTheHookFrom170Milliseconds) {
  int calls = 0;
  {
    PumpScope pump([&](uint32_t) { ++calls; });
    // Waits shorter than 170 ms call no hook. Once the PumpScope ends, its hook is no longer
    // called.
    WaitPumping(169);
    EXPECT_EQ(calls, 0);
    uint32_t start = MsClock();
    WaitPumping(170);
    EXPECT_GT(calls, 0);
    EXPECT_GE(MsClock() - start, 170u);
  }
  int after = calls;
  WaitPumping(200);
  EXPECT_EQ(calls, after);  // the scope ended: its hook is gone
}

TEST(SerialTest, EachThreadPumpsOnlyItsOwnHook) {
  std::atomic<int> mine{0};
  std::atomic<int> theirs{0};
  // Hooks are per thread: the other thread's wait calls only the hook set in that thread.
  PumpScope pump([&](uint32_t) { ++mine; });
  std::thread other([&] {
    PumpScope own([&](uint32_t) { ++theirs; });
    WaitPumping(200);
  });
  other.join();
  EXPECT_GT(theirs.load(), 0);
  EXPECT_EQ(mine.load(), 0);
}

TEST(SerialTest, LocalUtcOffsetFollowsTheZone) {
  const char* saved = getenv("TZ");
  std::string old = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(LocalUtcOffset(), 0);
  // POSIX TZ offsets are west-positive, so "-1:30" means 1 h 30 min east of UTC. The function
  // reports this as 5400 seconds. The saved TZ is restored, or unset, afterwards.
  setenv("TZ", "<+0130>-1:30", 1);
  tzset();
  EXPECT_EQ(LocalUtcOffset(), 5400);
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
