// Start-up in a temporary world: a data folder, a port tree with plain files as device nodes,
// and no real ports or published simulator links.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/menu.h"
#include "app/run.h"
#include "app/scripted_ui.h"
#include "session/instrument_types.h"
#include "support/test_support.h"

namespace apptest {

class World {
 public:
  World() {
    std::filesystem::create_directories(dir_.File("sys"));
    std::filesystem::create_directories(dir_.File("dev"));
    std::filesystem::create_directories(dir_.File("sim"));
    config.dataFolder = dir_.File("data");
    config.portRoots.sysClassTty = dir_.File("sys");
    config.portRoots.dev = dir_.File("dev");
    config.portRoots.simLinks = dir_.File("sim");
  }
  // A UART port "/dev/NAME" in the tree.
  void AddPort(const std::string& name) {
    std::string device = dir_.File("devices/" + name);
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(dir_.File("sys/" + name));
    std::filesystem::create_directory_symlink(device, dir_.File("sys/" + name + "/device"));
    tavotest::WriteFile(dir_.File("dev/" + name), "");
  }
  void RemovePort(const std::string& name) {
    std::filesystem::remove_all(dir_.File("sys/" + name));
    std::filesystem::remove(dir_.File("dev/" + name));
  }
  // A served simulator port, listed as the simulator publishes it.
  void Publish(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, dir_.File("sim/" + name));
  }
  std::string Dev(const std::string& name) const { return dir_.File("dev/" + name); }
  std::string Sim(const std::string& name) const { return dir_.File("sim/" + name); }
  const std::string& path() const { return dir_.path(); }

  StartupConfig config;

 private:
  tavotest::TempDir dir_;
};

// An instrument updater for `kind` (the Rx70 unless told) with a 2.10 image of that kind loaded
// from a firmware file, as representative mode would.
struct InstrumentUpdater {
  World world;
  MemoryOptionsStore options;
  ScriptedUI startUi;
  AppState app;
  std::string name;
  bool ready = false;

  explicit InstrumentUpdater(std::vector<std::string> args = {}, int kind = kTypeRx70)
      : name(InstrumentTypeName(kind)) {
    world.config.digitalSensorBuild = false;
    world.config.instrumentKind = kind;
    world.config.arguments = std::move(args);
    EXPECT_EQ(AppStart(app, world.config, options, startUi), 1);
    std::string file = world.path() + "/" + name + " 2.10.txt";
    std::string cmd = tavotest::BuiltProgram("mkfirmware") + " --kind " + std::to_string(kind) +
                      " --version 2.10 --out '" + file + "' >/dev/null 2>&1";
    ready = tavotest::RunCommand(cmd) == 0 && OpenFirmwareFile(app, file, startUi) == 1;
  }
  RunParameters Params(const std::string& port) {
    RunParameters p = ParametersForStart(app, port, false);
    p.reconnectPauseMs = 200;
    return p;
  }
  std::string SettingsFile() const {
    return world.config.dataFolder + "/" + name + ".settings.txt";
  }
};

// The shipped sensor updater (7QA Sensor, built-in image).
struct SensorUpdater {
  World world;
  MemoryOptionsStore options;
  ScriptedUI startUi;
  AppState app;

  explicit SensorUpdater(std::vector<std::string> args = {}) {
    world.config.arguments = std::move(args);
    EXPECT_EQ(AppStart(app, world.config, options, startUi), 1);
  }
  RunResult Run(const std::string& port, ScriptedUI& ui) {
    return StartRun(ParametersForStart(app, port, false), *app.bsl, ui);
  }
  std::string SettingsFile() const { return world.config.dataFolder + "/7QA Sensor.settings.txt"; }
};

}  // namespace apptest
