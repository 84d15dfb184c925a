// Radio links: the computer's radio modem and its AT commands, logins by name and by query,
// logout, and the wake sequence for a sleeping logger.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/device_link.h"
#include "console_test_support.h"

namespace {

using consoletest::Count;
using consoletest::OpenLink;
using consoletest::ServedRadio;
using tavotest::CapturedLog;

// The request names the port and the device for a radio link, leaving every other field at its
// default.
ConnectRequest RadioRequest(const char* port, const char* name) {
  ConnectRequest request;
  CopyText(request.portName, port);
  request.linkType = kLinkRadio;
  CopyText(request.deviceName, name);
  return request;
}

// Short guard times keep the modem exchanges quick.
sim::ModelOptions Radio(sim::ModelOptions extra) {
  // A guard time of 200 ms keeps command-mode entry short. Entries in extra replace the defaults
  // with the same key.
  sim::ModelOptions options = {{"guard-ms", "200"}, {"name", "LOGGER7"}, {"asleep", "0"}};
  for (const auto& [key, value] : extra) options[key] = value;
  return options;
}

// Rq1Config programs the computer's radio modem with 1 and reads it with 0. The set must leave the
// modem out of AT command mode and save its configuration, and the values read back must match.
TEST(Rq1ConfigTest, SetsAndReadsTheModemsChannelAndAddress) {
  ServedRadio radio(Radio({{"rch", "2"}, {"rsch", "0x1A2B"}, {"modem-rver", "10C5"}}));
  CapturedLog log;
  auto link = OpenLink(radio.port(), log.get());

  int32_t rch = 5;
  int32_t rsch = 0xBEEF;
  uint32_t mask = kRadioRch | kRadioRsch;
  // ASSERT keeps the read below from running against a modem that was never set.
  ASSERT_EQ(Rq1Config(*link, &rch, &rsch, nullptr, 1, &mask), 1);
  EXPECT_EQ(mask, kRadioRch | kRadioRsch);
  EXPECT_EQ(radio.With([](sim::RadioLink& r) { return r.ModemRch(); }), 5u);
  EXPECT_EQ(radio.With([](sim::RadioLink& r) { return r.ModemRsch(); }), 0xBEEFu);
  EXPECT_FALSE(radio.With([](sim::RadioLink& r) { return r.InCommandMode(); }));
  EXPECT_TRUE(log.Contains("Rq1Config set rch to 5"));
  // The address is logged in decimal: 0xBEEF = 48879.
  EXPECT_TRUE(log.Contains("Rq1Config set rsch to 48879"));
  EXPECT_TRUE(log.Contains("Rq1Config saved configuration"));

  int32_t readRch = -1;
  int32_t readRsch = -1;
  std::array<char, kRverSize> rver{};
  mask = kRadioRch | kRadioRsch | kRadioRver;
  ASSERT_EQ(Rq1Config(*link, &readRch, &readRsch, &rver, 0, &mask), 1);
  EXPECT_EQ(mask, kRadioRch | kRadioRsch | kRadioRver);
  EXPECT_EQ(readRch, 5);
  EXPECT_EQ(readRsch, 0xBEEF);
  // The version comes from the modem-rver option, not from the logger.
  EXPECT_STREQ(rver.data(), "10C5");
}

// Both faults clear the mask and log the failure. A silent modem fails entering command mode,
// while a refusing one fails on a command.
TEST(Rq1ConfigTest, ModemFaultsAreFailures) {
  struct Case {
    const char* fault;
    int expected;
    const char* logged;
  };
  const Case cases[] = {
      {"silent", kLinkModemSetup, "Rq1Config failed to get into AT command mode: -21"},
      {"refuse", kLinkRefused, "Rq1Config failed with error -34 and 11"},
  };
  for (const auto& c : cases) {
    ServedRadio radio(Radio({{"modem-fault", c.fault}}));
    CapturedLog log;
    auto link = OpenLink(radio.port(), log.get(), 1);
    int32_t rch = 3;
    int32_t rsch = 7;
    uint32_t mask = kRadioRch | kRadioRsch;
    EXPECT_EQ(Rq1Config(*link, &rch, &rsch, nullptr, 1, &mask), c.expected) << c.fault;
    EXPECT_EQ(mask, 0u) << c.fault;
    EXPECT_TRUE(log.Contains(c.logged)) << c.fault << "\n" << log.Text();
  }
}

// With radioKnown set, the connect reprograms the modem from channel 6 to 2 before logging in by
// name. Over the radio, it also forces 9600 baud and sets five tries.
TEST(RadioLoginTest, LoginByNameThroughAModemThatNeedsItsChannel) {
  // The modem starts on another channel: only the programmed one reaches the logger.
  ServedRadio radio(Radio({{"rch", "2"}, {"rsch", "0x1A2B"}, {"modem-rch", "6"}}));
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  ConnectRequest request = RadioRequest(radio.port(), "LOGGER7");
  request.radioKnown = 1;
  request.rch = 2;
  request.rsch = 0x1A2B;
  request.baudCode = 6;  // never raised over the radio
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_STREQ(link->snapshot.name.data(), "LOGGER7");
  EXPECT_EQ(request.baudCode, kBaudCode9600);
  EXPECT_EQ(link->tries, 5u);
  EXPECT_EQ(link->baudRate, 9600u);
  EXPECT_TRUE(radio.With([](sim::RadioLink& r) { return r.logger().LoggedIn(); }));
  EXPECT_EQ(radio.With([](sim::RadioLink& r) { return r.ModemRch(); }), 2u);
  EXPECT_TRUE(log.Contains("DeviceLogin communicating with a device running  at 9600 baud"));

  // Logged in, the logger's console answers.
  ASSERT_EQ(VerCommand(*link, false), 1);
  EXPECT_EQ(link->snapshot.typeCode, kConsoleTypeRx70);

  // Logout puts it to sleep: the login that follows is not heard any more.
  EXPECT_EQ(DisconnectDevice(*link, false), 1);
  EXPECT_FALSE(radio.With([](sim::RadioLink& r) { return r.logger().Awake(); }));
  EXPECT_EQ(link->request.linkType, kLinkNone);
  EXPECT_LT(link->portHandle, 0);
  EXPECT_STREQ(link->snapshot.name.data(), "");
}

// An empty device name makes the connect query who is listening. The answering name is written
// into both the request and the snapshot.
TEST(RadioLoginTest, EmptyNameAsksWhoIsListening) {
  ServedRadio radio(Radio({{"name", "FIELD12"}}));
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  ConnectRequest request = RadioRequest(radio.port(), "");
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_STREQ(request.deviceName.data(), "FIELD12");
  EXPECT_STREQ(link->snapshot.name.data(), "FIELD12");
  EXPECT_TRUE(log.Contains("QueryCommand heard from: FIELD12"));
  // A logger that keeps answering after logout is reported.
  radio.With([](sim::RadioLink& r) {
    // The replaced logout handler answers "OK", so the logger keeps answering after logout.
    r.logger().SetHandler("logout", [](sim::InstrumentConsole&, const sim::ConsoleCommand&,
                                       sim::ConsoleReply& reply) { reply.body = "OK"; });
    // With returns what the lambda returns; the 0 is not used.
    return 0;
  });
  link->tries = 2;
  // With two tries, each failed logout is logged as a retry, and the result is kLinkOnlyEmpty with
  // no success line.
  EXPECT_EQ(DisconnectDevice(*link, false), kLinkOnlyEmpty);
  EXPECT_EQ(log.Count("DisconnectDevice: Device didn't disconnect, retrying"), 2);
  EXPECT_FALSE(log.Contains("DisconnectDevice successful"));
}

TEST(RadioLoginTest, ModemThatIgnoresItsSetupFailsTheConnect) {
  ServedRadio radio(Radio({{"modem-fault", "silent"}}));
  auto link = DeviceLinkCreate(nullptr);
  ConnectRequest request = RadioRequest(radio.port(), "LOGGER7");
  request.radioKnown = 1;
  request.rch = 2;
  request.rsch = 0x1A2B;
  // A silent modem fails the connect with kLinkModemSetup and leaves the link closed.
  EXPECT_EQ(ConnectDevice(*link, &request), kLinkModemSetup);
  EXPECT_LT(link->portHandle, 0);
  EXPECT_EQ(link->request.linkType, kLinkNone);
  EXPECT_FALSE(radio.With([](sim::RadioLink& r) { return r.logger().LoggedIn(); }));
}

TEST(SendWakeTest, ProgressCanCancelTheSequence) {
  ServedRadio radio(Radio({}));
  CapturedLog log;
  auto link = OpenLink(radio.port(), log.get());
  link->options.reportProgress = 1;
  std::vector<uint32_t> done;
  // Progress is reported every 18 packets of 909. Returning false at packet 36 cancels the
  // sequence, after packets 0 to 36, that is 37, were sent.
  link->linkProgress = [&done](uint32_t total, uint32_t at, int stage) {
    EXPECT_EQ(total, 909u);
    EXPECT_EQ(stage, kProgressRunning);
    done.push_back(at);
    return at < 36;
  };
  EXPECT_EQ(SendWake(*link), kLinkCancelled);
  EXPECT_EQ(done, (std::vector<uint32_t>{0, 18, 36}));
  EXPECT_TRUE(log.Contains("SendWake canceled by user after sending 37 of 909 packets"));
}

TEST(SendWakeTest, DeadPortEndsTheSequenceAtOnce) {
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());  // never opened
  // A link that was never opened fails with kPortClosed before any packet is logged as sent.
  EXPECT_EQ(SendWake(*link), kPortClosed);
  EXPECT_FALSE(log.Contains("SendWake sent"));
}

