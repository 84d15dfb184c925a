// The instrument workflow end to end against simulated instruments, through the scripted UI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/run.h"
#include "app/scripted_ui.h"
#include "app_test_support.h"
#include "serial/serial.h"
#include "session/session.h"
#include "sim/model.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using apptest::InstrumentUpdater;
using apptest::World;
namespace fs = std::filesystem;

std::unique_ptr<sim::DeviceModel> Device(const std::string& name, sim::ModelOptions options) {
  return sim::MakeModel(name, options);
}

TEST(InstrumentUpdateTest, UpdatesAnRx70AndRestoresItsSettings) {
  InstrumentUpdater u;
  ASSERT_TRUE(u.ready);
  tavotest::Served<sim::DeviceModel> rx70(
      Device("rx70", {{"version", "2.05"}, {"name", "FIELD7"}, {"setting-site", "North Ridge"}}));
  ScriptedUI ui;
  RunResult result = StartRun(u.Params(rx70.port()), *u.app.bsl, ui);
  ASSERT_EQ(result.code, 1) << ::testing::PrintToString(ui.Dialogs());
  EXPECT_TRUE(ui.Dialogs().empty());
  EXPECT_FALSE(result.settingsKept);
  EXPECT_FALSE(fs::exists(u.SettingsFile()));
  EXPECT_EQ(ui.Positions().back(), 100);
  EXPECT_EQ(ui.Statuses().back(),
            "Successfully updated firmware in " + std::to_string(result.seconds) + " seconds.");
  EXPECT_EQ(ui.LastHint(), "You may disconnect your Rx70 now.");
  EXPECT_FALSE(ui.Busy());

  // The instrument now runs 2.10 and kept its name and site.
  auto session = TPSessionCreate(nullptr);
  InstrumentInfo info;
  ASSERT_EQ(TPConnect(*session, rx70.port(), 2, 3, &info), 1);
  EXPECT_EQ(info.version, 210u);
  char site[130] = {};
  EXPECT_EQ(GetValueString(*session, "get -site", 2000, site, 128), 1);
  EXPECT_STREQ(site, "North Ridge");
  TPLogout(*session, false);
}

// Refusals before anything is written: the message, the result, and no settings file.
TEST(InstrumentUpdateTest, RefusalsLeaveTheInstrumentAlone) {
  struct Case {
    const char* device;
    sim::ModelOptions options;
    std::vector<bool> answers;
    int code;
    const char* title;
    const char* text;  // start of the last dialog
  } cases[] = {
      {"waypost",
       {},
       {},
       -121,
       "Wrong Device",
       "The Rx70 Firmware Updater expected to find a Rx70;\nhowever, it found a Waypost.\n\n"
       "This updater can not update a Waypost."},
      {"rx70",
       {{"version", "2.20"}},
       {false},
       -40,
       "Newer Firmware",
       "The firmware in your Rx70\nis newer than the version in this updater.\n\nAre you sure "
       "you want to load older firmware."},
      {"rx70",
       {{"batt", "9"}},
       {},
       -130,
       "Batteries Too Low",
       "The battery power is too low!\n\nPlease replace the batteries before running this "
       "updater."},
  };
  for (const auto& c : cases) {
    InstrumentUpdater u;
    ASSERT_TRUE(u.ready);
    tavotest::Served<sim::DeviceModel> device(Device(c.device, c.options));
    ScriptedUI ui;
    for (bool a : c.answers) ui.Answer({a});
    RunResult result = StartRun(u.Params(device.port()), *u.app.bsl, ui);
    EXPECT_EQ(result.code, c.code) << c.device;
    ASSERT_FALSE(ui.Titles().empty());
    EXPECT_EQ(ui.Titles().back(), c.title);
    EXPECT_NE(ui.Dialogs().back().find(c.text), std::string::npos) << ui.Dialogs().back();
    EXPECT_FALSE(fs::exists(u.SettingsFile()));
    EXPECT_EQ(ui.LastHint(), "Connect Rx70 to computer comm port.");
    EXPECT_EQ(ui.Positions().back(), 0);
  }
}

