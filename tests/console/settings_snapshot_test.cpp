// The settings snapshot against simulated loggers: what a get asks first, what a set sends,
// lost answers, the codes that stop a run, and a backup written back to a fresh logger.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "console/settings.h"
#include "console_test_support.h"
#include "settings_test_support.h"

namespace {

using consoletest::OpenLink;
using consoletest::ServedConsole;
using settingstest::Connect;
using settingstest::HeardSince;
using tavotest::CapturedLog;

// A zero mask on a logged-in link sends nothing. The version already known from login is reported
// as kSetVersion, and the link's snapshot is copied out.
TEST(SettingsSnapshotTest, MaskZeroOnALoggedInLinkOnlyCopiesTheSnapshot) {
  ServedConsole console("rx70");
  auto link = Connect(console.port(), nullptr);
  const size_t before = console.Heard().size();
  SettingsSnapshot out;
  uint32_t mask = 0;
  EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), 1);
  // The mask is both input and output: on return it holds the bits actually obtained.
  EXPECT_EQ(mask, kSetVersion);
  EXPECT_TRUE(HeardSince(console, before).empty());
  EXPECT_EQ(out.typeCode, kConsoleTypeRx70);
  EXPECT_EQ(out.version, 205);
  // Matching the link's own capabilities shows that the output is a copy of the link's snapshot.
  EXPECT_EQ(out.capabilities, link->snapshot.capabilities);
  EXPECT_EQ(out.haveMask, kSetVersion);
}

// A set whose bits match no operation fails with kLinkNoCapability, clears the mask and sends
// nothing.
TEST(SettingsSnapshotTest, SetOfBitsWithoutOperationDoesNothing) {
  ServedConsole console("rx70");
  auto link = Connect(console.port(), nullptr);
  const size_t before = console.Heard().size();
  SettingsSnapshot s = link->snapshot;
  uint32_t mask = 0xF0000000u;
  EXPECT_EQ(DeviceSettings(*link, &s, &mask, kSetSetting), kLinkNoCapability);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(HeardSince(console, before).empty());
  mask = kSetSite;
  // A get with nowhere to put the result is refused before anything is sent.
  EXPECT_EQ(DeviceSettings(*link, nullptr, &mask, kGetSetting), kLinkMissingArgument);
  // An operation code that is neither get nor set is refused as an invalid argument.
  EXPECT_EQ(DeviceSettings(*link, &s, &mask, 2), kLinkInvalidArgument);
}

// On a link that never logged in, the version is unknown. It is asked first, then the requested
// setting, and both bits come back in the mask.
TEST(SettingsSnapshotTest, UnknownVersionIsAskedFirst) {
  ServedConsole console("rx70");
  auto link = OpenLink(console.port(), nullptr);  // port open, never logged in
  SettingsSnapshot out;
  uint32_t mask = kSetSite;
  EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), 1);
  EXPECT_EQ(mask, kSetVersion | kSetSite);
  EXPECT_EQ(console.Heard(), (std::vector<std::string>{"get -ver", "get -site"}));
  EXPECT_STREQ(out.site.data(), "North Field");
  EXPECT_EQ(out.haveMask, kSetVersion | kSetSite);
}

// These options override the simulated logger's answers for name, interval and radio mode.
TEST(SettingsSnapshotTest, OldConsoleIsReadThroughShow) {
  ServedConsole console("rx7old", {{"name", "OLD7"}, {"wake", "120"}, {"radio", "3"}});
  auto link = Connect(console.port(), nullptr);
  const size_t before = console.Heard().size();
  SettingsSnapshot out;
  uint32_t mask = kSetName | kSetSn | kSetWake | kSetRmode;
  // kSetSn is requested but dropped from the result mask, and kSetVersion is added because "show"
  // reports it too.
  EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), 1);
  // One "show" answers name, version, interval and radio mode; the old console has no serial
  // number.
  EXPECT_EQ(mask, kSetName | kSetVersion | kSetWake | kSetRmode);
  EXPECT_EQ(HeardSince(console, before), std::vector<std::string>{"show"});
  EXPECT_STREQ(out.name.data(), "OLD7");
  EXPECT_EQ(out.version, 123);
  EXPECT_EQ(out.wake, 120);
  EXPECT_EQ(out.rmode, 3);
  // The serial number stays empty.
  EXPECT_STREQ(out.sn.data(), "");
}