// The only test that pays for the whole wake sequence (about 50 s).
TEST(RadioLoginTest, NobodyAnsweringMakesTwoQueryPassesAroundOneWake) {
  // The logger never wakes: it would need a minute and a half of carriage returns.
  ServedRadio radio(Radio({{"asleep", "1"}, {"wake-ms", "90000"}}));
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  link->options.radioTries = 1;  // one query attempt per pass keeps the test to the wake time
  link->options.reportProgress = 1;
  int wakeReports = 0;
  int finished = 0;
  // Only reports with the wake total of 909 are counted, so other progress reports do not disturb
  // the counts.
  link->linkProgress = [&](uint32_t total, uint32_t, int stage) {
    if (total == 909 && stage == kProgressRunning) ++wakeReports;
    if (total == 909 && stage == kProgressFinished) ++finished;
    return true;
  };
  ConnectRequest request = RadioRequest(radio.port(), "");
  // The connect runs one query pass, the wake, and a second query pass, then gives up with
  // kLinkNothingListening.
  EXPECT_EQ(ConnectDevice(*link, &request), kLinkNothingListening);
  EXPECT_EQ(log.Count("QueryCommand didn't get any answers after 1 tries"), 2);
  EXPECT_EQ(log.Count("SendWake sent 909 packets"), 1);
  EXPECT_EQ(log.Count("DeviceLogin: nothing is listening over the radio"), 1);
  EXPECT_EQ(wakeReports, 51);  // packets 0, 18, ... 900
  EXPECT_EQ(finished, 1);
  // The bound adds 7 bytes for each of the two query passes to 909 for the wake.
  EXPECT_GE(radio.server().BytesFromHost(), 909u + 2 * 7u);
  EXPECT_LT(link->portHandle, 0);
  // The logger stayed asleep, so its console heard nothing.
  EXPECT_TRUE(radio.With([](sim::RadioLink& r) { return r.logger().Heard().empty(); }));
}

}  // namespace
