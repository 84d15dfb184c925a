// The digital sensor workflow end to end: simulated comm devices with a sensor behind them,
// through the scripted UI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/run.h"
#include "app/scripted_ui.h"
#include "app_test_support.h"
#include "sdi12/sdi12.h"
#include "serial/serial.h"
#include "session/session.h"
#include "sim/model.h"
#include "sim/models/digital_sensor.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using apptest::SensorUpdater;
using apptest::World;
namespace fs = std::filesystem;

using Device = tavotest::Served<sim::DeviceModel>;

// The sensor's own second calibration (not one of the built-in defaults).
constexpr const char* kCal2 = "1 1.50210 2.01410 2.53230 2.9700";

std::unique_ptr<sim::DeviceModel> Gcd(sim::ModelOptions extra = {}) {
  sim::ModelOptions options = {
      {"sensor", "7QA"},       {"sensor-version", "3.50"},      {"sensor-address", "3"},
      {"sensor-sn", "QA0042"}, {"sensor-cal", "1.25 0.5 -3.0"}, {"sensor-cal2", kCal2}};
  for (const auto& [k, v] : extra) options[k] = v;
  return sim::MakeModel(options.count("device") ? options["device"] : "gcd", options);
}

// What the sensor says about itself now, read through the comm device.
struct SensorView {
  int rc = 0;
  uint32_t version = 0;
  char address = 0;
  std::string sn, cal, cal2;
  uint8_t letter = 0;
};

SensorView Look(const char* port) {
  SensorView v;
  auto session = TPSessionCreate(nullptr);
  InstrumentInfo info;
  v.rc = TPConnect(*session, port, 2, 3, &info);
  if (v.rc < 0) return v;
  TSWrite(*session->link, "[", 1, nullptr);
  v.rc = SDISaveInfo(*session->sdi);
  TSWrite(*session->link, "`", 1, nullptr);
  const SDIChannel& c = *session->sdi;
  v.version = c.version;
  v.address = c.address;
  v.sn = c.sn.data();
  v.cal = c.calibration.data();
  v.cal2 = c.calibration2.data();
  v.letter = c.typeLetter;
  TPLogout(*session, false);
  return v;
}

void ExpectOriginalSettings(const SensorView& v) {
  EXPECT_EQ(v.rc, 1);
  EXPECT_EQ(v.version, 400u);
  EXPECT_EQ(v.address, '3');
  EXPECT_EQ(v.sn, "QA0042");
  EXPECT_NE(v.cal.find("1.25 0.5 -3.0"), std::string::npos) << v.cal;
  EXPECT_NE(v.cal2.find(kCal2), std::string::npos) << v.cal2;
  EXPECT_EQ(v.letter, 'z');
}

TEST(SensorUpdateTest, Updates7QAFrom350KeepingCalibrationAddressAndSerialNumber) {
  SensorUpdater u;
  Device gcd(Gcd());
  ScriptedUI ui;
  RunResult result = u.Run(gcd.port(), ui);
  ASSERT_EQ(result.code, 1) << ::testing::PrintToString(ui.Dialogs());
  EXPECT_TRUE(ui.Dialogs().empty());
  EXPECT_FALSE(result.settingsKept);
  EXPECT_EQ(ui.Positions().back(), 100);
  ExpectOriginalSettings(Look(gcd.port()));
}

