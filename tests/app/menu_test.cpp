/*
 * Tests the menu actions of the updater: the firmware version window with its refusal and force
 * dialogs, choosing a sensor type by code or by typed text, opening a firmware file, and the
 * toggles and help text. Most tests build a Started value, which runs AppStart on a fresh World,
 * option store and scripted UI. The menu functions act on the AppState that AppStart fills in, and
 * a fresh one keeps each case's state separate.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "app/scripted_ui.h"
#include "app/version_window.h"
#include "app_test_support.h"
#include "support/test_support.h"

namespace {

using apptest::World;

// Members are built in declaration order, so world.config and the stores exist before AppStart
// runs. EXPECT_EQ is used because a fatal assertion cannot return out of a constructor.
struct Started {
  World world;
  MemoryOptionsStore options;
  ScriptedUI ui;
  AppState app;
  Started() { EXPECT_EQ(AppStart(app, world.config, options, ui), 1); }
};

// Kind 10 accepts 250 and refuses 249, and kind 15 refuses 1000. Versions print in hundredths, so
// 249 reads "2.49". With extended set, the refusal becomes a question: OK passes and CANCEL fails.
// Kind 3 at version 5 passes silently.
TEST(VersionWindowTest, BoundsAreInclusiveAndRefusalsNameTheLimit) {
  struct Case {
    int kind;
    uint32_t version;
    bool extended;
    bool answer;
    bool pass;
    // nullptr skips the dialog check, so only the result is compared.
    const char* text;  // empty: no dialog
  } cases[] = {
      {10, 250, false, false, true, ""},
      {10, 999, false, false, true, ""},
      {10, 249, false, false, false,
       "message Wrong Firmware Version: The 7QA Sensor Firmware Updater doesn't support this 7QA "
       "Sensor\nrunning version 2.49.\n\nThis updater only works with firmware version 2.50 (or "
       "newer)."},
      {15, 1000, false, false, false,
       "message Wrong Firmware Version: The 7QA Sensor Firmware Updater doesn't support this 7QA "
       "Sensor\nrunning version 10.00.\n\nThis updater only works with firmware version 9.99 (or "
       "older)."},
      {10, 249, true, true, true,
       "question Wrong Firmware Version: The 7QA Sensor Firmware Updater doesn't support this "
       "7QA Sensor\nrunning version 2.49.\n\nThis updater only works with firmware version 2.50 "
       "(or newer).\n\nClick OK to force the update anyway.\nClick CANCEL to quit the updater."},
      {10, 249, true, false, false, nullptr},
      {3, 5, false, false, true, ""},
  };
  for (const auto& c : cases) {
    // A fresh info and UI for each case, so dialogs from earlier rows are not counted.
    InstrumentInfo info;
    FillInstrumentInfo(c.kind, c.version, &info);
    ScriptedUI ui;
    // The scripted answer is consumed only when a question is shown.
    ui.Answer({c.answer});
    GateContext gate{"7QA Sensor Firmware Updater", "7QA Sensor", c.extended, &ui, nullptr};
    EXPECT_EQ(CheckFirmwareWindow(info, gate), c.pass) << c.kind << " " << c.version;
    if (c.text == nullptr) continue;
    if (std::string(c.text).empty()) {
      EXPECT_TRUE(ui.Dialogs().empty());
    } else {
      EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{c.text});
    }
  }
}

TEST(MenuTest, SensorTypeSelection) {
  struct Case {
    uint32_t code;
    const char* name;
    const char* path;
    int checked;
  } cases[] = {
      {'l', "HPX-6C Sensor", "/versionfinder/HPX6-Firmware.txt", 5},
      {kOpxFamily, nullptr, "/versionfinder/OPX-Firmware.txt", 11},
      {'}', "GQ-RB Sensor", "/versionfinder/7QA-Firmware.txt", -1},  // no item: path stays
  };
  for (const auto& c : cases) {
    Started s;
    // SelectSensorType returns the index of the item it checks, or -1 when the code has no item.
    // In that case the version finder path keeps its start-up value.
    EXPECT_EQ(SelectSensorType(s.app, c.code), c.checked);
    EXPECT_EQ(CheckedSensorItem(s.app), c.checked);
    EXPECT_EQ(s.app.sensorType, c.code);
    EXPECT_EQ(s.app.versionFinderPath, c.path);
    // No name is checked for the OPX family; userText1 is checked either way, since it is rebuilt
    // from whatever instrumentName holds.
    if (c.name != nullptr) {
      EXPECT_EQ(s.app.instrumentName, c.name);
    }
    EXPECT_EQ(s.app.userText1, "This utility updates " + s.app.instrumentName + " firmware to");
    EXPECT_EQ(s.app.caption, "7QA Sensor Firmware Updater");  // set once at start-up
  }
}

TEST(MenuTest, TypedSensorTypes) {
  struct Case {
    const char* text;
    bool known;
    uint32_t code;
  } cases[] = {
      {"z", true, 'z'},      {"7QA", true, 'z'},        {"7qa", true, 'z'},
      {"hpx-6c", true, 'l'}, {"OPX", true, kOpxFamily}, {"260", true, kOpxFamily},
      {"}", true, '}'},      {"WN-4", true, '_'},       {"", false, 0},
      {"7QX", false, 0},     {"Z", false, 0},           {"!", false, 0},
      {"7QA ", false, 0},    {"122", false, 0},         {"7QA Sensor", false, 0},
  };
  for (const auto& c : cases) {
    // Preset to 1 so a rejected text is shown to leave the output untouched.
    uint32_t code = 1;
    EXPECT_EQ(SensorTypeFromText(c.text, &code), c.known) << '"' << c.text << '"';
    EXPECT_EQ(code, c.known ? c.code : 1u) << '"' << c.text << '"';
  }
}

TEST(MenuTest, OpeningAFirmwareFileRenamesTheRunButNotTheWindow) {
  Started s;
  std::string file = s.world.path() + "/Rx70 2.10.txt";
  // mkfirmware writes a kind-3, version 2.10 image. Without the tool the test is skipped, not
  // failed.
  std::string cmd = tavotest::BuiltProgram("mkfirmware") + " --kind 3 --version 2.10 --out '" +
                    file + "' >/dev/null 2>&1";
  if (tavotest::RunCommand(cmd) != 0) GTEST_SKIP() << "mkfirmware not built";
  ASSERT_EQ(OpenFirmwareFile(s.app, file, s.ui), 1);
  EXPECT_EQ(s.app.instrumentName, "Rx70");
  EXPECT_EQ(s.app.caption, "7QA Sensor Firmware Updater");
  // 2.10 in hundredths.
  EXPECT_EQ(s.app.updaterVersion, 210u);
  EXPECT_EQ(s.app.lblConnect, "Connect Rx70 to computer comm port.");
  EXPECT_EQ(s.app.commLabel, "Connect to Rx70 with Comm Port");
  // The progress step is 35328 divided by the loaded image's length.
  EXPECT_NEAR(s.app.progressIncrement, 35328.0 / s.app.bsl->imageLength, 1e-12);
  RunParameters p = ParametersForStart(s.app, "/dev/ttyUSB0", false);
  EXPECT_EQ(p.settingsFilePath, s.world.config.dataFolder + "/Rx70.settings.txt");
  // With the third argument true, the port's base name "ttyUSB0" goes into the settings file name.
  EXPECT_EQ(ParametersForStart(s.app, "/dev/ttyUSB0", true).settingsFilePath,
            s.world.config.dataFolder + "/Rx70 ttyUSB0.settings.txt");
}

TEST(MenuTest, ABadFileIsReportedAndChangesNothing) {
  Started s;
  std::string file = s.world.path() + "/broken.txt";
  tavotest::WriteFile(file, "not a firmware file\n");
  // A rejected file leaves the name and the start-up version of 400 as they were. The dialog names
  // only the file's base name.
  EXPECT_EQ(OpenFirmwareFile(s.app, file, s.ui), kBslInvalidFile);
  EXPECT_EQ(s.ui.Dialogs(),
            std::vector<std::string>{"message File Error: The file \"broken.txt\" is not a valid "
                                     "firmware file.\nPlease choose a new firmware file to open."});
  EXPECT_EQ(s.app.instrumentName, "7QA Sensor");
  EXPECT_EQ(s.app.updaterVersion, 400u);
  // A missing file returns -2, and its message ends with that code.
  EXPECT_EQ(OpenFirmwareFile(s.app, s.world.path() + "/missing.txt", s.ui), -2);
  EXPECT_EQ(s.ui.Dialogs().back(),
            "message File Error: The 7QA Sensor Firmware Updater could not opening "
            "\"missing.txt\".\nPlease try again.\nError -2");
}

TEST(MenuTest, TogglesAndHelp) {
  Started s;
  // AppStart turns verbose logging on, so the first toggle turns it off and drops the log level to
  // LOG_ERROR. The other three options start off, so one toggle turns each on.
  EXPECT_FALSE(ToggleVerboseLog(s.app));
  EXPECT_EQ(s.app.log->level, LOG_ERROR);
  EXPECT_TRUE(ToggleVerboseLog(s.app));
  EXPECT_EQ(s.app.log->level, LOG_DETAIL);
  EXPECT_TRUE(ToggleDontEraseData(s.app));
  EXPECT_TRUE(ToggleReplaceSerialNumber(s.app));
  EXPECT_TRUE(ToggleFindAllPorts(s.app));
  std::string help = HelpText(s.app);
  // rfind from position 0 is a prefix test: the help text must begin with this sentence.
  EXPECT_EQ(help.rfind("The 7QA Sensor Firmware Updater replaces the firmware that operates "
                       "your 7QA Sensor.\n",
                       0),
            0u);
  EXPECT_EQ(help.find("WARNING: Updating the firmware"), std::string::npos);
  EXPECT_NE(help.find("Step 3. Click the \"Start\" button."), std::string::npos);
}

}  // namespace
