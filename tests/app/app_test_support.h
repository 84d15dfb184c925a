// Start-up in a temporary world: a data folder, a port tree with plain files as device nodes,
// and no real ports or published simulator links.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/scripted_ui.h"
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

}  // namespace apptest