// The checks before anything is written, and the failures after: message, result, settings file.
TEST(SensorUpdateTest, MessagesAndResults) {
  struct Case {
    const char* name;
    sim::ModelOptions device;
    std::vector<std::string> args;
    std::vector<bool> answers;
    int code;
    std::vector<std::string> titles;
    const char* text;  // part of the last dialog
    bool fileKept;
    uint32_t sensorType = 'z';  // the type chosen in the menu
  } cases[] = {
      {"probex 1.23 rev B",
       {{"device", "probex"}, {"version", "1.23"}, {"hver", "B"}},
       {},
       {},
       1,
       {},
       "",
       false},
      {"wrong device",
       {{"device", "rx70"}},
       {},
       {},
       -121,
       {"Wrong Device"},
       "expected to find an GEOSN Comm Device (GCD or Probex);\nhowever, it found a Rx70.",
       false},
      {"old probex",
       {{"device", "probex"}, {"version", "1.22"}, {"hver", "B"}},
       {},
       {},
       -120,
       {"Wrong Device Version"},
       "version 1.22 with hardware revision 'B' doesn't\nsupport",
       false},
      {"probex rev A",
       {{"device", "probex"}, {"version", "1.23"}, {"hver", "A"}},
       {},
       {},
       -120,
       {"Wrong Device Version"},
       "with hardware revision 'A' doesn't",
       false},
      {"low battery",
       {{"batt", "9"}},
       {},
       {},
       -130,
       {"Batteries Too Low"},
       "The battery power in the GCD is too low!",
       false},
      {"old sensor",
       {{"sensor-version", "2.49"}},
       {},
       {},
       -120,
       {"Wrong Firmware Version"},
       "running version 2.49.\n\nThis updater only works with firmware version 2.50 (or newer).",
       true},
      {"newer sensor in factory mode",
       {{"sensor-version", "4.01"}},
       {"-factory"},
       {false},
       -40,
       {"Newer Firmware"},
       "is newer than the version in this updater.",
       true},
      {"other sensor type",
       {{"sensor", "7QB"}},
       {},
       {false},
       -40,
       {"Wrong Sensor Type"},
       "The attached sensor is claiming to be a \"7QB Sensor\"\n\nThis firmware updater is for a "
       "\"7QA Sensor\".",
       true},
      {"no loader",
       {{"sensor-bsl", "none"}},
       {},
       {},
       -112,
       {"Firmware Loader Error"},
       "This digital sensor does not have a working firmware loader..\n\nPlease contact Tavrion "
       "for help.",
       true},
      {"corrupt",
       {{"sensor-post", "corrupt"}},
       {},
       {},
       -66,
       {"Firmware Error"},
       "The new firmware for your 7QA Sensor is corrupt!",
       true},
      {"self-test unanswered",
       {{"sensor-ignore", "post"}},
       {},
       {},
       -22,
       {"Firmware Error"},
       "was unable to verify the new firmware in your 7QA Sensor.\n\nPlease try again or contact "
       "Tavrion.\n\n[Error -22]",
       true},
      // A failed restore is reported, the type is still set and the run succeeds; the file
      // stays for another try.
      {"restore refused",
       {{"sensor-refuse", "X5"}},
       {},
       {},
       1,
       {"Settings Error", "Settings File Kept"},
       "7QA Sensor.settings.txt",
       true},
      // A bootloader left waiting by an earlier run, over a whole image: leaving the bridge
      // restarts the application and the update goes the usual way.
      {"loader left waiting", {{"sensor-running", "bootloader"}}, {}, {}, 1, {}, "", false},
      // A cut-off upload and no settings file to say what the device is: asked first.
      {"cut-off upload, no settings file",
       {{"sensor-running", "connected"}},
       {},
       {false},
       -40,
       {"Unknown Device"},
       "but cannot tell which device it belongs to.",
       false},
      {"OPX family, OPX-O sensor", {{"sensor", "OPX-O"}}, {}, {}, 1, {}, "", false, kOpxFamily},
      {"OPX family, 7QA sensor",
       {},
       {},
       {false},
       -40,
       {"Wrong Sensor Type"},
       "claiming to be a \"7QA Sensor\"",
       true,
       kOpxFamily},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SensorUpdater u(c.args);
    if (c.sensorType != 'z') SelectSensorType(u.app, c.sensorType);
    Device device(Gcd(c.device));
    ScriptedUI ui;
    for (bool a : c.answers) ui.Answer({a});
    RunResult result = u.Run(device.port(), ui);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(ui.Titles(), c.titles);
    if (!ui.Dialogs().empty()) {
      EXPECT_NE(ui.Dialogs().back().find(c.text), std::string::npos) << ui.Dialogs().back();
    }
    EXPECT_EQ(result.settingsKept, c.fileKept);
    if (c.code == 1) {
      EXPECT_EQ(ui.LastHint(), "You may disconnect your " + u.app.instrumentName + " now.");
      // The type is set whatever happened to the restore.
      const auto sensor = c.device.count("sensor") ? c.device.at("sensor") : "7QA";
      EXPECT_EQ(Look(device.port()).letter, sim::FindSensorType(sensor)->letter);
    } else {
      EXPECT_EQ(ui.LastHint(), "Connect " + u.app.instrumentName + " to computer comm port.");
    }
  }
}

// A sensor whose update was cut off stays in its bootloader; the next run finds it there, puts
// the image in and restores the settings the failed run kept, the second calibration included
// (the resume path never learns the type letter).
TEST(SensorUpdateTest, ARerunFinishesACutOffUpdateWithTheSettingsRestored) {
  SensorUpdater u;
  tavotest::TempDir state;
  Device gcd(Gcd({{"sensor-reset-after-writes", "20"}, {"sensor-state", state.File("s")}}));
  ScriptedUI first;
  RunResult cut = u.Run(gcd.port(), first);
  EXPECT_LT(cut.code, 0);
  ASSERT_TRUE(cut.settingsKept);
  ScriptedUI second;
  RunResult rerun = u.Run(gcd.port(), second);
  ASSERT_EQ(rerun.code, 1) << ::testing::PrintToString(second.Dialogs());
  EXPECT_TRUE(second.Dialogs().empty()) << ::testing::PrintToString(second.Dialogs());
  EXPECT_FALSE(rerun.settingsKept);
  ExpectOriginalSettings(Look(gcd.port()));
}

// Going on without this sensor's settings (factory mode, OK) must not write another sensor's
// calibration, address and serial number from an older file.
TEST(SensorUpdateTest, AnOlderSettingsFileIsNotWrittenIntoAnotherSensor) {
  SensorUpdater u({"-factory"});
  tavotest::WriteFile(u.SettingsFile(),
                      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
                      "type=\"GEOSN-QA\"\r\naddress=\"7\"\r\nsn=\"OTHER1\"\r\n");
  Device gcd(Gcd({{"sensor-ignore", "X#"}}));
  ScriptedUI ui;
  ui.Answer({true});
  RunResult result = u.Run(gcd.port(), ui);
  EXPECT_EQ(result.code, 1) << ::testing::PrintToString(ui.Dialogs());
  EXPECT_EQ(ui.Titles(), std::vector<std::string>{"Settings Retrieve Error"});
  SensorView v = Look(gcd.port());
  EXPECT_NE(v.sn, "OTHER1");
  EXPECT_NE(v.address, '7');
}

}  // namespace
