// What every tavobsl subcommand shares: usage errors, the error line, the exit status table, the
// diagnostic log, -q and -v, and what a port that is no serial port reads as.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "cli/status.h"
#include "support/test_support.h"
#include "tavobsl_run.h"

namespace {

using clitest::Errors;
using clitest::Outcome;
using clitest::Tavobsl;
using tavotest::TavosimProcess;
using tavotest::TempDir;

int Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Subcommands that talk to a port.
const std::vector<std::string> kPortCommands = {
    "identify", "settings get", "clock", "flash", "update", "check", "sensor info",
};

// The step whose failure a port that cannot be used ends a subcommand in.
std::string FirstStep(const std::string& command) {
  return command == "flash" ? "identifying the device" : "connect";
}

TEST(ConventionsTest, VersionAndUsageErrors) {
  Outcome version = Tavobsl("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavobsl ", 0), 0u) << version.out;

  // Whatever the parser's own number for each, a usage error exits 2 with "tavobsl: " first.
  for (const char* args :
       {"", "bogus", "identify", "identify --port /dev/null --bogus", "settings",
        "settings set --port /dev/null", "clock --port", "identify --port /dev/null --baud 99"}) {
    Outcome r = Errors(args);
    EXPECT_EQ(r.status, cli::kExitUsage) << args << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("tavobsl: ", 0), 0u) << args << "\n" << r.out;
  }
}

TEST(ConventionsTest, HelpAndReadmeListTheSameExitStatuses) {
  Outcome help = Tavobsl("--help");
  EXPECT_EQ(help.status, 0);
  const std::string readme = tavotest::ReadFile(std::string(TAVO_SOURCE_DIR) + "/README.md");
  std::vector<int> seen;
  for (const cli::ExitStatusRow& row : cli::kExitStatuses) {
    EXPECT_NE(help.out.find(row.meaning), std::string::npos) << row.meaning;
    const std::string line =
        "| " + std::to_string(row.status) + " | " + std::string(row.meaning) + " |";
    EXPECT_NE(readme.find(line), std::string::npos) << line;
    for (int other : seen) EXPECT_NE(other, row.status) << "status used twice";
    seen.push_back(row.status);
  }
}

TEST(ConventionsTest, QuietAndVerboseOnEverySubcommand) {
  TempDir dir;
  const std::string missing = dir.File("no-port");
  for (const std::string& command : kPortCommands) {
    for (const char* flags : {"-q", "-v", "--quiet --verbose"}) {
      Outcome r = Errors(command + " --port " + missing + " " + flags);
      EXPECT_EQ(r.status, cli::kExitPortMissing) << command << " " << flags << "\n" << r.out;
    }
  }
  for (const std::string& args :
       {std::string("image info -q"), "image dump -v " + dir.File("d.txt")}) {
    Outcome r = Tavobsl(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
  }
  // -q keeps the results and drops the notes.
  Outcome quiet = Tavobsl("image dump -q " + dir.File("q.txt"));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "") << quiet.out;
}

TEST(ConventionsTest, WhatIsNoSerialPortReadsTheSameInEverySubcommand) {
  TempDir dir;
  tavotest::WriteFile(dir.File("plain.txt"), "not a port");
  struct Case {
    std::string port;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"/dev/null", cli::kExitNotSerial, "(-91): not a serial port"},
      {dir.path(), cli::kExitNotSerial, "(-91): not a serial port"},
      {dir.File("plain.txt"), cli::kExitNotSerial, "(-91): not a serial port"},
      {dir.File("plain.txt") + "/tty", cli::kExitPortMissing, "(-2): the port does not exist"},
      {dir.File("none"), cli::kExitPortMissing, "(-2): the port does not exist"},
  };
  for (const std::string& command : kPortCommands) {
    for (const auto& c : cases) {
      Outcome r = Errors(command + " --port '" + c.port + "'");
      EXPECT_EQ(r.status, c.status) << command << " " << c.port << "\n" << r.out;
      // "(CODE)" right after the step, then the code's one text (flash words its advice
      // around it).
      const std::string line = "tavobsl: " + command + ": " + FirstStep(command) + " failed ";
      const size_t colon = c.text.find(':');
      EXPECT_EQ(r.out.rfind(line + c.text.substr(0, colon), 0), 0u)
          << command << " " << c.port << "\n"
          << r.out;
      EXPECT_NE(r.out.find(c.text.substr(colon + 2)), std::string::npos) << command << "\n"
                                                                         << r.out;
    }
  }
}

