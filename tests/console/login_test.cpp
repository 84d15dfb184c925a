// Login, type and version, "show", baud rate changes and disconnect by cable, against the
// simulated instrument consoles.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/device_link.h"
#include "console_test_support.h"

namespace {

using consoletest::OpenLink;
using consoletest::ServedConsole;
using tavotest::CapturedLog;

// Builds a cable request for the given port. ConnectDevice writes the code of the rate it actually
// settled on back into baudCode, which the tests check after login.
ConnectRequest CableRequest(const char* port, uint8_t baudCode = 0) {
  ConnectRequest request;
  CopyText(request.portName, port);
  request.linkType = kLinkCable;
  request.baudCode = baudCode;
  return request;
}

// VerCommand sends "get -ver" once and fills the snapshot. The version number is the major digit
// followed by two more digits, so "2.1" gives 210 and "1.03" gives 103. The type word is matched
// in any letter case, and the capabilities depend on both the type and the version.
TEST(VerCommandTest, ReadsTypeVersionAndCapabilities) {
  struct Case {
    const char* device;
    const char* verText;  // empty: the console's own line
    int version;
    uint8_t typeCode;
    const char* typeName;
    uint32_t capabilities;
  };
  const Case cases[] = {
      // No patch digit: 2.1 is 210; from 2.02 on an Rx70 has the position and site groups.
      {"rx70", "RX70 2.1", 210, kConsoleTypeRx70, "Rx70",
       0x7737 | 0x4000000 | 0x1000000 | 0x200000 | 0xC00000 | 0x70000 | 0x8800 | 0x40 | 0x80},
      {"rx70", "Rx70 1.03", 103, kConsoleTypeRx70, "Rx70", 0x7737},  // the word in any case
      {"rx70", "RX70 1.12", 112, kConsoleTypeRx70, "Rx70", 0x7737 | 0x8800 | 0x40 | 0x80},
      {"waypost", "", 205, kConsoleTypeWaypost, "Waypost", 0x4503 | 0x20000 | 0x80},
      {"rx7b", "RX7B 2.04", 204, kConsoleTypeRx7b, "Rx7b", 0x74BE | 0x40000},
      {"rx7", "", 205, kConsoleTypeRx7, "Rx7", 0x371F},
      {"gcd", "", 205, kConsoleTypeCommDevice, "GEOSN Comm Dev", 0x3007},
      {"probex", "", 205, kConsoleTypeProbex, "Probex", 0x1D3083},
      {"zk3", "", 205, kConsoleTypeZk3, "zK3", 0x5E3FFF7},
      {"qtl6", "", 205, kConsoleTypeQtl6, "QTL6", 0x7C3F6F7},
      {"smini", "", 205, kConsoleTypeUnknown, "Unknown", 0x1005},  // meters: no console type
  };
  for (const auto& c : cases) {
    sim::ModelOptions options;
    // With no override, each console reports its own version line; for these models that parses to
    // 205.
    if (c.verText[0] != '\0') options["ver-text"] = c.verText;
    ServedConsole console(c.device, options);
    CapturedLog log;
    auto link = OpenLink(console.port(), log.get());
    ASSERT_EQ(VerCommand(*link, false), 1) << c.device << " " << c.verText;
    const SettingsSnapshot& s = link->snapshot;
    EXPECT_EQ(s.version, c.version) << c.device;
    EXPECT_EQ(s.typeCode, c.typeCode) << c.device;
    EXPECT_STREQ(s.typeName.data(), c.typeName) << c.device;
    // Every model in this table is marked as new firmware, including the meter that has no console
    // type.
    EXPECT_EQ(s.newFirmware, 1) << c.device;
    EXPECT_EQ(s.capabilities, c.capabilities) << c.device << " " << c.verText;
    EXPECT_EQ(console.CountHeard("get -ver"), 1) << c.device;
    // The log line quotes the raw version text and then the parsed number.
    EXPECT_TRUE(log.Contains("VerCommand found \"" + std::string(s.versionText.data()) + "\" ver " +
                             std::to_string(c.version)));
  }
}

// Before each attempt the link is given the identity of an earlier Rx70. Each failed answer must
// wipe it, so a failed VerCommand never leaves the previous device's type, version or firmware
// flag in place.
TEST(VerCommandTest, UnreadableAnswersClearTheIdentity) {
  struct Case {
    const char* reply;
    int expected;
  };
  const Case cases[] = {
      {"\rgarbage\r>", kLinkBadAnswer},          // no version at all
      {"\rRX70 x.y\r>", kLinkBadAnswer},         // a '.' but no number
      {"\rRX70 99999999.5\r>", kLinkBadAnswer},  // a figure too large for the version field
      {"\rRX70 2.05>", kLinkBadAnswer},          // a version line that never ends: no identity
      {"\r+3+\r>", kLinkBslConnected},           // the resident bootloader is connected
      {"$\r", kLinkBslWaiting},                  // the resident bootloader waits for a host
  };
  for (const auto& c : cases) {
    tavotest::Served<tavotest::ScriptModel> device(tavotest::AnswerEachLine(c.reply));
    CapturedLog log;
    // Only one try is given, so each case is decided by a single answer.
    auto link = OpenLink(device.port(), log.get(), 1);
    link->snapshot.typeCode = kConsoleTypeRx70;  // stale identity from before
    link->snapshot.version = 205;
    CopyText(link->snapshot.versionText, "RX70 2.05");
    link->snapshot.newFirmware = 1;
    EXPECT_EQ(VerCommand(*link, true), c.expected) << c.reply;
    EXPECT_EQ(link->snapshot.typeCode, kConsoleTypeUnknown);
    EXPECT_EQ(link->snapshot.version, 0);
    EXPECT_STREQ(link->snapshot.versionText.data(), "");
    EXPECT_EQ(link->snapshot.newFirmware, 0);
    EXPECT_TRUE(log.Contains("VerCommand failed with error " + std::to_string(c.expected)));
  }
}

TEST(VerCommandTest, BootloaderBehindTheConsoleIsRecognised) {
  ServedConsole console("rx70");
  auto link = OpenLink(console.port(), nullptr, 1);
  // This command waits for 'K' instead of the prompt, and allows a longer wait than the other
  // commands.
  ASSERT_GT(DeviceCommand(*link, "boot DEJV\r", 'K', 1100, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(console.With([](sim::InstrumentConsole& c) { return c.core().InBootloader(); }));
  // The bootloader waiting for a host answers the carriage return with '$'.
  EXPECT_EQ(VerCommand(*link, true), kLinkBslWaiting);
}

// At login the old Rx7 is identified from "get -ver" alone and marked as old firmware, with its
// own fixed capability set. It lacks the baud capability, so no rate command is sent and the
// request falls back to the 9600 code.
TEST(VerCommandTest, OldLoggerIsMarkedOldAndNotAskedShowAtLogin) {
  ServedConsole console("rx7old");
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  ConnectRequest request = CableRequest(console.port());
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_EQ(link->snapshot.typeCode, kConsoleTypeRx7);
  EXPECT_EQ(link->snapshot.newFirmware, 0);
  EXPECT_EQ(link->snapshot.capabilities, 0x331Cu);
  EXPECT_EQ(console.CountHeard("show"), 0);
  EXPECT_EQ(console.CountHeard("set -baud 0"), 0);  // no baud capability: nothing sent
  EXPECT_EQ(request.baudCode, kBaudCode9600);
  EXPECT_TRUE(log.Contains("VerCommand found Rx7 with old firmware"));

  // Outside login the old console is asked through "show".
  ASSERT_EQ(VerCommand(*link, false), 1);
  EXPECT_EQ(console.CountHeard("show"), 1);
  EXPECT_EQ(link->snapshot.version, 123);
  EXPECT_STREQ(link->snapshot.name.data(), "TAVO01");
  EXPECT_EQ(link->resetCount, 4u);
}

// An old console reporting version 1.05 is asked "show" once, and the result is refused as not
// supported; the failure is logged with its code.
TEST(VerCommandTest, OldLoggerBelowOneTenIsRefusedOutsideLogin) {
  ServedConsole console("rx7old", {{"version", "1.05"}});
  CapturedLog log;
  auto link = OpenLink(console.port(), log.get());
  EXPECT_EQ(VerCommand(*link, false), kLinkNotSupported);
  EXPECT_EQ(console.CountHeard("show"), 1);
  EXPECT_TRUE(log.Contains("VerCommand failed with error -13"));
}

// ParseShowCommand reads the ID, Version, Radio, Wake and Resets labels. "1.42" gives 142, Radio
// is stored as rmode, and Resets goes into link->resetCount. The serial number that was set
// beforehand gets cleared. The log line joins the values read with colons.
TEST(ParseShowCommandTest, ReadsEveryLabel) {
  ServedConsole console(
      "rx7old",
      {{"name", "OLDONE"}, {"version", "1.42"}, {"radio", "2"}, {"wake", "15"}, {"resets", "31"}});
  CapturedLog log;
  auto link = OpenLink(console.port(), log.get());
  link->snapshot.typeCode = kConsoleTypeRx7;
  CopyText(link->snapshot.sn, "STALE");
  ASSERT_EQ(ParseShowCommand(*link, nullptr), 1);
  const SettingsSnapshot& s = link->snapshot;
  EXPECT_STREQ(s.name.data(), "OLDONE");
  EXPECT_STREQ(s.versionText.data(), "1.42");
  EXPECT_EQ(s.version, 142);
  EXPECT_EQ(s.rmode, 2);
  EXPECT_EQ(s.wake, 15);
  EXPECT_EQ(link->resetCount, 31u);
  EXPECT_STREQ(s.sn.data(), "");
  EXPECT_TRUE(log.Contains("ParseShowCommand found OLDONE:1.42:2:15:31"));

  std::array<char, kDeviceNameSize> name{};
  // When a name buffer is passed, the ID is also copied into it.
  EXPECT_EQ(ParseShowCommand(*link, &name), 1);
  EXPECT_STREQ(name.data(), "OLDONE");
}

TEST(ParseShowCommandTest, VersionBelowOneTenStopsBeforeTheRest) {
  // Radio, wake and resets would not read; the early stop must come first.
  ServedConsole console("rx7old",
                        {{"version", "1.05"}, {"radio", "x"}, {"wake", "x"}, {"resets", "9"}});
  auto link = OpenLink(console.port(), nullptr);
  link->snapshot.typeCode = kConsoleTypeRx7;
  EXPECT_EQ(ParseShowCommand(*link, nullptr), kLinkNotSupported);
  // The version is kept, while rmode and resetCount stay 0 because those labels were never parsed.
  EXPECT_EQ(link->snapshot.version, 105);
  EXPECT_EQ(link->resetCount, 0u);
  EXPECT_EQ(link->snapshot.rmode, 0);
}

TEST(ParseShowCommandTest, RefusesTheNewConsoleAndReportsUnreadableValues) {
  ServedConsole console("rx7old", {{"wake", "never"}});
  CapturedLog log;
  auto link = OpenLink(console.port(), log.get());
  link->snapshot.typeCode = kConsoleTypeRx7;
  link->snapshot.newFirmware = 1;
  // A link marked as new firmware is refused before "show" is sent.
  EXPECT_EQ(ParseShowCommand(*link, nullptr), kLinkInvalidArgument);
  EXPECT_EQ(console.CountHeard("show"), 0);

  link->snapshot.newFirmware = 0;
  // One unreadable label makes the whole answer bad. Wake becomes -1, and the version and name are
  // cleared as well, even though they could be read.
  EXPECT_EQ(ParseShowCommand(*link, nullptr), kLinkBadAnswer);
  EXPECT_TRUE(log.Contains("ParseShowCommand failed with errors"));
  EXPECT_EQ(link->snapshot.wake, -1);
  EXPECT_EQ(link->snapshot.version, -1);
  EXPECT_STREQ(link->snapshot.name.data(), "");
}

TEST(ParseShowCommandTest, UnreadableOrMissingVersionIsABadAnswerAndLogged) {
  // The first answer has an unreadable version and the second has no Version line; both must give
  // a bad answer with version -1.
  for (const char* answer : {"\rID: OLD1\rVersion: x.y\rRadio: 1\rWake: 60\rResets: 4\r>",
                             "\rID: OLD1\rRadio: 1\rWake: 60\rResets: 4\r>"}) {
    tavotest::Served<tavotest::ScriptModel> device(tavotest::AnswerEachLine(answer));
    CapturedLog log;
    auto link = OpenLink(device.port(), log.get());
    link->snapshot.typeCode = kConsoleTypeRx7;
    EXPECT_EQ(ParseShowCommand(*link, nullptr), kLinkBadAnswer) << answer;
    EXPECT_TRUE(log.Contains("ParseShowCommand failed with errors")) << answer;
    EXPECT_EQ(link->snapshot.version, -1) << answer;
  }
}

// The answer has no ID line, and a name was asked for, so the answer is bad.
TEST(ParseShowCommandTest, NameAskedForWithoutAnIdIsNoName) {
  tavotest::Served<tavotest::ScriptModel> device(
      tavotest::AnswerEachLine("\rVersion: 1.42\rRadio: 1\rWake: 60\rResets: 4\r>"));
  auto link = OpenLink(device.port(), nullptr);
  link->snapshot.typeCode = kConsoleTypeRx7;
  std::array<char, kDeviceNameSize> name{};
  CopyText(name, "STALE");
  EXPECT_EQ(ParseShowCommand(*link, &name), kLinkBadAnswer);
}

// SetBaudCommand turns the rate into the console's own code: 57600 becomes 3 and 460800 becomes 6.
// A rate with no code, such as 14400, is logged and sent as code 0, which is 9600, and the call
// still succeeds.
TEST(SetBaudCommandTest, SendsTheConsoleCodeOfTheRate) {
  struct Case {
    uint32_t rate;
    const char* sent;
    uint32_t listening;  // the console's rate afterwards
    bool unsupported;
  };
  const Case cases[] = {
      {57600, "set -baud 3", 57600, false},
      {460800, "set -baud 6", 460800, false},
      {14400, "set -baud 0", 9600, true},
  };
  for (const auto& c : cases) {
    ServedConsole console("rx70");
    CapturedLog log;
    auto link = OpenLink(console.port(), log.get());
    // SetBaudCommand checks the snapshot, and a link that was only opened has not filled it, so
    // the firmware flag is set here by hand.
    link->snapshot.newFirmware = 1;
    EXPECT_EQ(SetBaudCommand(*link, c.rate), 1) << c.rate;
    EXPECT_EQ(console.CountHeard(c.sent), 1) << c.rate;
    EXPECT_EQ(console.ListenBaud(), c.listening);
    EXPECT_EQ(log.Contains("SetBaudCommand: unsupported baud rate 14400, using 9600"),
              c.unsupported);
    EXPECT_EQ(link->baudRate, 9600u);  // the host is the caller's business
  }
}

// The link's snapshot is untouched, so SetBaudCommand gets no capability and returns before
// writing anything to the port.
TEST(SetBaudCommandTest, OldConsoleIsNotAsked) {
  ServedConsole console("rx7old");
  auto link = OpenLink(console.port(), nullptr);
  EXPECT_EQ(SetBaudCommand(*link, 57600), kLinkNoCapability);
  EXPECT_TRUE(console.Heard().empty());
}

TEST(SetBaudCommandTest, LostReplyWhenGoingBackTo9600IsSuccess) {
  ServedConsole console("rx70");
  auto link = DeviceLinkCreate(nullptr);
  // Baud code 6 brings both the host and the console up to 115200.
  ConnectRequest request = CableRequest(console.port(), 6);
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  ASSERT_EQ(console.ListenBaud(), 115200u);
  console.With([](sim::InstrumentConsole& c) {
    c.SetOption("lose-baud-reply", "1");
    return 0;
  });
  link->tries = 1;
  // When going back to 9600, a lost reply still counts as success, and the console is indeed at
  // 9600 afterwards.
  EXPECT_EQ(SetBaudCommand(*link, 9600), 1);
  EXPECT_EQ(console.ListenBaud(), 9600u);
  EXPECT_EQ(console.CountHeard("set -baud 0"), 1);

  // Raising the rate gets no such grace: a lost reply there is a failure.
  ASSERT_EQ(TSHostBaud(*link, 9600), 1);
  EXPECT_EQ(SetBaudCommand(*link, 57600), kLinkNoAnswer);
}

TEST(ConnectDeviceTest, CableLoginRaisesTheRateAndDisconnectBringsBothBack) {
  ServedConsole console("rx70");
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  // With the port kept open, disconnecting leaves the handle and the cable link type in place for
  // the next connect.
  link->options.keepPortOpen = 1;
  ConnectRequest request = CableRequest(console.port(), 6);
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_EQ(request.baudCode, 6);
  EXPECT_EQ(link->baudRate, 115200u);
  EXPECT_EQ(console.ListenBaud(), 115200u);
  EXPECT_EQ(link->request.linkType, kLinkCable);
  // Without a radio link, tries comes from the default serialTries of 3.
  EXPECT_EQ(link->tries, 3u);
  EXPECT_TRUE(
      log.Contains("DeviceLogin communicating with a device running RX70 2.05 at 115200 baud"));

  // The console answers at the new rate.
  EXPECT_EQ(VerCommand(*link, false), 1);

  // Disconnecting brings both ends back to 9600 and clears the snapshot.
  EXPECT_EQ(DisconnectDevice(*link, false), 1);
  EXPECT_EQ(link->baudRate, 9600u);
  EXPECT_EQ(console.ListenBaud(), 9600u);
  EXPECT_EQ(link->snapshot.version, 0);  // the snapshot goes with the connection
  EXPECT_GE(link->portHandle, 0);        // kept open at 9600
  EXPECT_TRUE(log.Contains("DisconnectDevice successful"));

  // The kept port is used again without reopening, and the next login works at 9600.
  ConnectRequest again = CableRequest(console.port());
  ASSERT_EQ(ConnectDevice(*link, &again), 1);
  EXPECT_EQ(again.baudCode, kBaudCode9600);
  EXPECT_EQ(link->snapshot.version, 205);
  link->options.keepPortOpen = 0;
  EXPECT_EQ(DisconnectDevice(*link, false), 1);
  EXPECT_LT(link->portHandle, 0);
  EXPECT_EQ(link->request.linkType, kLinkNone);
  // Once nothing is connected, a further disconnect returns 0.
  EXPECT_EQ(DisconnectDevice(*link, false), 0);
}

TEST(ConnectDeviceTest, RefusedRateLeavesBothAt9600AndLoginSucceeds) {
  // Every "set -baud" is answered with ERROR, while other commands get normal replies.
  ServedConsole console("rx70", {{"reply", "normal"}});
  console.With([](sim::InstrumentConsole& c) {
    c.SetHandler("set -baud", [](sim::InstrumentConsole&, const sim::ConsoleCommand&,
                                 sim::ConsoleReply& reply) { reply.body = "ERROR"; });
    return 0;
  });
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  link->options.serialTries = 1;  // every refused attempt waits out the whole answer time
  ConnectRequest request = CableRequest(console.port(), 5);
  // The refused rate change is logged, but the login still succeeds, with both ends at 9600 and
  // the request rewritten to the 9600 code.
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_EQ(request.baudCode, kBaudCode9600);
  EXPECT_EQ(link->baudRate, 9600u);
  EXPECT_EQ(console.ListenBaud(), 9600u);
  EXPECT_TRUE(log.Contains("DeviceLogin: device didn't change baud rate (error -34)"));
}

TEST(ConnectDeviceTest, LostReplyToARateChangeWithTheDeviceSilentFails) {
  // The console switches but its "OK" never arrives: the ends are apart, which the login must
  // not report as a connection at 9600.
  ServedConsole console("rx70", {{"lose-baud-reply", "1"}});
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  link->options.serialTries = 1;
  ConnectRequest request = CableRequest(console.port(), 5);
  // After the failed rate change, login probes at 9600, hears nothing, returns kLinkBaudLost,
  // closes the port and clears the link type.
  EXPECT_EQ(ConnectDevice(*link, &request), kLinkBaudLost);
  EXPECT_EQ(link->request.linkType, kLinkNone);
  EXPECT_LT(link->portHandle, 0);
  EXPECT_TRUE(
      log.Contains("DeviceLogin: device is silent at 9600 baud after a failed baud change"));
}

TEST(ConnectDeviceTest, RateWithoutAConsoleCodeLeavesBothAt9600) {
  ServedConsole console("rx70");
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  ConnectRequest request = CableRequest(console.port(), 1);  // 1200: the console has no code
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  EXPECT_EQ(request.baudCode, kBaudCode9600);
  EXPECT_EQ(link->baudRate, 9600u);
  EXPECT_EQ(console.ListenBaud(), 9600u);
  // Both ends are already at 9600, so no rate command is sent at all.
  EXPECT_EQ(console.CountHeard("set -baud 0"), 0);
}

TEST(ConnectDeviceTest, KeptPortClosedMeanwhileIsOpenedAgain) {
  ServedConsole console("rx70");
  auto link = DeviceLinkCreate(nullptr);
  link->options.keepPortOpen = 1;
  ConnectRequest request = CableRequest(console.port());
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  ASSERT_EQ(DisconnectDevice(*link, false), 1);
  ASSERT_EQ(link->request.linkType, kLinkCable);  // kept
  // The kept port is closed behind the link's back; ConnectDevice must notice and open it again.
  TSClose(*link);
  ConnectRequest again = CableRequest(console.port());
  EXPECT_EQ(ConnectDevice(*link, &again), 1);
  EXPECT_EQ(link->snapshot.version, 205);
}

TEST(ConnectDeviceTest, KeptPortIsNotReusedForAnotherPort) {
  ServedConsole first("rx70");
  ServedConsole second("waypost");
  auto link = DeviceLinkCreate(nullptr);
  link->options.keepPortOpen = 1;
  ConnectRequest request = CableRequest(first.port());
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  ASSERT_EQ(DisconnectDevice(*link, false), 1);
  ASSERT_GE(link->portHandle, 0);  // kept open on the first port
  // The kept handle belongs to the first port. Connecting to the second port must open that port
  // and identify the Waypost that answers there.
  ConnectRequest other = CableRequest(second.port());
  ASSERT_EQ(ConnectDevice(*link, &other), 1);
  EXPECT_STREQ(link->portName.data(), second.port());
  EXPECT_EQ(link->snapshot.typeCode, kConsoleTypeWaypost);
  EXPECT_EQ(second.CountHeard("get -ver"), 1);
  link->options.keepPortOpen = 0;
}

TEST(ConnectDeviceTest, RefusesBadRequestsBeforeOpeningThePort) {
  struct Case {
    uint8_t linkType;
    int expected;
  };
  // Each of these link types is refused before the port is opened, which is why portHandle stays
  // negative.
  const Case cases[] = {
      {0, kLinkInvalidArgument}, {20, kLinkNotSupported},  {40, kLinkNotSupported},
      {100, kLinkNotSupported},  {120, kLinkNotSupported}, {7, kLinkMissingArgument},
  };
  ServedConsole console("rx70");
  for (const auto& c : cases) {
    auto link = DeviceLinkCreate(nullptr);
    ConnectRequest request = CableRequest(console.port());
    request.linkType = c.linkType;
    EXPECT_EQ(ConnectDevice(*link, &request), c.expected) << int{c.linkType};
    EXPECT_LT(link->portHandle, 0);
  }
  auto link = DeviceLinkCreate(nullptr);
  // A null request is refused as a missing argument, and the console hears nothing from any of
  // these calls.
  EXPECT_EQ(ConnectDevice(*link, nullptr), kLinkMissingArgument);
  EXPECT_TRUE(console.Heard().empty());
}

TEST(ConnectDeviceTest, SilentOrMissingDeviceFailsAndClosesThePort) {
  sim::FaultPlan silent;
  silent.silent = true;
  // The silent fault makes the console hear without answering.
  ServedConsole console("rx70", {}, silent);
  CapturedLog log;
  auto link = DeviceLinkCreate(log.get());
  link->options.serialTries = 1;
  ConnectRequest request = CableRequest(console.port());
  // With one try and no answer, login reports that nothing is listening and closes the port.
  EXPECT_EQ(ConnectDevice(*link, &request), kLinkNothingListening);
  EXPECT_LT(link->portHandle, 0);
  EXPECT_EQ(link->request.linkType, kLinkNone);
  EXPECT_TRUE(log.Contains("DeviceLogin: nothing is listening over the serial port"));

  ConnectRequest missing = CableRequest("/tmp/tavotest-no-such-port");
  // A path that does not exist fails when the port is opened.
  EXPECT_EQ(ConnectDevice(*link, &missing), kPortNotFound);
}

TEST(LoginCommandTest, AnswersAndNameLength) {
  ServedConsole console("rx70");
  CapturedLog log;
  auto link = OpenLink(console.port(), log.get());
  // A name is sent as "login NAME"; an empty name sends a bare "login".
  EXPECT_EQ(LoginCommand(*link, "LOGGER07"), 1);
  EXPECT_EQ(LoginCommand(*link, ""), 1);
  EXPECT_EQ(console.CountHeard("login LOGGER07"), 1);
  EXPECT_EQ(console.CountHeard("login"), 1);
  // The 9-character name is refused by the length check before anything is sent, and the log gives
  // its length.
  EXPECT_EQ(LoginCommand(*link, "LOGGER007"), kNameTooLong);
  EXPECT_TRUE(log.Contains("LoginCommand: Device name LOGGER007 is wrong length (9 characters)"));

  // Just the prompt counts as a login.
  console.With([](sim::InstrumentConsole& c) {
    c.SetOption("reply", "empty");
    return 0;
  });
  EXPECT_EQ(LoginCommand(*link, "LOGGER07"), 1);
}

TEST(LoginCommandTest, PromptBeyondTheShortCopyStillCounts) {
  // Here the answer carries text before the prompt, and login must still find the prompt.
  tavotest::Served<tavotest::ScriptModel> device(
      tavotest::AnswerEachLine("\rWelcome, LOGGER07 here\r>"));
  auto link = OpenLink(device.port(), nullptr);
  EXPECT_EQ(LoginCommand(*link, "LOGGER07"), 1);
}

TEST(DeviceLinkTest, DestroyingAConnectedLinkDisconnects) {
  ServedConsole console("rx70");
  auto link = DeviceLinkCreate(nullptr);
  link->options.keepPortOpen = 1;  // cleared on the way out
  // Baud code 4 puts the console at 38400, so seeing it back at 9600 afterwards proves that
  // destroying the link disconnected it.
  ConnectRequest request = CableRequest(console.port(), 4);
  ASSERT_EQ(ConnectDevice(*link, &request), 1);
  ASSERT_EQ(console.ListenBaud(), 38400u);
  // DeviceLinkDestroy takes the owning pointer and resets it.
  DeviceLinkDestroy(link);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(console.ListenBaud(), 9600u);
  // The port is free again.
  auto next = DeviceLinkCreate(nullptr);
  // The port can be opened again, which shows that it was closed even though keepPortOpen had been
  // set.
  EXPECT_EQ(TSOpen(*next, console.port(), 9600), 1);
}

}  // namespace
