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
    EXPECT_NE(out.find("[" + gcds[i]->port() + "] updated in "), std::string::npos) << out;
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

}  // namespace