TEST(ConventionsTest, NoPermissionSaysJoinTheDialoutGroupEverywhere) {
  // A file even root may not open for writing (or a read-only /sys): the system says EACCES or
  // EROFS, as it does for a serial port of the dialout group.
  const char* denied = "/sys/kernel/notes";
  const int fd = open(denied, O_RDWR | O_NONBLOCK);
  const int err = errno;
  if (fd >= 0) close(fd);
  if (fd >= 0 || (err != EACCES && err != EROFS)) GTEST_SKIP() << "no port that is refused here";
  for (const std::string& command : kPortCommands) {
    Outcome r = Errors(command + " --port " + denied);
    EXPECT_EQ(r.status, cli::kExitPortDenied) << command << "\n" << r.out;
    EXPECT_NE(r.out.find("join the dialout group"), std::string::npos) << command << "\n" << r.out;
  }
}

TEST(ConventionsTest, DefaultLogIsPrivateAndNamedInEveryFailure) {
  TempDir dir;
  const std::string env = "XDG_DATA_HOME='" + dir.File("data") + "'";
  const std::string folder = dir.File("data") + "/Tavrion/TavoBSL";
  const std::string log = folder + "/tavobsl.errors.txt";
  for (const std::string& command : kPortCommands) {
    Outcome r = Errors(command + " --port /dev/null", env);
    EXPECT_NE(r.out.find("(log: " + log + ")"), std::string::npos) << command << "\n" << r.out;
  }
  EXPECT_EQ(Mode(dir.File("data") + "/Tavrion"), 0700);
  EXPECT_EQ(Mode(folder), 0700);
  EXPECT_EQ(Mode(log), 0600);
  const std::string text = tavotest::ReadFile(log);
  EXPECT_NE(text.find("tavobsl: clock: connect failed (-91): not a serial port"), std::string::npos)
      << text;

  // A folder made too open by someone else is closed again.
  chmod(folder.c_str(), 0755);
  Errors("identify --port /dev/null", env);
  EXPECT_EQ(Mode(folder), 0700);
}

TEST(ConventionsTest, LogThatCannotBeOpenedIsAnError) {
  TempDir dir;
  for (const std::string& command : kPortCommands) {
    Outcome r = Errors(command + " --port /dev/null --log " + dir.File("no/such/dir/log.txt"));
    EXPECT_EQ(r.status, cli::kExitLogError) << command << "\n" << r.out;
    EXPECT_NE(r.out.find("tavobsl: " + command + ": cannot open the log "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("connect"), std::string::npos) << "nothing is tried without the log";
  }
  const std::string chosen = dir.File("mine.txt");
  Outcome r = Errors("identify --port /dev/null --log " + chosen);
  EXPECT_NE(r.out.find("(log: " + chosen + ")"), std::string::npos) << r.out;
  EXPECT_NE(tavotest::ReadFile(chosen).find("identify: connect failed"), std::string::npos);
}

TEST(ConventionsTest, RadioWakeShowsProgress) {
  // A sleeping logger answers only after the whole wake sequence; the wait is shown.
  TavosimProcess radio({"--device", "radio", "--name", "FIELD12", "--asleep", "1", "--wake-ms",
                        "1000", "--guard-ms", "200"});
  ASSERT_FALSE(radio.port().empty());
  Outcome r = Tavobsl("identify --radio --port " + radio.port());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("asking who listens"), std::string::npos) << r.out;
  int steps = 0;
  for (size_t at = r.out.find("waking the radio logger "); at != std::string::npos;
       at = r.out.find("waking the radio logger ", at + 1)) {
    ++steps;
  }
  EXPECT_GE(steps, 5) << "a line at every tenth:\n" << r.out;
  EXPECT_NE(r.out.find("waking the radio logger 100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("name: FIELD12"), std::string::npos) << r.out;
}

}  // namespace
