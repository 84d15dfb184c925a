// tavobsl update as a process: several ports at once, answers without a terminal, JSON lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::RunCommand;
using tavotest::TavosimProcess;
using tavotest::TempDir;

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

class UpdateCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("Rx70 2.10.txt");
    ASSERT_EQ(RunCommand(BuiltProgram("mkfirmware") + " --kind 3 --version 2.10 --out " +
                         Quote(image_) + " >/dev/null 2>&1"),
              0);
  }
  std::string Update(const std::string& ports, const std::string& extra) {
    return BuiltProgram("tavobsl") + " update" + ports + " --instrument --firmware " +
           Quote(image_) + " --data-dir " + Quote(dir_.File("data")) + " " + extra +
           " </dev/null 2>&1";
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(UpdateCliTest, TwoPortsAtOnceTellTheirLinesApart) {
  TavosimProcess a({"--device", "rx70", "--version", "2.05", "--name", "LOGA"});
  TavosimProcess b({"--device", "rx70", "--version", "2.00", "--name", "LOGB"});
  ASSERT_FALSE(a.port().empty());
  ASSERT_FALSE(b.port().empty());
  std::string out;
  int status = RunCommand(
      Update(" --port " + Quote(a.port()) + " --port " + Quote(b.port()), "--json"), &out);
  EXPECT_EQ(status, 0) << out;
  for (const auto* port : {&a, &b}) {
    std::string result = "{\"port\":\"" + port->port() + "\",\"type\":\"result\",\"code\":1,";
    EXPECT_NE(out.find(result), std::string::npos) << out;
  }
  // Each port keeps a log of its own, with that port's lines only.
  for (const auto* port : {&a, &b}) {
    const auto* other = port == &a ? &b : &a;
    std::string name = std::filesystem::path(port->port()).filename().string();
    std::string log =
        tavotest::ReadFile(dir_.File("data/Rx70 Firmware Updater " + name + ".errors.txt"));
    EXPECT_NE(log.find(port->port() + ": TSOpen"), std::string::npos);
    EXPECT_EQ(log.find(other->port() + ":"), std::string::npos);
  }
}

// The shipped job on two comm devices at once: each sensor ends at 4.00 with its own address,
// serial number and calibration, and a third port that does not exist fails alone, named.
TEST_F(UpdateCliTest, TwoSensorsAtOnceKeepTheirOwnSettings) {
  struct Sensor {
    const char* address;
    const char* sn;
    const char* cal;
  } sensors[] = {{"3", "QA0042", "1.25 0.5 -3.0"}, {"5", "QA0077", "0.75 0.25 2.0"}};
  std::vector<std::unique_ptr<TavosimProcess>> gcds;
  std::string ports;
  for (const auto& s : sensors) {
    gcds.push_back(std::make_unique<TavosimProcess>(std::vector<std::string>{
        "--device", "gcd", "--sensor", "7QA", "--sensor-version", "3.50", "--sensor-address",
        s.address, "--sensor-sn", s.sn, "--sensor-cal", s.cal}));
    ASSERT_FALSE(gcds.back()->port().empty());
    ports += " --port " + Quote(gcds.back()->port());
  }
  const std::string missing = dir_.File("no-port");
  std::string out;
  int status =
      RunCommand(BuiltProgram("tavobsl") + " update" + ports + " --port " + Quote(missing) +
                     " --data-dir " + Quote(dir_.File("data")) + " </dev/null 2>&1",
                 &out);
  EXPECT_EQ(status, 3) << out;  // the port that does not exist
  EXPECT_NE(out.find("tavobsl: update: " + missing + ": connect failed (-2): "), std::string::npos)
      << out;
  for (size_t i = 0; i < gcds.size(); ++i) {
    EXPECT_NE(out.find("[" + gcds[i]->port() + "] Successfully updated firmware in "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("] updated in "), std::string::npos) << out;
    std::string info;
    ASSERT_EQ(RunCommand(BuiltProgram("tavobsl") + " sensor info --port " + Quote(gcds[i]->port()) +
                             " 2>&1",
                         &info),
              0)
        << info;
    EXPECT_NE(info.find("version: 4.00"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("address: ") + sensors[i].address), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("sn: ") + sensors[i].sn), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("calibration: ") + sensors[i].cal), std::string::npos) << info;
  }
}

TEST_F(UpdateCliTest, QuestionsWithoutATerminalAreCancelUnlessAnswered) {
  struct Case {
    const char* flag;
    int status;
    const char* answer;
  } cases[] = {
      {"", 130, "\"answer\":\"cancel\""},
      {"--no", 130, "\"answer\":\"cancel\""},
      {"--yes", 0, "\"answer\":\"ok\""},
  };
  for (const auto& c : cases) {
    TavosimProcess sim({"--device", "rx70", "--version", "2.20"});  // newer than the image
    std::string out;
    int status =
        RunCommand(Update(" --port " + Quote(sim.port()), std::string("--json ") + c.flag), &out);
    EXPECT_EQ(status, c.status) << c.flag << out;
    EXPECT_NE(out.find("\"type\":\"question\",\"title\":\"Newer Firmware\""), std::string::npos);
    EXPECT_NE(out.find(c.answer), std::string::npos) << out;
  }
}

// Runs `command` in the background and stops it with Ctrl-C (SIGINT) once its upload has passed
// a tenth; returns its exit status and what it printed.
int InterruptMidUpload(const std::string& command, const std::string& outFile, std::string* out) {
  const std::string script = command + " >" + Quote(outFile) + " 2>&1 </dev/null & pid=$!; " +
                             "for i in $(seq 2400); do grep -q 'upload [1-9]' " + Quote(outFile) +
                             " && break; sleep 0.05; done; kill -INT $pid; wait $pid";
  int status = RunCommand(script);
  *out = tavotest::ReadFile(outFile);
  return status;
}