// Radio settings depend on the trait, so the trait is read before any radio command.
TEST(SettingsSnapshotTest, RadioBitsReadTheTraitFirst) {
  struct Case {
    const char* device;
    int expected;
    uint32_t done;
    std::vector<std::string> heard;
  };
  // On rx70 the trait is followed by the three radio commands. On qtl6 nothing follows the trait,
  // and kSetRadio is missing from the mask.
  const Case cases[] = {
      {"rx70",
       1,
       kSetVersion | kSetTrait | kSetRadio,
       {"get -trait", "get -rver", "get -rch", "get -rsch"}},
      // Known to have no radio: the radio is not asked, and the snapshot is partial.
      {"qtl6", kLinkPartial, kSetVersion | kSetTrait, {"get -trait"}},
  };
  for (const auto& c : cases) {
    ServedConsole console(c.device);
    auto link = Connect(console.port(), nullptr);
    const size_t before = console.Heard().size();
    SettingsSnapshot out;
    uint32_t mask = kSetRadio;
    EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), c.expected) << c.device;
    EXPECT_EQ(mask, c.done) << c.device;
    EXPECT_EQ(HeardSince(console, before), c.heard) << c.device;
    // The snapshot's haveMask records the same bits as the returned mask.
    EXPECT_EQ(out.haveMask, c.done) << c.device;
  }
}

// A set writes only what the saved snapshot's capabilities allow. Afterwards the link's snapshot
// still gives the connected instrument's capabilities, version and name.
TEST(SettingsSnapshotTest, SetSendsWhatTheCallersCapabilitiesAllow) {
  struct Case {
    uint32_t capabilities;
    int expected;
    uint32_t done;
    std::vector<std::string> heard;
  };
  // This is the capability word for the zk3 cases; the second case removes kCapSiteGroup from it.
  const uint32_t zk3 = 0x5E3FFF7;
  // Without kCapSiteGroup in the saved capabilities, the site is skipped and the result is
  // kLinkPartial, even though the connected logger is the same.
  const Case cases[] = {
      {zk3, 1, kSetSite | kSetWake, {"set -site Elsewhere", "set -w 30"}},
      {zk3 & ~kCapSiteGroup, kLinkPartial, kSetWake, {"set -w 30"}},
  };
  for (const auto& c : cases) {
    ServedConsole console("zk3");
    auto link = Connect(console.port(), nullptr);
    const SettingsSnapshot running = link->snapshot;
    SettingsSnapshot saved = running;
    saved.capabilities = c.capabilities;
    // Version, version text and name differ from the running logger but are not in the mask, so
    // none of them may be written or replace the link's values.
    saved.version = 118;
    CopyText(saved.versionText, "ZK3 1.18");
    CopyText(saved.name, "OTHER");
    CopyText(saved.site, "Elsewhere");
    saved.wake = 30;
    const size_t before = console.Heard().size();
    uint32_t mask = kSetSite | kSetWake;
    // The result is 1 when every requested bit was written and kLinkPartial when some were
    // skipped.
    EXPECT_EQ(DeviceSettings(*link, &saved, &mask, kSetSetting), c.expected);
    EXPECT_EQ(mask, c.done);
    EXPECT_EQ(HeardSince(console, before), c.heard);
    // What follows a set (clock, data erase) decides from the instrument that is there.
    EXPECT_EQ(link->snapshot.capabilities, running.capabilities);
    EXPECT_EQ(link->snapshot.version, running.version);
    EXPECT_STREQ(link->snapshot.versionText.data(), running.versionText.data());
    EXPECT_STREQ(link->snapshot.name.data(), running.name.data());  // the name was not written
    EXPECT_STREQ(link->snapshot.site.data(), "Elsewhere");
  }
}

