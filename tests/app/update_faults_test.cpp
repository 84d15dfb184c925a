// Faults at every step of an update. Each row breaks one step of a workflow (the instrument's,
// or the digital sensor's through a comm device) with a simulated fault: the run ends with that
// step's code and message, the settings file the run wrote is still there, and once the fault is
// gone a second run on the device exactly as the fault left it (in its bootloader, with INFO
// erased, or running the new firmware without its settings) finishes the update with the device's
// original settings back in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/scripted_ui.h"
#include "app_test_support.h"
#include "session/session.h"
#include "sim/models/comm_device.h"
#include "sim/models/instrument_console.h"
#include "support/sim_support.h"

namespace {

using apptest::InstrumentUpdater;
using apptest::SensorUpdater;
namespace fs = std::filesystem;

struct FaultRow {
  const char* step;
  sim::ModelOptions fault;  // device options that make the step fail (healed for the rerun)
  bool deadLine;            // the whole line is silent instead
  int code;                 // 0: the run succeeds but reports the step's failure
  const char* title;        // the failure's message
  const char* text;         // the start of its text
};

// The values a healthy device has for every option a row breaks.
const sim::ModelOptions kHealthy = {
    {"batt", "90"},        {"boot-answer", "ok"}, {"bsl-fault", ""}, {"post", "good"},
    {"restart-hang", "0"}, {"fault-i", ""},       {"fault-w", ""},
};

// The Rx7b: a logger with settings, a battery check, a clock and a one-second start-up.
const sim::ModelOptions kOriginal = {
    {"version", "2.05"},
    {"name", "FIELD7"},
    {"sn", "SN4711"},
    {"setting-w", "15"},
    {"setting-ports", "4 5 6 0 0"},
};

void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.step;
}

