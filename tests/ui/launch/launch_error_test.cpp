// Start-up with a damaged built-in image: the launch error box, then the program ends without
// touching a device or the options.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "support/test_support.h"
#include "ui/gui_program.h"
#include "ui/options_store.h"
#include "ui_test_support.h"

namespace {

TEST(LaunchError, DamagedBuiltInImageIsReportedAndEndsTheProgram) {
  uitest::IsolatedOptions options;
  tavotest::TempDir dir;
  for (const char* sub : {"sys", "dev", "sim"}) std::filesystem::create_directories(dir.File(sub));
  ui::GuiConfig config;
  config.dataFolder = dir.File("data");
  config.portRoots = {dir.File("sys"), dir.File("dev"), dir.File("sim")};
  config.versionCheckAtStart = false;
  uitest::ModalAnswerer answerer;
  ui::GuiProgram program(config);
  program.Show();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return program.startResult() != 0; }));
  EXPECT_EQ(program.startResult(), -101);
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].title, "Application Launch Error");
  EXPECT_EQ(answerer.boxes()[0].text,
            "The internal firware file for this 7QA Sensor Firmware Updater is corrupt.\n\n"
            "Please restart this application and try again.");
  // With no window left the message loop ends, and with it the program.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
  }
  EXPECT_TRUE(tavotest::ReadFile(dir.File("data/7QA Sensor Firmware Updater.errors.txt"))
                  .find("HostBSL class got an constructor error (-101)") != std::string::npos);
}

}  // namespace