// After a lost answer, a cable link logs in again and repeats the request, while a radio link
// gives up with kLinkNoAnswer.
TEST(SettingsSnapshotTest, LostAnswerLogsInAgainByCableOnly) {
  struct Case {
    uint8_t linkType;
    int expected;
    uint32_t done;
    std::vector<std::string> heard;
  };
  // By cable, the lost "get -site" is followed by a fresh login (heard as "get -ver") and a
  // repeated "get -site". By radio, only one attempt is heard, and the mask keeps just the version
  // known from login.
  const Case cases[] = {
      {kLinkCable, 1, kSetVersion | kSetSite, {"get -site", "get -ver", "get -site"}},
      {kLinkRadio, kLinkNoAnswer, kSetVersion, {"get -site"}},
  };
  for (const auto& c : cases) {
    ServedConsole console("rx70");
    CapturedLog log;
    // With one try per command, the lost answer is not simply resent, so the re-login path is the
    // only way to recover.
    auto link = Connect(console.port(), log.get(), 1);
    link->request.linkType = c.linkType;
    sim::FaultPlan lose;
    lose.drop = 1;  // the next answer never arrives
    // The fault plan applies to the answers the simulated server gives from now on.
    console.server().SetFaults(lose);
    const size_t before = console.Heard().size();
    SettingsSnapshot out;
    uint32_t mask = kSetSite;
    EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), c.expected);
    EXPECT_EQ(mask, c.done);
    EXPECT_EQ(HeardSince(console, before), c.heard);
    EXPECT_EQ(log.Contains("DeviceSettings re-connected to device"), c.linkType == kLinkCable);
    link->request.linkType = kLinkCable;
  }
}

// An echoed command, or an empty answer to the name request, ends the run at once. Only "get -i"
// is heard, and nothing else requested is fetched.
TEST(SettingsSnapshotTest, EchoAndEmptyNameStopTheRunAtOnce) {
  struct Case {
    sim::ModelOptions options;
    bool echo;
    int expected;
  };
  const Case cases[] = {
      {{}, true, kLinkEcho},
      {{{"setting-i", ""}}, false, kLinkEmptyName},
  };
  for (const auto& c : cases) {
    ServedConsole console("rx70", c.options);
    auto link = Connect(console.port(), nullptr);
    if (c.echo) {
      sim::FaultPlan echo;
      echo.echo = true;
      console.server().SetFaults(echo);
    }
    const size_t before = console.Heard().size();
    SettingsSnapshot out;
    uint32_t mask = kSetName | kSetSite | kSetWake;
    EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), c.expected);
    EXPECT_EQ(mask, kSetVersion);
    EXPECT_EQ(HeardSince(console, before), std::vector<std::string>{"get -i"});
    console.server().SetFaults({});
  }
}

// With progress reporting on, the hook is asked before each setting. Returning false cancels
// before any command is sent, yet a finished stage is still reported.
TEST(SettingsSnapshotTest, ProgressHookCanCancel) {
  ServedConsole console("rx70");
  CapturedLog log;
  auto link = Connect(console.port(), log.get());
  link->options.reportProgress = 1;
  std::vector<int> stages;
  // Only the stage argument is recorded.
  link->linkProgress = [&stages](uint32_t, uint32_t, int stage) {
    stages.push_back(stage);
    return false;
  };
  const size_t before = console.Heard().size();
  SettingsSnapshot out;
  uint32_t mask = kSetSite | kSetWake;
  EXPECT_EQ(DeviceSettings(*link, &out, &mask, kGetSetting), kLinkCancelled);
  EXPECT_TRUE(HeardSince(console, before).empty());
  EXPECT_EQ(stages, (std::vector<int>{kProgressRunning, kProgressFinished}));
  // The log line counts the settings done against those requested.
  EXPECT_TRUE(log.Contains("DeviceSettings canceled by user after getting 0 of 2 settings"));
}