std::string PrintRow(const ::testing::TestParamInfo<FaultRow>& info) {
  std::string name = info.param.step;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The first run's ending: the row's code and message, and the settings file kept whenever the
// run got as far as writing it.
void CheckFailedRun(const FaultRow& row, const RunResult& failed, const ScriptedUI& ui,
                    const std::string& name, const std::string& settingsFile) {
  const std::vector<std::string> dialogs = ui.Dialogs();
  if (row.code == 0) {
    EXPECT_EQ(failed.code, 1) << ::testing::PrintToString(dialogs);
  } else {
    EXPECT_EQ(failed.code, row.code) << ::testing::PrintToString(dialogs);
    EXPECT_EQ(ui.LastHint(), "Connect " + name + " to computer comm port.");
  }
  const std::string expected = "message " + std::string(row.title) + ": " + row.text;
  bool told = false;
  for (const auto& d : dialogs) told = told || d.rfind(expected, 0) == 0;
  EXPECT_TRUE(told) << ::testing::PrintToString(dialogs);
  const std::string step = row.step;
  const bool saved = step != "connect" && step != "battery" && step != "save";
  EXPECT_EQ(failed.settingsKept, saved);
  EXPECT_EQ(fs::exists(settingsFile), saved);
}

class InstrumentFaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(InstrumentFaultTest, FailsCleanlyAndASecondRunRecovers) {
  const FaultRow& row = GetParam();
  InstrumentUpdater u({}, kTypeRx7b);
  ASSERT_TRUE(u.ready);
  tavotest::Served<sim::InstrumentConsole> device(sim::MakeInstrumentConsole("rx7b", kOriginal));
  device.With([&](sim::InstrumentConsole& c) {
    for (const auto& [key, value] : row.fault) c.SetOption(key, value);
  });
  if (row.deadLine) device.server().SetFaults({.silent = true});

  ScriptedUI first;
  RunResult failed = StartRun(u.Params(device.port()), *u.app.bsl, first);
  CheckFailedRun(row, failed, first, u.name, u.SettingsFile());

  // The fault is gone (the cable is back, the flash controller works); the device is left as
  // the fault left it.
  device.server().SetFaults({});
  device.With([&](sim::InstrumentConsole& c) {
    for (const auto& [key, value] : row.fault) c.SetOption(key, kHealthy.at(key));
  });
  ScriptedUI second;
  RunResult done = StartRun(u.Params(device.port()), *u.app.bsl, second);
  ASSERT_EQ(done.code, 1) << ::testing::PrintToString(second.Dialogs());
  EXPECT_TRUE(second.Dialogs().empty()) << ::testing::PrintToString(second.Dialogs());
  EXPECT_FALSE(fs::exists(u.SettingsFile()));

  // The new firmware runs with the settings the device had before the first run.
  device.With([&](sim::InstrumentConsole& c) {
    EXPECT_EQ(c.VersionLine(), "RX7B 2.10");
    EXPECT_EQ(c.DeviceName(), "FIELD7");
    EXPECT_EQ(c.Setting("i"), "FIELD7");
    EXPECT_EQ(c.Setting("sn"), "SN4711");
    EXPECT_EQ(c.Setting("w"), "15");
    EXPECT_EQ(c.Setting("ports"), "4 5 6 0 0");
  });
}

constexpr const char* kEngineError =
    "The Rx7b Firmware Updater encountered an error working with your Rx7b.\n\nPlease try "
    "again.\n\n[Error ";

const FaultRow kInstrumentFaults[] = {
    {"connect",
     {},
     true,
     -20,
     "Connection Error",
     "The Rx7b Firmware Updater is unable to connect to your Rx7b\n on Comm Port"},
    {"battery", {{"batt", "5"}}, false, -130, "Batteries Too Low", "The battery power is too low!"},
    {"save",
     {{"fault-i", "silent"}},
     false,
     -21,
     "Settings Error",
     "This Rx7b Firmware Updater could not retrieve the settings from your Rx7b."},
    {"invoke missing",
     {{"boot-answer", "missing"}},
     false,
     -112,
     "Firmware Loader Error",
     "This Rx7b does not have a working firmware loader."},
    {"invoke refused",
     {{"boot-answer", "error"}},
     false,
     -110,
     "Firmware Loader Error",
     "The Rx7b Firmware Updater is unable to connect to the firmware loader in your Rx7b."},
    {"erase INFO",
     {{"bsl-fault", "erase-info"}},
     false,
     -1,
     "INFO Memory Erase Error",
     kEngineError},
    {"erase flash",
     {{"bsl-fault", "erase-flash"}},
     false,
     -1,
     "Firmware Erase Error",
     kEngineError},
    {"upload", {{"bsl-fault", "dead-after=3"}}, false, -21, "Firmware Upload Error", kEngineError},
    {"vectors", {{"bsl-fault", "vectors"}}, false, -1, "Firmware Upload Error", kEngineError},
    {"reconnect", {{"restart-hang", "1"}}, false, -20, "Connection Error", kEngineError},
    {"self-test",
     {{"post", "corrupt"}},
     false,
     -1,
     "Firmware Error",
     "The new firmware for your Rx7b is corrupt!"},
    {"restore",
     {{"fault-w", "refuse"}},
     false,
     0,
     "Settings Error",
     "The Rx7b Firmware Updater failed to restore some of the settings for your Rx7b."},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, InstrumentFaultTest, ::testing::ValuesIn(kInstrumentFaults),
                         PrintRow);

// The sensor's healthy values, and a fault on a comm device: "batt" is the comm device's
// battery, every other key an option of its sensor.
const sim::ModelOptions kHealthySensor = {
    {"batt", "87"},           {"sensor-ignore", ""}, {"sensor-bsl", ""},
    {"sensor-bsl-fault", ""}, {"sensor-post", ""},   {"sensor-refuse", ""},
};

void SetFault(sim::CommDevice& gcd, const std::string& key, const std::string& value) {
  if (key == "batt") {
    gcd.console().SetSetting("batt", "  " + value + "%");
  } else {
    gcd.sensor()->SetOption(key, value);
  }
}

constexpr const char* kCal2 = "1 1.50210 2.01410 2.53230 2.9700";

class SensorFaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(SensorFaultTest, FailsCleanlyAndASecondRunRecovers) {
  const FaultRow& row = GetParam();
  SensorUpdater u;
  tavotest::Served<sim::CommDevice> gcd("gcd", sim::ModelOptions{{"sensor", "7QA"},
                                                                 {"sensor-version", "3.50"},
                                                                 {"sensor-address", "3"},
                                                                 {"sensor-sn", "QA0042"},
                                                                 {"sensor-cal", "1.25 0.5 -3.0"},
                                                                 {"sensor-cal2", kCal2}});
  gcd.With([&](sim::CommDevice& d) {
    for (const auto& [key, value] : row.fault) SetFault(d, key, value);
  });
  if (row.deadLine) gcd.server().SetFaults({.silent = true});

  ScriptedUI first;
  RunResult failed = u.Run(gcd.port(), first);
  CheckFailedRun(row, failed, first, u.app.instrumentName, u.SettingsFile());

  gcd.server().SetFaults({});
  gcd.With([&](sim::CommDevice& d) {
    for (const auto& [key, value] : row.fault) SetFault(d, key, kHealthySensor.at(key));
  });
  ScriptedUI second;
  RunResult done = u.Run(gcd.port(), second);
  ASSERT_EQ(done.code, 1) << ::testing::PrintToString(second.Dialogs());
  EXPECT_TRUE(second.Dialogs().empty()) << ::testing::PrintToString(second.Dialogs());
  EXPECT_FALSE(fs::exists(u.SettingsFile()));

  gcd.With([&](sim::CommDevice& d) {
    const sim::DigitalSensor& sensor = *d.sensor();
    std::string word;
    uint32_t version = 0;
    EXPECT_TRUE(d.sensor()->core().Identity(word, version));
    EXPECT_EQ(version, 400u);
    EXPECT_FALSE(sensor.InBootloader());
    EXPECT_EQ(sensor.Address(), '3');
    EXPECT_EQ(sensor.TypeLetter(), 'z');
    EXPECT_EQ(sensor.Sn(), "QA0042");
    EXPECT_EQ(sensor.Calibration(), "1.25 0.5 -3.0");
    EXPECT_EQ(sensor.Calibration2(), kCal2);
  });
}

constexpr const char* kSensorEngineError =
    "The 7QA Sensor Firmware Updater encountered an error working with your 7QA Sensor.\n\n"
    "Please try again.\n\n[Error ";

const FaultRow kSensorFaults[] = {
    {"connect",
     {},
     true,
     -20,
     "Connection Error",
     "The 7QA Sensor Firmware Updater is unable to connect to your communication device"},
    {"battery",
     {{"batt", "5"}},
     false,
     -130,
     "Batteries Too Low",
     "The battery power in the GCD is too low!"},
    {"save",
     {{"sensor-ignore", "X#"}},
     false,
     -22,
     "Settings Error",
     "This 7QA Sensor Firmware Updater could not retrieve the settings from your 7QA Sensor."},
    {"invoke",
     {{"sensor-bsl", "none"}},
     false,
     -112,
     "Firmware Loader Error",
     "This digital sensor does not have a working firmware loader."},
    {"erase INFO",
     {{"sensor-bsl-fault", "erase-info"}},
     false,
     -1,
     "INFO Memory Erase Error",
     kSensorEngineError},
    {"erase flash",
     {{"sensor-bsl-fault", "erase-flash"}},
     false,
     -1,
     "Firmware Erase Error",
     kSensorEngineError},
    {"upload",
     {{"sensor-bsl-fault", "dead-after=3"}},
     false,
     -21,
     "Firmware Upload Error",
     kSensorEngineError},
    {"vectors",
     {{"sensor-bsl-fault", "vectors"}},
     false,
     -1,
     "Firmware Upload Error",
     kSensorEngineError},
    {"reconnect",
     {{"sensor-ignore", "post"}},
     false,
     -22,
     "Firmware Error",
     "The 7QA Sensor Firmware Updater was unable to verify the new firmware in your 7QA Sensor."},
    {"self-test",
     {{"sensor-post", "corrupt"}},
     false,
     -66,
     "Firmware Error",
     "The new firmware for your 7QA Sensor is corrupt!"},
    {"restore",
     {{"sensor-refuse", "X5"}},
     false,
     0,
     "Settings Error",
     "The 7QA Sensor Firmware Updater failed to restore the calibration and address\nfor your "
     "7QA Sensor."},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, SensorFaultTest, ::testing::ValuesIn(kSensorFaults), PrintRow);

}  // namespace

