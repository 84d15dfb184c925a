// tavosim as a user starts it: bad options are errors before anything is served, and no file
// that is not the simulator's own is deleted or overwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::ReadFile;
using tavotest::RunCommand;
using tavotest::TempDir;
using tavotest::WriteFile;

// Wraps the text in single quotes so the shell keeps a path with spaces as one word.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// Runs tavosim with `args`; one that starts serving is stopped after a few seconds (status
// 124), so an option it wrongly accepts shows as that status instead of a hang.
int RunTavosim(const std::string& args, std::string* out) {
  // `timeout 5` ends a run that would otherwise serve forever with status 124. `2>&1` merges
  // standard error into what `out` collects, so the option messages can be checked too.
  return RunCommand("timeout 5 " + Quoted(BuiltProgram("tavosim")) + " " + args + " 2>&1", out);
}

// Each bad option must end tavosim with status 2 and a message that starts with "tavosim: " and
// names the problem. A wrongly accepted option would instead give 124 from the timeout.
TEST(TavosimCliTest, BadOptionsAreErrorsWithAMessage) {
  TempDir dir;
  const std::string document = dir.File("notes.txt");
  WriteFile(document, "my notes\n");
  const std::string badImage = dir.File("bad.txt");
  WriteFile(badImage, "not an image\n");
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--device tavobsl --colour red", "unknown option --colour"},
      {"--device tavobsl --kind 99", "--kind wants a number from 0 to 21"},
      {"--device tavobsl --kind ten", "--kind wants a number"},
      {"--device tavobsl --version x", "--version wants a version"},
      {"--device tavobsl --image " + Quoted(dir.File("absent.txt")), "--image"},
      {"--device tavobsl --image " + Quoted(badImage), "not a readable TI-TXT file"},
      {"--device tavobsl --image " + Quoted(dir.path()), "not a readable TI-TXT file"},
      {"--device tavobsl --state " + Quoted(dir.File("no/such/folder/x.state")),
       "cannot create a file in"},
      {"--device tavobsl --state " + Quoted(document), "is not a tavosim state file"},
      {"--device tavobsl --boot-answer maybe", "--boot-answer wants"},
      {"--device rx70 --boot-answer maybe", "--boot-answer wants"},
      {"--device echo --delay 5", "unknown option --delay"},
      {"--device gcd --sensor-verison 3.60", "unknown option --sensor-verison"},
      {"--device probex --sensor 7QX", "--sensor wants none, a type letter or one of 7QA"},
      {"--device gcd --sensor-version 3", "--sensor-version wants a version"},
      {"--device gcd --sensor-asleep yes", "--sensor-asleep wants a number from 0 to 1"},
      {"--device gcd --sensor-xa nothing", "--sensor-xa wants none|empty"},
      {"--device gcd --sensor-bsl-fault nosuch", "--sensor-bsl-fault"},
      {"--device rx70 --verison 2.00", "unknown option --verison"},
      {"--device rx70 --version 2", "--version wants a version"},
      {"--device rx70 --reply loud", "--reply wants normal|error|empty"},
      {"--device rx70 --fault-sn sometimes", "--fault-sn wants refuse|silent|error"},
      {"--device rx70 --sensor 7QA", "unknown option --sensor"},
      {"--device radio --logger nosuch", "--logger wants"},
      {"--device radio --guard-ms soon", "--guard-ms wants a number"},
      {"--device nosuch", "unknown device \"nosuch\""},
  };
  // Every case runs as a separate process. SCOPED_TRACE puts the arguments in any failure message,
  // so a failing row can be identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(RunTavosim(c.args, &out), 2) << out;
    EXPECT_NE(out.find("tavosim: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_EQ(ReadFile(document), "my notes\n");
}

TEST(TavosimCliTest, LinkNeverReplacesAFileThatIsNotASymlink) {
  TempDir dir;
  const std::string document = dir.File("ttyTAVO0");
  WriteFile(document, "precious\n");
  std::string out;
  // An existing regular file at the `--link` path gives status 1, not the option-error status 2,
  // and the file must keep its content.
  EXPECT_EQ(RunTavosim("--device echo --link " + Quoted(document), &out), 1) << out;
  EXPECT_NE(out.find("exists and is not a symlink"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(document), "precious\n");

  // A symlink left behind (here a dangling one) is replaced, and removed again on stop.
  const std::string link = dir.File("ttyTAVO1");
  // The target does not exist, so the link is dangling.
  ASSERT_EQ(symlink("/dev/tavo-gone", link.c_str()), 0);
  {
    // TavosimProcess takes the first line tavosim prints as the port, so with `--link` that line
    // must be the link path itself.
    tavotest::TavosimProcess sim({"--device", "echo", "--link", link});
    ASSERT_EQ(sim.port(), link);
    // The link was repointed from the dangling target to the port tavosim serves.
    EXPECT_NE(std::filesystem::read_symlink(link).string(), "/dev/tavo-gone");
    // Stop sends SIGTERM, so status 0 means tavosim ends normally on that signal.
    EXPECT_EQ(sim.Stop(), 0);
  }
  // symlink_status looks at the link itself, so even a dangling link would count as existing;
  // false means tavosim removed it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