// A cancelled set leaves in the mask only the settings already written, so the caller learns what
// reached the logger.
TEST(SettingsSnapshotTest, CancelledSetTellsWhatWasWritten) {
  ServedConsole console("rx70");
  auto link = Connect(console.port(), nullptr);
  link->options.reportProgress = 1;
  int calls = 0;
  link->linkProgress = [&calls](uint32_t, uint32_t, int stage) {
    // Stages other than running always continue. The first running call gives true (calls becomes
    // 1) and the second gives false (calls becomes 2), so the site is written and the interval is
    // not.
    return stage != kProgressRunning || ++calls < 2;  // stop before the second setting
  };
  SettingsSnapshot saved = link->snapshot;
  CopyText(saved.site, "Elsewhere");
  saved.wake = 30;
  uint32_t mask = kSetSite | kSetWake;
  EXPECT_EQ(DeviceSettings(*link, &saved, &mask, kSetSetting), kLinkCancelled);
  EXPECT_EQ(mask, kSetSite);
  EXPECT_EQ(console.CountHeard("set -w 30"), 0);
}

// Every field a snapshot can hold, as text, for comparing two snapshots.
std::vector<std::string> Render(const SettingsSnapshot& s) {
  // Each byte becomes a decimal followed by a space, so five-byte arrays compare by value.
  auto five = [](const std::array<uint8_t, 5>& v) {
    std::string out;
    for (uint8_t b : v) out += std::to_string(b) + " ";
    return out;
  };
  // Latitude and longitude are formatted to five decimals, so positions equal at that precision
  // render the same.
  std::array<char, 64> position{};
  std::snprintf(position.data(), position.size(), "%.5f %.5f", s.latitude, s.longitude);
  // Type, version and capability fields are left out, so two loggers of one model compare on their
  // settings and on which bits were read.
  return {
      "haveMask " + std::to_string(s.haveMask),
      "name " + std::string(s.name.data()),
      "sn " + std::string(s.sn.data()),
      "deviceId " + std::string(s.deviceId.data()),
      "trait " + std::to_string(s.trait),
      "build " + std::string(s.build.data()),
      "wake " + std::to_string(s.wake),
      "ports " + five(s.ports),
      "depth " + five(s.depth),
      "padc " + std::to_string(s.padc),
      "site " + std::string(s.site.data()),
      "position " + std::string(position.data()),
      "timeZone " + std::to_string(s.timeZone),
      "adc30 " + five(s.adc30Slope) + five(s.adc30Offset),
      "adc15 " + five(s.adc15Slope) + five(s.adc15Offset),
      "dataParam " + std::to_string(s.dataParam),
      "report " + std::to_string(s.report),
      "rmode " + std::to_string(s.rmode),
      "rch " + std::to_string(s.rch),
      "rsch " + std::to_string(s.rsch),
      "rver " + std::string(s.rver.data()),
      "apn " + std::string(s.apn.data()),
      "apnUser " + std::string(s.apnUser.data()),
      "apnPasswd " + std::string(s.apnPasswd.data()),
      "authKey " + std::string(s.authKey.data()),
      "host " + std::string(s.host.data()),
      "ipPort " + std::to_string(s.ipPort),
  };
}

// The trait is read first so that SupportedSettings, computed from the link's snapshot, sees it.
// Then every supported setting is read into the same snapshot.
SettingsSnapshot Backup(const char* port) {
  auto link = Connect(port, nullptr);
  SettingsSnapshot s;
  uint32_t mask = kSetTrait;
  EXPECT_EQ(DeviceSettings(*link, &s, &mask, kGetSetting), 1);
  mask = SupportedSettings(link->snapshot);
  EXPECT_EQ(DeviceSettings(*link, &s, &mask, kGetSetting), 1);
  return s;
}