// The kept file of a failed run belongs to the instrument that failed: another instrument of the
// same kind that already runs the new firmware keeps its own settings.
TEST(KeptSettingsTest, AreNotRestoredIntoAnotherInstrument) {
  InstrumentUpdater u({}, kTypeRx7b);
  ASSERT_TRUE(u.ready);
  {
    tavotest::Served<sim::InstrumentConsole> failing(sim::MakeInstrumentConsole(
        "rx7b",
        {{"version", "2.05"}, {"name", "FIELD7"}, {"setting-w", "15"}, {"post", "corrupt"}}));
    ScriptedUI ui;
    ASSERT_LT(StartRun(u.Params(failing.port()), *u.app.bsl, ui).code, 0);
    ASSERT_TRUE(fs::exists(u.SettingsFile()));
  }
  tavotest::Served<sim::InstrumentConsole> other(
      sim::MakeInstrumentConsole("rx7b", {{"version", "2.10"}, {"name", "OTHER"}}));
  ScriptedUI ui;
  ASSERT_EQ(StartRun(u.Params(other.port()), *u.app.bsl, ui).code, 1)
      << ::testing::PrintToString(ui.Dialogs());
  other.With([](sim::InstrumentConsole& c) {
    EXPECT_EQ(c.Setting("i"), "OTHER");
    EXPECT_NE(c.Setting("w"), "15");
  });
}
