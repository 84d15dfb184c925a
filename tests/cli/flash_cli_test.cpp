// tavobsl flash as a user runs it: against the tavosim program, checking the exit status, what
// it prints, and what the simulator's state file holds after it stopped.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::ByteMap;
using tavotest::ParseTiTxt;
using tavotest::RunCommand;
using tavotest::TavosimProcess;
using tavotest::TempDir;

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The flash the simulator saved, and whether the application was running.
ByteMap SavedFlash(const std::string& statePath, bool* application) {
  std::string state = tavotest::ReadFile(statePath);
  *application = state.find("running application\n") != std::string::npos;
  size_t flash = state.find("flash\n");
  return flash == std::string::npos ? ByteMap{} : ParseTiTxt(state.substr(flash + 6));
}

// Every byte of the image is in the flash, and the flash holds nothing else in the ranges the
// image covers.
void ExpectHolds(const ByteMap& flash, const ByteMap& image) {
  int mismatches = 0;
  for (const auto& [address, value] : image) {
    uint8_t stored = tavotest::ByteAt(flash, address);
    if (stored != value && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "at 0x" << address << ": 0x" << int{stored} << " instead of 0x"
                    << int{value};
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FlashCliTest, BuiltInImageIntoTheSimulator) {
  TempDir dir;
  const std::string state = dir.File("sensor.state");
  std::string out;
  {
    TavosimProcess sim(
        {"--device", "tavobsl", "--kind", "10", "--version", "3.00", "--state", state});
    ASSERT_FALSE(sim.port().empty());
    int status = RunCommand(BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                " --log " + Quoted(dir.File("log.txt")) + " 2>&1",
                            &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(sim.Stop(), 0);
  }
  // Not a terminal: plain progress lines.
  EXPECT_NE(out.find("erase  100%\n"), std::string::npos) << out;
  EXPECT_NE(out.find("upload 50%\n"), std::string::npos) << out;
  EXPECT_NE(out.find("upload 100%\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("flashed 7QA/7QB 4.00"), std::string::npos) << out;

  bool application = false;
  ByteMap flash = SavedFlash(state, &application);
  EXPECT_TRUE(application);
  ExpectHolds(flash, ParseTiTxt(tavotest::ReadFile(std::string(TAVO_SOURCE_DIR) +
                                                   "/firmware/7QA-7QB 4.00.txt")));
  EXPECT_NE(tavotest::ReadFile(dir.File("log.txt")).find("BSLSendVectors successful"),
            std::string::npos);
}

TEST(FlashCliTest, FileForAFiveDigitKindNamedByItsCodeWord) {
  TempDir dir;
  const std::string image = dir.File("PX 1.20.txt");
  ASSERT_EQ(
      RunCommand(BuiltProgram("mkfirmware") + " --kind 14 --version 1.20 --out " + Quoted(image)),
      0);
  const std::string state = dir.File("probex.state");
  std::string out;
  {
    TavosimProcess sim(
        {"--device", "tavobsl", "--kind", "14", "--version", "1.00", "--state", state});
    ASSERT_FALSE(sim.port().empty());
    int status = RunCommand(BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                " --firmware " + Quoted(image) + " --kind px 2>&1",
                            &out);
    EXPECT_EQ(status, 0) << out;
    // The application now answers with the new version.
    std::string version;
    RunCommand(BuiltProgram("serialping") + " " + Quoted(sim.port()) + " 'get -ver'", &version);
    EXPECT_NE(version.find("PX 1.20"), std::string::npos) << version;
    EXPECT_EQ(sim.Stop(), 0);
  }
  bool application = false;
  ByteMap flash = SavedFlash(state, &application);
  EXPECT_TRUE(application);
  ByteMap expected = ParseTiTxt(tavotest::ReadFile(image));
  EXPECT_GT(expected.count(0x10000), 0u);  // the image reaches above 0xFFFF
  ExpectHolds(flash, expected);
}

TEST(FlashCliTest, FailuresGiveTheCodeAndAReason) {
  struct Case {
    std::vector<std::string> simArgs;
    std::string flashArgs;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--kind", "10", "--version", "3.00", "--boot-answer", "missing"},
       "",
       112,
       "flash: connect failed (-112): no TavoBSL bootloader answered"},
      {{"--kind", "10", "--version", "3.00"},
       " --kind NOSUCH",
       2,
       "flash: unknown kind \"NOSUCH\""},
      {{"--kind", "10", "--version", "3.00"},
       " --firmware /nonexistent/fw.txt",
       2,
       "flash: loading the firmware file failed (-2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--device", "tavobsl"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    TavosimProcess sim(args);
    ASSERT_FALSE(sim.port().empty());
    std::string out;
    int status = RunCommand(
        BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) + c.flashArgs + " 2>&1",
        &out);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(RunCommand(BuiltProgram("tavobsl") + " flash --port /nonexistent/tty 2>&1", &out), 2);
  EXPECT_NE(out.find("connect failed (-2): the port does not exist"), std::string::npos) << out;
}

TEST(FlashCliTest, CtrlCCancelsTheUpload) {
  // Paced at 9600 baud the upload takes more than a minute, so the interrupt lands in it.
  TavosimProcess sim({"--device", "tavobsl", "--kind", "10", "--version", "3.00", "--pace"});
  ASSERT_FALSE(sim.port().empty());
  TempDir dir;
  const std::string output = dir.File("out.txt");
  const std::string script = dir.File("cancel.sh");
  tavotest::WriteFile(script, BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                  " >" + Quoted(output) + " 2>&1 &\n" +
                                  "pid=$!\n"
                                  "for i in $(seq 600); do grep -q upload " +
                                  Quoted(output) +
                                  " && break; sleep 0.1; done\n"
                                  "kill -INT $pid\n"
                                  "wait $pid\n"
                                  "echo $?\n");
  std::string status;
  RunCommand("bash " + Quoted(script), &status);
  std::string out = tavotest::ReadFile(output);
  EXPECT_EQ(status, "40\n") << out;
  EXPECT_NE(out.find("flash: uploading failed (-40): cancelled by the user"), std::string::npos)
      << out;
}

}  // namespace
