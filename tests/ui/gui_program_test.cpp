// The desktop program as a whole: start-up from the options and the command line, the Start run
// of a sensor update against a simulated GCD, the version check and the feedback post from the
// Help menu.
#include "ui/gui_program.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/web/web_server.h"
#include "support/sim_support.h"
#include "ui/options_store.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

// A temporary world for the program: its data folder, a port tree with plain files as device
// nodes, a folder of published simulator ports and the web services.
class Program : public testing::Test {
 protected:
  // Creates the three port roots and the web root. The automatic version check at start is off, so
  // only the tests that turn it on make that request. Both service addresses point at this test's
  // server.
  void SetUp() override {
    for (const char* sub : {"sys", "dev", "sim", "web"}) fs::create_directories(dir_.File(sub));
    config_.dataFolder = dir_.File("data");
    config_.portRoots = {dir_.File("sys"), dir_.File("dev"), dir_.File("sim")};
    config_.versionCheckAtStart = false;
    sim::WebServerOptions web;
    web.root = dir_.File("web");
    server_ = std::make_unique<sim::WebServer>(web);
    ASSERT_TRUE(server_->Start());
    ui::OptionsKey key(ui::kOptionsKey);
    key.WriteString("VersionServer", server_->url());
    key.WriteString("FeedbackServer", server_->url());
  }
  void TearDown() override {
    // Ending the program here, inside the test's lifetime, lets any request or file it holds close
    // while the server and folders still exist.
    program_.reset();  // before the server and the folders go
  }

  // A UART port "NAME" in the tree; returns its device path.
  std::string AddPort(const std::string& name) {
    // Each port gets a real folder under devices, a sys/NAME/device symlink pointing to it, and an
    // empty file dev/NAME. The dev path is what the program lists and saves.
    const std::string device = dir_.File("devices/" + name);
    fs::create_directories(device);
    fs::create_directories(dir_.File("sys/" + name));
    fs::create_directory_symlink(device, dir_.File("sys/" + name + "/device"));
    tavotest::WriteFile(dir_.File("dev/" + name), "");
    return dir_.File("dev/" + name);
  }
  // A served port listed as the simulator publishes it; returns the listed path.
  std::string Publish(const std::string& name, const std::string& target) {
    // The link in sim/ points at the served pseudo-terminal, the way tavosim publishes a port.
    fs::create_symlink(target, dir_.File("sim/" + name));
    return dir_.File("sim/" + name);
  }

  // Starts the program and waits until start-up has run.
  ui::GuiProgram& Start(std::vector<std::string> arguments = {}) {
    // The arguments go into the config before the program is built from it.
    config_.arguments = std::move(arguments);
    program_ = std::make_unique<ui::GuiProgram>(config_);
    // The chooser is set before Show, so any file dialog during start-up is answered from the
    // queue.
    program_->SetFileChooser(answerer_.Chooser());
    program_->Show();
    // startResult stays 0 until start-up has run. EXPECT rather than ASSERT still returns the
    // program on a timeout, and the test's later checks report what went wrong.
    EXPECT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return program_->startResult() != 0; }));
    return *program_;
  }

  template <class T>
  T* Child(const char* name) {
    auto* child = program_->main().findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Fires the menu action as a click on its menu item would.
  void Trigger(const char* action) { Child<QAction>(action)->trigger(); }

  uitest::IsolatedOptions options_;
  tavotest::TempDir dir_;
  std::unique_ptr<sim::WebServer> server_;
  ui::GuiConfig config_;
  uitest::ModalAnswerer answerer_;
  std::unique_ptr<ui::GuiProgram> program_;
};