// An update stopped with Ctrl-C mid-upload leaves the device half-written in its bootloader with
// its settings in a kept file; the command line says so, never shows the upload complete, and a
// rerun on that port alone finishes the update with the device's own settings, whether the first
// run was on one port or several. Without the kept file the rerun updates the firmware but ends
// as partial (exit 10), not as a plain success.
TEST_F(UpdateCliTest, ARunStoppedMidUploadIsFinishedByARerunOnItsPort) {
  struct Case {
    const char* name;
    bool instrument;
    int ports;          // of the stopped run; the rerun is on the first alone
    bool loseKeptFile;  // the kept settings file is gone before the rerun
    int rerunStatus;
    const char* rerunText;  // in the rerun's output
  } cases[] = {
      {"sensor, two ports then one", false, 2, false, 0, "Successfully updated firmware in "},
      {"sensor, kept file lost", false, 2, true, 10,
       "firmware updated, but the device's settings were not restored; no settings file was kept"},
      {"instrument, one port", true, 1, false, 0, "Successfully updated firmware in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each answer a little late, so the upload lasts long enough to be stopped in the middle.
    std::vector<std::unique_ptr<TavosimProcess>> sims;
    std::string ports;
    for (int i = 0; i < c.ports; ++i) {
      std::vector<std::string> args =
          c.instrument
              ? std::vector<std::string>{"--device", "rx70", "--version", "2.05", "--name", "LOGA"}
              : std::vector<std::string>{
                    "--device", "gcd",         "--sensor", "7QA",          "--sensor-version",
                    "3.50",     "--sensor-sn", "QA0042",   "--sensor-cal", "1.25 0.5 -3.0"};
      args.insert(args.end(), {"--fault", "delay=10"});
      sims.push_back(std::make_unique<TavosimProcess>(args));
      ASSERT_FALSE(sims.back()->port().empty());
      ports += " --port " + Quote(sims.back()->port());
    }
    const std::string port = sims.front()->port();
    const std::string data = dir.File("data");
    const std::string common = c.instrument ? " --instrument --firmware " + Quote(image_) : "";
    std::string out;
    int status = InterruptMidUpload(
        BuiltProgram("tavobsl") + " update" + ports + common + " --data-dir " + Quote(data),
        dir.File("first.txt"), &out);
    EXPECT_EQ(status, 130) << out;
    EXPECT_EQ(out.find("upload 100%"), std::string::npos) << out;
    EXPECT_NE(out.find("the device is half-written and waits in its bootloader: run the same "
                       "command again"),
              std::string::npos)
        << out;
    if (c.ports > 1) {
      // Each port's failure line names the log with its details.
      const std::string name = std::filesystem::path(port).filename().string();
      EXPECT_NE(out.find(port + ": update failed (-40): "), std::string::npos) << out;
      EXPECT_NE(out.find("Firmware Updater " + name + ".errors.txt)"), std::string::npos) << out;
    }
    if (c.loseKeptFile) {
      for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().string().ends_with(".settings.txt")) std::filesystem::remove(entry);
      }
    }
    status = RunCommand(BuiltProgram("tavobsl") + " update --port " + Quote(port) + common +
                            " --yes --data-dir " + Quote(data) + " </dev/null 2>&1",
                        &out);
    EXPECT_EQ(status, c.rerunStatus) << out;
    EXPECT_NE(out.find(c.rerunText), std::string::npos) << out;
    // The run writes one log: no second one beside it for the start-up lines.
    EXPECT_FALSE(std::filesystem::exists(data + "/7QA Sensor Firmware Updater.errors.txt"));
    EXPECT_FALSE(std::filesystem::exists(data + "/Rx70 Firmware Updater.errors.txt"));
    if (c.rerunStatus != 0) continue;
    std::string info;
    const std::string show = c.instrument ? " settings get --port " : " sensor info --port ";
    ASSERT_EQ(RunCommand(BuiltProgram("tavobsl") + show + Quote(port) + " 2>&1", &info), 0) << info;
    for (const char* kept : c.instrument ? std::vector<const char*>{"version: 210", "sn: SNLOGA"}
                                         : std::vector<const char*>{"version: 4.00", "sn: QA0042",
                                                                    "calibration: 1.25 0.5 -3.0"}) {
      EXPECT_NE(info.find(kept), std::string::npos) << kept << "\n" << info;
    }
  }
}

// Command lines refused before any port is opened.
TEST_F(UpdateCliTest, RefusesBadCommandLinesBeforeOpeningAPort) {
  const std::string port = dir_.File("no-port");
  const std::string noname = dir_.File("noname.txt");
  tavotest::WriteFile(noname, tavotest::ReadFile(image_));
  struct Case {
    std::string args;
    const char* text;
  } cases[] = {
      {" --port " + Quote(port) + " --instrument --firmware " + Quote(image_) +
           " --new-sn 12345678901234567",
       "at most 15"},
      {" --port " + Quote(port) + " --new-sn QA1", "--new-sn is for the instrument workflow"},
      {" --port " + Quote(port) + " --port " + Quote(port), "is given twice"},
      {" --port " + Quote(port) + " --instrument --firmware " + Quote(noname),
       "names no device kind"},
      {" --port " + Quote(port) + " --sensor-type ''", "unknown sensor type"},
      {" --port " + Quote(port) + " --sensor-type 7QX", "unknown sensor type"},
  };
  for (const auto& c : cases) {
    std::string out;
    int status = RunCommand(BuiltProgram("tavobsl") + " update" + c.args + " --data-dir " +
                                Quote(dir_.File("data")) + " </dev/null 2>&1",
                            &out);
    EXPECT_EQ(status, 2) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

}  // namespace