// Each model is loaded with non-default values, backed up, written to a fresh logger of the same
// model and read back. The two renders must match line for line.
TEST(SettingsSnapshotTest, BackupWrittenToAFreshLoggerReadsBackTheSame) {
  // Values unlike the simulator's defaults, in the form each logger keeps them.
  const sim::ModelOptions changed = {
      {"setting-i", "BACKUP1"},
      {"setting-sn", "SN-77"},
      {"setting-w", "900"},
      {"setting-padc", "50"},
      {"setting-ports", "4 4 0 9 1"},
      {"setting-depth", "5 15 0 0 45"},
      {"setting-devid", "ID42"},
      {"setting-data", "3"},
      {"setting-r", "2"},
      {"setting-site", "Vineyard Row 12"},
      {"setting-lat", "-33.86880"},
      {"setting-long", "+151.20930"},
      {"setting-tz", "40"},
      {"setting-report", "2"},
      {"setting-build", "B9999"},
      {"setting-apn", "iot.example"},
      {"setting-user", "field"},
      {"setting-passwd", "pa ss"},
      {"setting-host", "collector.example.org"},
      {"setting-authkey", "FEDCBA9876543210FEDCBA9876543210"},
      {"setting-ipport", "5050"},
      {"setting-adc30", "90 10 91 11 92 12 93 13 94 14 8"},
      {"setting-adc15", "80 5 81 6 82 7 83 8 84 9 189"},
      {"setting-adc30-short", "90 10 100"},
      {"setting-adc15-short", "80 5 85"},
      {"setting-rch", "5"},
      {"setting-rsch", "BEEF"},
  };
  // Only rx70 gets a modem, on both loggers, through the "modem" option.
  for (const char* device : {"rx70", "zk3", "qtl6", "rx7b", "waypost", "rx7", "probex"}) {
    sim::ModelOptions options = changed;
    sim::ModelOptions fresh;
    if (std::string(device) == "rx70") options["modem"] = fresh["modem"] = "1";
    ServedConsole original(device, options);
    ServedConsole replacement(device, fresh);
    const SettingsSnapshot saved = Backup(original.port());
    // If the fresh logger already matched, the write-back would prove nothing.
    ASSERT_NE(Render(saved), Render(Backup(replacement.port()))) << device;

    auto link = Connect(replacement.port(), nullptr);
    SettingsSnapshot toWrite = saved;
    // WritableSettings picks the bits of the backup that can be written back, and every one of
    // them must come back as written.
    uint32_t mask = WritableSettings(saved);
    EXPECT_EQ(DeviceSettings(*link, &toWrite, &mask, kSetSetting), 1) << device;
    EXPECT_EQ(mask, WritableSettings(saved)) << device;
    // The link is closed before the read-back, because Backup opens its own link on the same port.
    link.reset();
    EXPECT_EQ(Render(Backup(replacement.port())), Render(saved)) << device;
  }
}

TEST(SettingsSnapshotTest, TextsHoldingAQuestionMarkAreWrittenAndReadBack) {
  // A "?" inside a value is no refusal: the backup must not lose such a text.
  ServedConsole original("rx70", {{"modem", "1"},
                                  {"setting-site", "Why?Field"},
                                  {"setting-passwd", "pa?ss"},
                                  {"setting-build", "B?9"}});
  const SettingsSnapshot saved = Backup(original.port());
  EXPECT_STREQ(saved.site.data(), "Why?Field");
  EXPECT_STREQ(saved.apnPasswd.data(), "pa?ss");
  EXPECT_STREQ(saved.build.data(), "B?9");
  // At least one of these bits must be set, showing that the texts were taken as values.
  EXPECT_NE(saved.haveMask & (kSetSite | kSetApnPasswd | kSetBuild), 0u);

  ServedConsole replacement("rx70", {{"modem", "1"}});
  auto link = Connect(replacement.port(), nullptr);
  SettingsSnapshot toWrite = saved;
  // Build is read above but is not written here.
  uint32_t mask = kSetSite | kSetApnPasswd;
  EXPECT_EQ(DeviceSettings(*link, &toWrite, &mask, kSetSetting), 1);
  EXPECT_EQ(mask, kSetSite | kSetApnPasswd);
  link.reset();
  const SettingsSnapshot back = Backup(replacement.port());
  EXPECT_STREQ(back.site.data(), "Why?Field");
  EXPECT_STREQ(back.apnPasswd.data(), "pa?ss");
}

}  // namespace