TEST_F(Program, RemembersThePortByNameAndSavesTheChoiceAtClose) {
  struct Case {
    const char* remembered;
    int selected;
  };
  // When the remembered port is present (ttyUSB1), it is selected by name at index 1. When it is
  // absent (ttyUSB7), the first port at index 0 is selected. Either way, closing saves the
  // selected port's path.
  for (const Case& c : {Case{"ttyUSB1", 1}, Case{"ttyUSB7", 0}}) {
    SCOPED_TRACE(c.remembered);
    // Re-adding existing folders and files is harmless. A second create_directory_symlink on an
    // existing link would throw, which is why sys is emptied at the end of each round.
    const std::vector<std::string> ports = {AddPort("ttyUSB0"), AddPort("ttyUSB1")};
    // The option holds the full device path, not only the name.
    ui::OptionsKey(ui::kOptionsKey).WriteString("CommPort", dir_.File("dev/") + c.remembered);
    Start();
    EXPECT_EQ(Child<QComboBox>("cbCommPort")->currentIndex(), c.selected);
    EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
    program_->main().close();
    EXPECT_EQ(ui::OptionsKey(ui::kOptionsKey).ReadString("CommPort"), ports[c.selected]);
    // The program is ended before its port tree is changed under it and before the next round
    // builds a new one.
    program_.reset();
    fs::remove_all(dir_.File("sys"));
    fs::create_directories(dir_.File("sys"));
  }
}

TEST_F(Program, NoPortsLeaveStartDisabled) {
  // A remembered port with no ports in the tree at all must not enable Start.
  ui::OptionsKey(ui::kOptionsKey).WriteString("CommPort", "/dev/ttyUSB0");
  Start();
  auto* ports = Child<QComboBox>("cbCommPort");
  EXPECT_EQ(ports->currentText(), "No Comm Ports Found");
  EXPECT_FALSE(Child<QPushButton>("btnStart")->isEnabled());
  // Picking the placeholder line offers no port to start on.
  emit ports->activated(0);
  EXPECT_FALSE(Child<QPushButton>("btnStart")->isEnabled());
  Child<QPushButton>("btnStart")->click();
  // A disabled button ignores the click, so no run begins.
  EXPECT_FALSE(program_->busy());
  program_->main().close();
  // With no port to choose, closing saves an empty port.
  EXPECT_EQ(ui::OptionsKey(ui::kOptionsKey).ReadString("CommPort"), "");
}

TEST_F(Program, CommandLineModesShowTheirMenuItems) {
  struct Case {
    std::vector<std::string> arguments;
    bool openFile;
    bool factoryItems;
  };
  // "-rep" only enables opening a firmware file, and "-factory" also shows the factory items. The
  // capitalised and double-dash spellings enable neither.
  const std::vector<Case> cases = {
      {{"-rep"}, true, false},
      {{"-factory"}, true, true},
      {{"-Factory", "--rep"}, false, false},
  };
  // The sensor-type items are shown only in factory mode. WN41 stays hidden in every mode, and
  // N7QA1 is the checked type each time.
  const char* const kShownSensors[] = {"N7QA1",  "N7QB1", "GH1",  "KR41",  "K9DG1", "HPX61",
                                       "HPX6C1", "QCL1",  "FY81", "FY8F1", "HM51",  "OPX1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Start(c.arguments);
    EXPECT_EQ(Child<QAction>("OpenFirmwareFile1")->isEnabled(), c.openFile);
    EXPECT_EQ(Child<QAction>("DontEraseData1")->isVisible(), c.factoryItems);
    EXPECT_EQ(Child<QAction>("PromptforSerialNumber1")->isVisible(), c.factoryItems);
    EXPECT_EQ(Child<QAction>("Set1")->isVisible(), c.factoryItems);
    for (const char* sensor : kShownSensors) {
      EXPECT_EQ(Child<QAction>(sensor)->isVisible(), c.factoryItems) << sensor;
    }
    EXPECT_FALSE(Child<QAction>("WN41")->isVisible());
    EXPECT_TRUE(Child<QAction>("N7QA1")->isChecked());
    // Each case starts a fresh program from its own arguments.
    program_.reset();
  }
}

