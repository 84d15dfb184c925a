/*
 * Checks AppStart and AppClose against a simulated World. It covers the modes set by command-line
 * arguments, the names and texts built from the configuration, and how a stored comm port is
 * matched against the ports present and written back on close. It also covers the placeholder
 * shown when no port exists, the private data folder and its fallback, and the launch error texts.
 * Each case builds its own World, MemoryOptionsStore and ScriptedUI before calling AppStart.
 * AppClose writes into a separate empty store, so only what closing writes is read back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/menu.h"
#include "app/options_store.h"
#include "app/scripted_ui.h"
#include "app_test_support.h"

namespace {

using apptest::World;

TEST(StartupTest, ModesFollowTheExactArguments) {
  // Arguments match exactly and case-sensitively, so "-Factory", "--rep" and "rep" turn nothing
  // on. "-factory" also sets rep mode and shows the factory items. "-rep" alone enables opening
  // firmware but keeps the factory items hidden.
  struct Case {
    std::vector<std::string> args;
    bool factory, rep, openFirmware, factoryItems;
  } cases[] = {
      {{}, false, false, false, false},
      {{"-rep"}, false, true, true, false},
      {{"-factory"}, true, true, true, true},
      {{"-rep", "-factory"}, true, true, true, true},
      {{"-Factory", "--rep", "rep"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    World world;
    world.config.arguments = c.args;
    MemoryOptionsStore options;
    ScriptedUI ui;
    AppState app;
    ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
    // The argument count labels which case failed.
    EXPECT_EQ(app.factoryMode, c.factory) << c.args.size();
    EXPECT_EQ(app.repMode, c.rep);
    EXPECT_EQ(app.openFirmwareEnabled, c.openFirmware);
    EXPECT_EQ(app.factoryItemsVisible, c.factoryItems);
    EXPECT_EQ(app.sensorItemsVisible, c.factoryItems);
  }
}

TEST(StartupTest, SensorConfigurationNamesAndErrorLog) {
  World world;
  MemoryOptionsStore options;
  // A stored false is written first to show that start-up does not honour it.
  options.WriteBool(kOptionVerboseLog, false);
  ScriptedUI ui;
  AppState app;
  ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
  EXPECT_EQ(app.instrumentName, "7QA Sensor");
  EXPECT_EQ(app.caption, "7QA Sensor Firmware Updater");
  EXPECT_EQ(app.appTitle, "7QA Sensor Updater");
  EXPECT_EQ(app.aboutCaption, "About 7QA Sensor Firmware Updater");
  EXPECT_EQ(app.versionFinderPath, "/versionfinder/7QA-Firmware.txt");
  EXPECT_EQ(app.userText1, "This utility updates 7QA Sensor firmware to");
  EXPECT_EQ(app.userText2, "7QA/7QB 4.00");
  EXPECT_EQ(app.commLabel, "Connect to GCD and Digital Sensor with Comm Port");
  EXPECT_EQ(app.lblConnect, "Connect GCD to computer comm port.");
  // The data folder, then the caption, then ".errors.txt".
  EXPECT_EQ(app.errorFilePath, world.config.dataFolder + "/7QA Sensor Firmware Updater.errors.txt");
  EXPECT_TRUE(app.verboseLog);  // a stored false does not turn it off
  EXPECT_EQ(app.log->level, LOG_DETAIL);
  EXPECT_NEAR(app.progressIncrement, 0.5569077730178833, 1e-7);  // the value in single precision
  EXPECT_EQ(app.updaterVersion, 400u);
  // Index 0 is the default 7QA item.
  EXPECT_EQ(CheckedSensorItem(app), 0);
}

TEST(StartupTest, InstrumentConfigurationTakesTheKindsNames) {
  World world;
  // A non-sensor build of kind 3 takes every caption and label from the kind's name, Rx70, and
  // hides the sensor items.
  world.config.digitalSensorBuild = false;
  world.config.instrumentKind = 3;
  MemoryOptionsStore options;
  ScriptedUI ui;
  AppState app;
  ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
  EXPECT_EQ(app.caption, "Rx70 Firmware Updater");
  EXPECT_EQ(app.commLabel, "Connect to Rx70 with Comm Port");
  EXPECT_EQ(app.lblConnect, "Connect Rx70 to computer comm port.");
  EXPECT_FALSE(app.sensorItemsVisible);
}

TEST(StartupTest, RememberedPortIsSelectedByNameOrReplacedByTheFirst) {
  // A stored port that is present is selected by name. A stored port that is gone, or no stored
  // port, gives way to the first port listed. Whatever was selected is what AppClose writes back.
  struct Case {
    std::vector<std::string> present;
    std::string stored;
    std::string selected;
  } cases[] = {
      {{"ttyS3", "ttyS7"}, "ttyS7", "ttyS7"},
      {{"ttyS3"}, "ttyS7", "ttyS3"},
      {{"ttyS3", "ttyS7"}, "", "ttyS3"},
  };
  for (const auto& c : cases) {
    World world;
    for (const auto& p : c.present) world.AddPort(p);
    MemoryOptionsStore options;
    // An empty stored name means no option is written at all, not an empty string.
    if (!c.stored.empty()) options.WriteString(kOptionCommPort, world.Dev(c.stored));
    ScriptedUI ui;
    AppState app;
    ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
    EXPECT_EQ(app.rememberedPort, world.Dev(c.selected)) << c.stored;
    EXPECT_TRUE(app.startEnabled);
    MemoryOptionsStore saved;
    AppClose(app, saved);
    std::string port;
    ASSERT_TRUE(saved.ReadString(kOptionCommPort, &port));
    EXPECT_EQ(port, world.Dev(c.selected));
  }
}

TEST(StartupTest, NoPortsDisablesStartAndClosingWritesAnEmptyPort) {
  World world;
  MemoryOptionsStore options;
  options.WriteString(kOptionCommPort, "/dev/ttyUSB9");
  options.WriteBool(kOptionFindAllComms, true);
  ScriptedUI ui;
  AppState app;
  ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
  // With no ports the list holds only the placeholder text, and the stored /dev/ttyUSB9 is not
  // kept.
  EXPECT_EQ(app.portListTexts, std::vector<std::string>{"No Comm Ports Found"});
  EXPECT_FALSE(app.startEnabled);
  EXPECT_TRUE(app.findAllPorts);
  // Picking the placeholder must not enable Start.
  PortListChange(app, 0);
  EXPECT_FALSE(app.startEnabled);
  MemoryOptionsStore saved;
  AppClose(app, saved);
  // Preset to "x" so the check shows that an empty string was really read back.
  std::string port = "x";
  bool findAll = false, verbose = false;
  ASSERT_TRUE(saved.ReadString(kOptionCommPort, &port));
  ASSERT_TRUE(saved.ReadBool(kOptionFindAllComms, &findAll));
  ASSERT_TRUE(saved.ReadBool(kOptionVerboseLog, &verbose));
  EXPECT_EQ(port, "");
  EXPECT_TRUE(findAll);
  // Verbose is saved as true because start-up turned it on.
  EXPECT_TRUE(verbose);
}

TEST(StartupTest, DropDownKeepsTheChosenPortByNameWhenTheListChanges) {
  World world;
  world.AddPort("ttyS4");
  world.AddPort("ttyS6");
  MemoryOptionsStore options;
  ScriptedUI ui;
  AppState app;
  ASSERT_EQ(AppStart(app, world.config, options, ui), 1);
  PortListChange(app, 1);
  ASSERT_EQ(app.rememberedPort, world.Dev("ttyS6"));
  // A port sorted in front appears: the selection follows ttyS6, not position 1.
  world.AddPort("ttyS1");
  PortListDropDown(app);
  ASSERT_EQ(app.ports.size(), 3u);
  EXPECT_STREQ(app.ports[app.selectedIndex].portName.data(), world.Dev("ttyS6").c_str());
  EXPECT_EQ(app.rememberedPort, world.Dev("ttyS6"));
  // All ports gone: the placeholder, and Start is not enabled by a drop-down.
  for (auto p : {"ttyS1", "ttyS4", "ttyS6"}) world.RemovePort(p);
  PortListDropDown(app);
  EXPECT_EQ(app.portListTexts, std::vector<std::string>{"No Comm Ports Found"});
  // Re-selecting whatever index the placeholder list gives must still leave Start disabled.
  PortListChange(app, app.selectedIndex);
  EXPECT_FALSE(app.startEnabled);
}

TEST(StartupTest, DataFolderIsPrivateAndAnUnusableOneFallsBackWithANote) {
  tavotest::TempDir dir;
  std::string note;
  // The folder is the base plus "/Tavrion/TavoBSL", created with owner-only permissions (0700).
  // The note stays empty when nothing went wrong.
  std::string folder = MakeDataFolder(dir.File("xdg"), "", &note);
  EXPECT_EQ(folder, dir.File("xdg/Tavrion/TavoBSL"));
  EXPECT_TRUE(note.empty());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the folder should be: a fallback of the user's own, and a note naming both.
  tavotest::WriteFile(dir.File("blocked"), "");
  // When the base path is a file, the fallback still ends up under a TavoBSL folder, and the note
  // names both the blocked path and the fallback.
  std::string fallback = MakeDataFolder(dir.File("blocked"), "", &note);
  ASSERT_FALSE(fallback.empty());
  EXPECT_NE(fallback.find("TavoBSL"), std::string::npos);
  EXPECT_NE(note.find(dir.File("blocked")), std::string::npos);
  EXPECT_NE(note.find(fallback), std::string::npos);
  // The fallback must not lie under the current working directory.
  EXPECT_EQ(fallback.find(std::filesystem::current_path().string() + "/"), std::string::npos);
}

TEST(StartupTest, LaunchErrorTexts) {
  const std::string c = "7QA Sensor Firmware Updater";
  // -60 and -101 each have their own text, and any other code gets the generic text with the code
  // in brackets. All of them end with the restart advice.
  EXPECT_EQ(ConstructorErrorText(c, -60),
            "The 7QA Sensor Firmware Updater ran out of memory while allocating internal "
            "buffers.\n\nPlease restart this application and try again.");
  EXPECT_EQ(ConstructorErrorText(c, -101),
            "The internal firware file for this 7QA Sensor Firmware Updater is corrupt.\n\n"
            "Please restart this application and try again.");
  EXPECT_EQ(ConstructorErrorText(c, -7),
            "The 7QA Sensor Firmware Updater got an unexpected error starting up.\n[Error: -7]"
            "\n\nPlease restart this application and try again.");
}

}  // namespace
