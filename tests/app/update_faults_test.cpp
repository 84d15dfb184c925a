// Faults at every step of an update. Each row breaks one step of the instrument workflow with a
// simulated fault: the run ends with that step's code and message, the settings file the run
// wrote is still there, and once the fault is gone a second run on the device exactly as the
// fault left it (in its bootloader, with INFO erased, or running the new firmware without its
// settings) finishes the update with the device's original settings back in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/scripted_ui.h"
#include "app_test_support.h"
#include "session/session.h"
#include "sim/models/instrument_console.h"
#include "support/sim_support.h"

namespace {

using apptest::InstrumentUpdater;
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
  const std::vector<std::string> dialogs = first.Dialogs();
  if (row.code == 0) {
    EXPECT_EQ(failed.code, 1) << ::testing::PrintToString(dialogs);
  } else {
    EXPECT_EQ(failed.code, row.code) << ::testing::PrintToString(dialogs);
    EXPECT_EQ(first.LastHint(), "Connect " + u.name + " to computer comm port.");
  }
  const std::string expected = "message " + std::string(row.title) + ": " + row.text;
  bool told = false;
  for (const auto& d : dialogs) told = told || d.rfind(expected, 0) == 0;
  EXPECT_TRUE(told) << ::testing::PrintToString(dialogs);
  // A settings file written by the run survives it.
  const bool saved = std::string(row.step) != "connect" && std::string(row.step) != "battery" &&
                     std::string(row.step) != "save";
  EXPECT_EQ(failed.settingsKept, saved);
  EXPECT_EQ(fs::exists(u.SettingsFile()), saved);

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

}  // namespace