TEST_F(Program, StartUpdatesTheSensorWithTheWindowLockedAndCloseRefused) {
  // A GCD with a 7QA sensor at version 3.50 is served in process. Published under sim/, the
  // program lists it as "Simulated gcd (path)".
  tavotest::Served<sim::DeviceModel> gcd(
      sim::MakeModel("gcd", {{"sensor", "7QA"}, {"sensor-version", "3.50"}}));
  const std::string port = Publish("gcd", gcd.port());
  ui::GuiProgram& program = Start({"-factory"});
  // A start-up result of 1 is expected with the simulated port found.
  ASSERT_EQ(program.startResult(), 1);
  ASSERT_EQ(Child<QComboBox>("cbCommPort")->currentText().toStdString(),
            "Simulated gcd (" + port + ")");
  // runFinished is emitted once per run, carrying its result.
  QSignalSpy finished(&program, &ui::GuiProgram::runFinished);
  Child<QPushButton>("btnStart")->click();

  // Mid-upload every command that could change the run is taken away.
  auto* bar = Child<QProgressBar>("ProgressBar1");
  // Waits, for at most 300000 ms, until the bar passes 21 (the run is mid-upload) or the run has
  // already ended. The check after it shows the dialog titles if it ended early.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor(
      [&] { return bar->value() > 21 || finished.count() > 0; }, 300000));
  ASSERT_EQ(finished.count(), 0) << answerer_.Titles().join(" | ");
  for (const char* name :
       {"OpenFirmwareFile1", "UpdateFirmware1", "ForceFindAllCommPorts1", "DontEraseData1",
        "PromptforSerialNumber1", "N7QB1", "OPX1", "SendFeedbacktoTavrion1"}) {
    EXPECT_FALSE(Child<QAction>(name)->isEnabled()) << name;
  }
  for (const char* name : {"btnStart", "btnClose"}) {
    EXPECT_FALSE(Child<QPushButton>(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(Child<QComboBox>("cbCommPort")->isEnabled());

  // Closing now is refused with the guard and the run goes on.
  EXPECT_FALSE(program.main().close());
  ASSERT_FALSE(answerer_.boxes().empty());
  EXPECT_EQ(answerer_.boxes().back().title, "Don't Quit Now!");
  EXPECT_EQ(answerer_.boxes().back().text,
            "The 7QA Sensor Firmware Updater is updating your 7QA Sensor!\n"
            "This process should NOT be interrupted.\n\n"
            "Your 7QA Sensor may be unusable or have missing settings\n"
            "until you complete the firmware update process.\n\n"
            "Click OK to continue updating your7QA Sensor.\n");
  EXPECT_TRUE(program.main().isVisible());

  // The whole update may take up to 600000 ms in the simulator.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return finished.count() == 1; }, 600000));
  // A result of 1 marks a successful update.
  EXPECT_EQ(finished.at(0).at(0).toInt(), 1) << answerer_.Titles().join(" | ");
  const QString status = Child<QLabel>("lblStatus")->text();
  EXPECT_TRUE(status.startsWith("Status: Successfully updated firmware in ")) << status;
  EXPECT_TRUE(status.endsWith(" seconds.")) << status;
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(Child<QLabel>("lblConnect")->text(), "You may disconnect your 7QA Sensor now.");
  for (const char* name : {"OpenFirmwareFile1", "UpdateFirmware1", "N7QB1"}) {
    EXPECT_TRUE(Child<QAction>(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("btnClose")->isEnabled());
  EXPECT_TRUE(Child<QComboBox>("cbCommPort")->isEnabled());
  // Idle again, the window closes at once.
  EXPECT_TRUE(program.main().close());
}

TEST_F(Program, VersionCheckAsksForTheChosenSensorsDocument) {
  // The 7QA document offers 4.10, newer than the built-in 4.00. The HPX6 document offers 4.00,
  // equal to the built-in version, so only the first check reports a newer version.
  server_->SetDocument("/versionfinder/7QA-Firmware.txt", "4.10 http://tavrion.example/7qa\n");
  server_->SetDocument("/versionfinder/HPX6-Firmware.txt", "4.00 http://tavrion.example/hpx6\n");
  config_.versionCheckAtStart = true;
  // No is the queued answer to the "visit this page" question, so no browser is started.
  answerer_.QueueButton(QMessageBox::No);
  ui::GuiProgram& program = Start({"-factory"});
  // The spy is attached after Start returns. The automatic check ends only later, so its signal is
  // still counted.
  QSignalSpy done(&program.web(), &ui::TfrmWeb::versionCheckDone);
  // The automatic check after start-up: the built-in 4.00 against the service's 4.10.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return done.count() == 1; }));
  ASSERT_EQ(answerer_.boxes().size(), 1u);
  EXPECT_EQ(answerer_.boxes()[0].title, "New Version Available");
  EXPECT_EQ(answerer_.boxes()[0].text,
            "There is information about a newer version of 7QA Sensor Firmware Updater\n"
            "available at http://tavrion.example/7qa\n\n"
            "Would you like to visit this page with your web browser now?");

  // The menu's check follows the sensor type chosen since.
  Trigger("HPX6C1");
  Trigger("CheckforUpdates1");
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return done.count() == 2; }));
  ASSERT_EQ(answerer_.boxes().size(), 2u);
  EXPECT_EQ(answerer_.boxes()[1].title, "Version Finder");
  EXPECT_EQ(answerer_.boxes()[1].text,
            "You are using the latest version of HPX-6C Sensor Firmware Updater.");
}

TEST_F(Program, EndingDuringASlowVersionCheckStopsTheRequest) {
  // The server delays its replies by 600000 ms, far longer than the test waits, so the request is
  // still pending when the program ends.
  server_->SetFault(sim::WebFault::kSlow, 600000);
  config_.versionCheckAtStart = true;
  Start();
  // Waits until the request has reached the server exactly once before ending the program.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor(
      [&] { return server_->Requests("/versionfinder/7QA-Firmware.txt") == 1; }));
  program_->main().close();
  program_.reset();
  // The request was stopped by the program's end, not left to run into its time-out.
  const std::string log =
      tavotest::ReadFile(config_.dataFolder + "/7QA Sensor Firmware Updater.errors.txt");
  EXPECT_NE(log.find("/versionfinder/7QA-Firmware.txt: cancelled"), std::string::npos) << log;
  // A request cancelled because the program ended shows no message box.
  EXPECT_TRUE(answerer_.boxes().empty());
}

