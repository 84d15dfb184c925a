// tavobsl settings save / restore and tavobsl check as a user runs them, against the tavosim
// program: the settings survive an update whose INFO erase really wiped them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tavobsl_run.h"

namespace {

using clitest::Outcome;
using clitest::Tavobsl;
using tavotest::BuiltProgram;
using tavotest::ReadFile;
using tavotest::RunCommand;
using tavotest::TavosimProcess;
using tavotest::TempDir;

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

Outcome Save(const std::string& port, const std::string& file) {
  return Tavobsl("settings save --port " + Quoted(port) + " --file " + Quoted(file));
}

Outcome Restore(const std::string& port, const std::string& file, const std::string& extra = "") {
  return Tavobsl("settings restore --port " + Quoted(port) + " --file " + Quoted(file) + extra);
}

struct UpdateCase {
  const char* device;
  const char* kind;  // of the image flashed
  std::vector<std::string> options;
  std::vector<std::string> held;  // lines of the saved file an INFO erase must take away
  const char* newSn;              // given to the restore; null: keep the saved one
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.device;
}

class SettingsThroughAnUpdate : public ::testing::TestWithParam<UpdateCase> {};

// Save, flash a new image (its INFO erase wipes the settings: a save now misses them), restore
// from the first file in a new process, save again: equal to the first, but for a new serial
// number.
TEST_P(SettingsThroughAnUpdate, ComeBackFromTheFile) {
  const UpdateCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"--device", c.device};
  args.insert(args.end(), c.options.begin(), c.options.end());
  TavosimProcess sim(args);
  ASSERT_FALSE(sim.port().empty());
  const std::string before = dir.File("before.settings.txt");
  const std::string wiped = dir.File("wiped.settings.txt");
  const std::string after = dir.File("after.settings.txt");
  const std::string image = dir.File("image.txt");

  Outcome r = Save(sim.port(), before);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string saved = ReadFile(before);
  for (const std::string& line : c.held) {
    ASSERT_NE(saved.find(line + "\r\n"), std::string::npos) << line << " not in\n" << saved;
  }
  struct stat st {};
  ASSERT_EQ(stat(before.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(RunCommand(BuiltProgram("mkfirmware") + " --kind " + c.kind + " --version 2.07 --out " +
                       Quoted(image)),
            0);
  r = Tavobsl("flash --port " + Quoted(sim.port()) + " --firmware " + Quoted(image) + " --kind " +
              c.kind);
  ASSERT_EQ(r.status, 0) << r.out;

  r = Save(sim.port(), wiped);
  const std::string gone = ReadFile(wiped);
  // A logger wiped down to its name is uninitialised and has nothing to save.
  if (gone.empty()) {
    EXPECT_NE(r.out.find("name query got an empty answer"), std::string::npos) << r.out;
  }
  for (const std::string& line : c.held) {
    EXPECT_EQ(gone.find(line + "\r\n"), std::string::npos) << line << " survived the update";
  }

  const std::string newSn = c.newSn != nullptr ? c.newSn : "";
  r = Restore(sim.port(), before, newSn.empty() ? "" : " --new-sn " + newSn);
  ASSERT_EQ(r.status, 0) << r.out;
  r = Save(sim.port(), after);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expected = saved;
  if (!newSn.empty()) {
    const size_t at = expected.find("\r\nsn=\"");
    ASSERT_NE(at, std::string::npos);
    const size_t end = expected.find("\"\r\n", at + 6);
    expected.replace(at + 6, end - at - 6, newSn);
  }
  EXPECT_EQ(ReadFile(after), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsThroughAnUpdate,
    ::testing::Values(UpdateCase{"rx70",
                                 "3",
                                 {"--name", "FIELD7", "--setting-site", "Test Plot", "--setting-w",
                                  "15", "--setting-devid", "DEV77", "--setting-depth",
                                  "5 10 15 20 25", "--setting-tz", "8"},
                                 {"site=\"Test Plot\"", "deviceid=\"DEV77\"",
                                  "depth=\"5 10 15 20 25\""},
                                 nullptr},
                      UpdateCase{"sb7",
                                 "15",
                                 {"--user-records", "5", "--eqn-records", "3"},
                                 {"sn=\"SNTAVO01\"", "uvals=\"7.70 8.80\"",
                                  "user04=\"MQkyCTMJVTA0CTAuNQkxLjU=\"", "eqn02=\"E02_eqn a*x+2\""},
                                 nullptr},
                      UpdateCase{"ph40",
                                 "8",
                                 {"--setting-loc", "Greenhouse 2"},
                                 {"location=\"Greenhouse 2\"", "adccal=\"101 202 303\""},
                                 "PH-0042"},
                      UpdateCase{"gcd",
                                 "13",
                                 {"--name", "GCD9", "--sn", "GCD-0009"},
                                 {"name=\"GCD9\"", "sn=\"GCD-0009\""},
                                 "GCD-0010"},
                      UpdateCase{"probex",
                                 "14",
                                 {"--cal-entries", "4", "--setting-adc15-short", "80 5 85"},
                                 {"cal03=\"cal 3 1.0\"", "adc15=\"80 5 85\""},
                                 nullptr}));

TEST(SessionCliTest, PartialSaveAndRestoreNameWhatIsMissing) {
  TempDir dir;
  const std::string file = dir.File("sb7.settings.txt");
  {
    TavosimProcess sim({"--device", "sb7", "--fault-tadj", "error"});
    ASSERT_FALSE(sim.port().empty());
    Outcome r = Save(sim.port(), file);
    EXPECT_EQ(r.status, 10) << r.out;
    EXPECT_NE(r.out.find("some settings could not be saved: tadj"), std::string::npos) << r.out;
    // The rest is in the file.
    EXPECT_NE(ReadFile(file).find("config=\"12345\""), std::string::npos);
  }
  TavosimProcess sim({"--device", "sb7", "--fault-config", "refuse"});
  ASSERT_FALSE(sim.port().empty());
  Outcome r = Restore(sim.port(), file);
  EXPECT_EQ(r.status, 10) << r.out;
  EXPECT_NE(r.out.find("some settings could not be restored: config"), std::string::npos) << r.out;
}

TEST(SessionCliTest, RestoreRefusesFilesItCannotUse) {
  TempDir dir;
  TavosimProcess sim({"--device", "gcd"});
  ASSERT_FALSE(sim.port().empty());
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", nullptr, 11, "does not exist"},
      {"another kind",
       "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype=\"PX\"\r\n", 9,
       "another kind"},
      {"unsafe value",
       "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype=\"GCD\"\r\n"
       "name=\"a\"b\"\r\n",
       12, "cannot be sent safely"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(std::string(c.name) + ".txt");
    if (c.text != nullptr) tavotest::WriteFile(file, c.text);
    Outcome r = Restore(sim.port(), file);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.name << ": " << r.out;
  }
}

TEST(SessionCliTest, CheckReportsBatteryAndFirmware) {
  {
    TavosimProcess sim({"--device", "rx70", "--batt", "64"});
    ASSERT_FALSE(sim.port().empty());
    Outcome r = Tavobsl("check --port " + Quoted(sim.port()));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("battery: 64%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("firmware: good"), std::string::npos) << r.out;
  }
  {
    TavosimProcess sim({"--device", "ph40", "--post", "corrupt"});
    ASSERT_FALSE(sim.port().empty());
    Outcome r = Tavobsl("check --port " + Quoted(sim.port()));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("battery: not reported"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("firmware: corrupt"), std::string::npos) << r.out;
  }
}

}  // namespace