TEST(InstrumentUpdateTest, ConnectionMessagesNameThePort) {
  InstrumentUpdater u;
  ASSERT_TRUE(u.ready);
  tavotest::Served<> silent(tavotest::ScriptModel::Script{});
  SerialPort holder;
  tavotest::Served<> held(tavotest::ScriptModel::Script{});
  ASSERT_EQ(TSOpen(holder, held.port(), 9600), 1);
  struct Case {
    std::string port;
    std::string text;
  } cases[] = {
      {"/dev/tavo-none",
       "Comm Port \"/dev/tavo-none\" isn't available.\nPlease choose a new "
       "Comm Port to use."},
      {held.port(), "Comm Port \"" + std::string(held.port()) +
                        "\" is already in use by another application.\n"},
      {silent.port(),
       "The Rx70 Firmware Updater is unable to connect to your Rx70\n on Comm "
       "Port \"" +
           std::string(silent.port()) + "\".\n\nPlease check"},
  };
  for (const auto& c : cases) {
    ScriptedUI ui;
    RunResult result = StartRun(u.Params(c.port), *u.app.bsl, ui);
    EXPECT_EQ(result.code, -20);
    ASSERT_EQ(ui.Titles(), std::vector<std::string>{"Connection Error"}) << c.port;
    EXPECT_NE(ui.Dialogs()[0].find(c.text), std::string::npos) << ui.Dialogs()[0];
  }
}

// A device found in its bootloader (a failed run left it there) is written only when the
// settings file of that run names the image's kind, or when the user says so.
TEST(InstrumentUpdateTest, ResumeChecksWhatItWritesInto) {
  struct Case {
    const char* settingsType;  // null: no settings file
    std::vector<bool> answers;
    int code;
    const char* firstTitle;
  } cases[] = {
      {nullptr, {false}, -40, "Unknown Device"},
      {"TS", {}, -121, "Wrong Device"},
  };
  for (const auto& c : cases) {
    InstrumentUpdater u;
    ASSERT_TRUE(u.ready);
    tavotest::Served<sim::DeviceModel> device(
        Device("tavobsl", {{"kind", "3"}, {"running", "bootloader"}}));
    if (c.settingsType != nullptr) {
      tavotest::WriteFile(u.SettingsFile(),
                          "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype=\"" +
                              std::string(c.settingsType) + "\"\r\n");
    }
    ScriptedUI ui;
    for (bool a : c.answers) ui.Answer({a});
    RunResult result = StartRun(u.Params(device.port()), *u.app.bsl, ui);
    EXPECT_EQ(result.code, c.code);
    ASSERT_FALSE(ui.Titles().empty());
    EXPECT_EQ(ui.Titles()[0], c.firstTitle);
    EXPECT_EQ(result.settingsKept, c.settingsType != nullptr);
  }
}

TEST(InstrumentUpdateTest, ACorruptSelfTestKeepsTheSettingsFile) {
  InstrumentUpdater u;
  ASSERT_TRUE(u.ready);
  tavotest::Served<sim::DeviceModel> rx70(
      Device("rx70", {{"version", "2.05"}, {"post", "corrupt"}}));
  ScriptedUI ui;
  RunResult result = StartRun(u.Params(rx70.port()), *u.app.bsl, ui);
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(ui.Titles(), std::vector<std::string>{"Firmware Error"});
  EXPECT_EQ(ui.Dialogs()[0],
            "message Firmware Error: The new firmware for your Rx70 is corrupt!"
            "\n\nPlease try again or contact Tavrion.");
  EXPECT_TRUE(result.settingsKept);
  EXPECT_TRUE(fs::exists(u.SettingsFile()));
}

TEST(InstrumentUpdateTest, CloseGuardWhileBusy) {
  ScriptedUI ui;
  EXPECT_FALSE(ConfirmQuit(true, "Rx70 Firmware Updater", "Rx70", ui));
  EXPECT_EQ(ui.Dialogs(),
            std::vector<std::string>{
                "message Don't Quit Now!: The Rx70 Firmware Updater is updating your Rx70!\nThis "
                "process should NOT be interrupted.\n\nYour Rx70 may be unusable or have missing "
                "settings\nuntil you complete the firmware update process.\n\nClick OK to "
                "continue updating yourRx70.\n"});
  EXPECT_TRUE(ConfirmQuit(false, "Rx70 Firmware Updater", "Rx70", ui));
}

}  // namespace