TEST_F(Program, FeedbackFromTheHelpMenuCarriesTheWindowsContextAndLog) {
  ui::GuiProgram& program = Start();
  Trigger("SendFeedbacktoTavrion1");
  ui::TfrmWeb& web = program.web();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return web.isVisible(); }));
  web.findChild<QLineEdit*>("edName")->setText("Ann Field");
  web.findChild<QLineEdit*>("edEmail")->setText("ann@field.example");
  QSignalSpy done(&web, &ui::TfrmWeb::feedbackDone);
  web.findChild<QPushButton*>("btnSend")->click();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return done.count() == 1; }));
  EXPECT_EQ(done.at(0).at(0).toInt(), 1);
  ASSERT_EQ(server_->Posts().size(), 1u);
  const sim::WebPost post = server_->Posts()[0];
  EXPECT_EQ(uitest::PostField(post, "Name"), "Ann Field");
  // The context comes from the main window, so the post names the program's title and built-in
  // version without the test setting it.
  EXPECT_EQ(uitest::PostField(post, "Software Version"),
            "7QA Sensor Firmware Updater version 7QA/7QB 4.00");
  const sim::WebPart* log = nullptr;
  // The error log travels as a file part of the post, found by its file name; if several parts
  // match, the last one is used.
  for (const sim::WebPart& part : post.parts) {
    if (part.filename == "7QA Sensor Firmware Updater.errors.txt") log = &part;
  }
  ASSERT_NE(log, nullptr);
  EXPECT_NE(log->content.find("CommPortEnum found"), std::string::npos) << log->content;
}

}  // namespace
