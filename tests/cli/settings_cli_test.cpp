// tavobsl settings and tavobsl clock against tavosim: a logger's configuration backed up,
// written to a fresh logger and read back the same; backups that are refused before anything
// is sent; the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tavobsl_run.h"

namespace {

using clitest::Outcome;
using clitest::Tavobsl;
using tavotest::BuiltProgram;
using tavotest::TavosimProcess;
using tavotest::TempDir;

// Builds the tavosim argument list for a simulated rx70 on modem 1, with `extra` appended after
// the four fixed words. For example, Rx70({"--setting-site", "A"}) gives {"--device", "rx70",
// "--modem", "1", "--setting-site", "A"}.
std::vector<std::string> Rx70(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--device", "rx70", "--modem", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A logger is seeded with awkward values, backed up as JSON and restored to a newly started
// logger. The fresh logger's JSON must then match the backup text exactly. This catches any value
// lost, reformatted or reordered on the way.
TEST(SettingsCliTest, BackupRestoredToAFreshLoggerReadsBackTheSame) {
  TempDir dir;
  const std::string backup = dir.File("rx70.json");
  // The values mix quoted text with a comma, a negative latitude, lists of numbers, a hex key and
  // a name. Any lossy step in saving or restoring would show up in the final comparison.
  TavosimProcess original(Rx70({"--setting-site",    "Hill 4, \"East\"",
                                "--setting-w",       "900",
                                "--setting-ports",   "4 4 0 9 1",
                                "--setting-lat",     "-33.86880",
                                "--setting-tz",      "40",
                                "--setting-authkey", "FEDCBA9876543210FEDCBA9876543210",
                                "--setting-host",    "collector.example.org",
                                "--setting-i",       "BACKUP1",
                                "--setting-adc30",   "90 10 91 11 92 12 93 13 94 14 8",
                                "--setting-rsch",    "BEEF"}));
  ASSERT_FALSE(original.port().empty());
  Outcome saved = Tavobsl("settings get --json --port " + original.port());
  ASSERT_EQ(saved.status, 0) << saved.out;
  tavotest::WriteFile(backup, saved.out);
  // The quotes inside the site must come out escaped. The C++ literal looks for the JSON text
  // "site": "Hill 4, \"East\"".
  EXPECT_NE(saved.out.find("\"site\": \"Hill 4, \\\"East\\\"\""), std::string::npos) << saved.out;

  TavosimProcess fresh(Rx70());
  ASSERT_FALSE(fresh.port().empty());
  Outcome before = Tavobsl("settings get --json --port " + fresh.port());
  ASSERT_EQ(before.status, 0) << before.out;
  // The fresh logger must differ from the backup before the restore. Otherwise the final equality
  // could pass even if nothing had been written.
  ASSERT_NE(before.out, saved.out);

  // --include-identity is needed for an exact match, because the original carries its own name
  // BACKUP1. Without this flag the restore keeps the fresh logger's name, as the identity test
  // below shows.
  Outcome restored =
      Tavobsl("settings set --include-identity --port " + fresh.port() + " --from " + backup);
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_NE(restored.out.find("restored "), std::string::npos) << restored.out;
  Outcome after = Tavobsl("settings get --json --port " + fresh.port());
  ASSERT_EQ(after.status, 0) << after.out;
  // The whole JSON text is compared, not single fields, so key order and number formatting must
  // also be the same after the restore.
  EXPECT_EQ(after.out, saved.out);
}

// Runs tavobsl with `args` as if Ctrl-C had been pressed the moment it started: SIGINT is
// pending (held back) when it begins, so a command that catches it sees it at once, and one
// that does not is never killed by it. Output (both streams) lands in `out`.
int TavobslInterrupted(const std::vector<std::string>& args, std::string* out) {
  TempDir dir;
  const std::string file = dir.File("out.txt");
  // Only the child, where fork returned 0, runs the block below. The parent waits for it and then
  // reads the shared output file.
  const pid_t pid = fork();
  if (pid == 0) {
    // Stdout and stderr both go to one file, truncated and private to the user. The parent can
    // read it whole once the child has exited.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Blocking SIGINT before raising it leaves the signal pending instead of delivered. execv
    // keeps both the blocked mask and the pending signal, so tavobsl starts with the interrupt
    // waiting until it unblocks SIGINT itself.
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    raise(SIGINT);
    std::string program = BuiltProgram("tavobsl");
    // execv needs non-const char pointers. Copying `args` lets data() supply them. argv[0] is the
    // program path, and the list must end with nullptr.
    std::vector<std::string> copies(args);
    std::vector<char*> argv = {program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // This line is reached only if execv fails. _exit leaves without running the exit handlers or
    // stdio flushing that the child inherited from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *out = tavotest::ReadFile(file);
  // A child ended by a signal yields -1 instead of an exit code. So a tavobsl that was killed by
  // SIGINT can never pass a check for 130.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the permission bits of `path` (for example 0600), or -1 when stat fails, such as for a
// missing file.
int Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(SettingsCliTest, OutputFileIsPrivateAndTheListingMasksSecrets) {
  TempDir dir;
  TavosimProcess logger(Rx70(
      {"--setting-passwd", "s3cret?", "--setting-authkey", "FEDCBA9876543210FEDCBA9876543210"}));
  ASSERT_FALSE(logger.port().empty());
  // An older, world-readable backup is replaced as a whole.
  const std::string backup = dir.File("unit.json");
  // The old file is readable by everyone. A write that reused the file in place would keep 0644,
  // so the 0600 check below could not pass.
  tavotest::WriteFile(backup, "old");
  chmod(backup.c_str(), 0644);
  Outcome saved = Tavobsl("settings get --output " + backup + " --port " + logger.port());
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_NE(saved.out.find("wrote "), std::string::npos) << saved.out;
  EXPECT_EQ(Mode(backup), 0600);
  const std::string json = tavotest::ReadFile(backup);
  // The file backup holds the secrets in plain text, which is why its mode must be private. Only
  // the listing below masks them.
  EXPECT_NE(json.find("\"passwd\": \"s3cret?\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"authkey\": \"FEDCBA9876543210FEDCBA9876543210\""), std::string::npos);
  Outcome json2 = Tavobsl("settings get --json --port " + logger.port());
  EXPECT_EQ(json2.out, json);  // the same backup as --json prints

  Outcome listing = Tavobsl("settings get --port " + logger.port());
  ASSERT_EQ(listing.status, 0) << listing.out;
  // The listing shows each secret as eight asterisks. The checks that neither "s3cret" nor the key
  // prefix appears anywhere would also catch a leak on any other line.
  EXPECT_NE(listing.out.find("passwd: ********\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("authkey: ********\n"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("s3cret"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("FEDCBA98"), std::string::npos) << listing.out;

  // A folder that cannot take the file is a failure with nothing left behind.
  Outcome bad =
      Tavobsl("settings get --output " + dir.File("no/dir/x.json") + " --port " + logger.port());
  // A directory that does not exist makes the write fail. tavobsl then exits with status 11 and
  // names the path it could not write.
  EXPECT_EQ(bad.status, 11) << bad.out;
  EXPECT_NE(bad.out.find("tavobsl: settings get: cannot write "), std::string::npos) << bad.out;
}

TEST(SettingsCliTest, RestoreKeepsTheDevicesOwnIdentityUnlessAsked) {
  TempDir dir;
  const std::string backup = dir.File("a.json");
  // Both units share the devid IDA but differ in name and sn. The restore should note the two
  // fields that differ and say nothing about the matching one.
  TavosimProcess unitA(Rx70({"--setting-i", "UNITA", "--setting-sn", "SN-A", "--setting-devid",
                             "IDA", "--setting-site", "Field A"}));
  ASSERT_EQ(Tavobsl("settings get --output " + backup + " --port " + unitA.port()).status, 0);

  TavosimProcess unitB(
      Rx70({"--setting-i", "UNITB", "--setting-sn", "SN-B", "--setting-devid", "IDA"}));
  // Without --include-identity, the site from the backup is written, but unitB keeps its own name
  // and sn. A "keeping" note is printed for each of them.
  Outcome r = Tavobsl("settings set --port " + unitB.port() + " --from " + backup);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("keeping the device's own name \"UNITB\" (the backup has \"UNITA\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("keeping the device's own sn \"SN-B\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("own deviceid"), std::string::npos) << "the same ID needs no note";
  Outcome after = Tavobsl("settings get --port " + unitB.port());
  EXPECT_NE(after.out.find("name: UNITB\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("sn: SN-B\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("site: Field A\n"), std::string::npos) << after.out;

  // With --include-identity, no identity field is kept. So no "keeping" note appears and the name
  // becomes UNITA.
  r = Tavobsl("settings set --include-identity --port " + unitB.port() + " --from " + backup);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("keeping"), std::string::npos) << r.out;
  after = Tavobsl("settings get --port " + unitB.port());
  EXPECT_NE(after.out.find("name: UNITA\n"), std::string::npos) << after.out;
}

TEST(SettingsCliTest, PartialRestoreNamesTheSettings) {
  TempDir dir;
  TavosimProcess logger(Rx70());
  Outcome saved = Tavobsl("settings get --json --port " + logger.port());
  ASSERT_EQ(saved.status, 0) << saved.out;
  // A negative interval and a bad authkey are never sent: those two fail, the rest is written.
  std::string text = saved.out;
  const size_t wake = text.find("\"wake\": ");
  ASSERT_NE(wake, std::string::npos);
  // Replaces the text from "wake": up to the next comma. For example, "wake": 600, becomes "wake":
  // -5, and the rest of the JSON stays valid.
  text.replace(wake, text.find(',', wake) - wake, "\"wake\": -5");
  const size_t key = text.find("\"authkey\": \"");
  ASSERT_NE(key, std::string::npos);
  // The text "authkey": " is 12 characters long, so key + 12 is the key's first digit. Setting it
  // to Z makes the key no longer hex.
  text.replace(key + 12, 1, "Z");
  tavotest::WriteFile(dir.File("b.json"), text);
  Outcome r = Tavobsl("settings set --port " + logger.port() + " --from " + dir.File("b.json"));
  // Status 10 is a partial write. The other settings were sent, and the two failures are listed by
  // name in this order.
  EXPECT_EQ(r.status, 10) << r.out;
  EXPECT_NE(r.out.find("tavobsl: settings set: some settings could not be written: wake, "
                       "authkey"),
            std::string::npos)
      << r.out;
}

TEST(SettingsCliTest, CtrlCStopsAWritingCommandAtASafePointAndSaysSo) {
  TempDir dir;
  TavosimProcess logger(Rx70({"--setting-site", "Before"}));
  Outcome saved = Tavobsl("settings get --json --port " + logger.port());
  ASSERT_EQ(saved.status, 0) << saved.out;
  std::string text = saved.out;
  // "Before" and "After!" are both six characters long. The backup then differs from the device
  // only in its site.
  text.replace(text.find("Before"), 6, "After!");
  tavotest::WriteFile(dir.File("b.json"), text);

  std::string out;
  // The pending interrupt is seen before the first write. The command exits with 130 and reports
  // that nothing was written.
  EXPECT_EQ(TavobslInterrupted(
                {"settings", "set", "--port", logger.port(), "--from", dir.File("b.json")}, &out),
            130)
      << out;
  EXPECT_NE(out.find("tavobsl: settings set: stopped by Ctrl-C; written: nothing; not written: "),
            std::string::npos)
      << out;
  // The site is still the old one, confirming that the interrupted command really wrote nothing.
  EXPECT_NE(Tavobsl("settings get --port " + logger.port()).out.find("site: Before\n"),
            std::string::npos);

  TavosimProcess zk3({"--device", "zk3", "--clock", "837441000"});
  // clock --set sees the same pending interrupt and must stop before setting the clock.
  EXPECT_EQ(TavobslInterrupted({"clock", "--set", "--port", zk3.port()}, &out), 130) << out;
  EXPECT_NE(out.find("tavobsl: clock: stopped by Ctrl-C before the clock was set: nothing was "
                     "written"),
            std::string::npos)
      << out;
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // the date and minute. The seconds are left unchecked.
  EXPECT_EQ(Tavobsl("clock --port " + zk3.port()).out.rfind("clock: 2026-07-15 14:30:", 0), 0u);
}

TEST(SettingsCliTest, BackupOfAnotherKindIsNotWritten) {
  TempDir dir;
  TavosimProcess rx70(Rx70());
  Outcome saved = Tavobsl("settings get --json --port " + rx70.port());
  ASSERT_EQ(saved.status, 0) << saved.out;
  tavotest::WriteFile(dir.File("b.json"), saved.out);
  TavosimProcess zk3({"--device", "zk3"});
  Outcome r = Tavobsl("settings set --port " + zk3.port() + " --from " + dir.File("b.json"));
  EXPECT_NE(r.status, 0);
  // The refusal names both the kind recorded in the file and the kind found on the port.
  EXPECT_NE(r.out.find("the file is from a Rx70, the port has a zK3"), std::string::npos) << r.out;
}

TEST(SettingsCliTest, MalformedBackupsAreRefusedBeforeConnecting) {
  // These identity members are shared by every case. Each case then differs from an acceptable
  // backup only in the part it tests.
  const std::string identity =
      "\"haveMask\": 16388, \"capabilities\": 99090423, \"typeCode\": 3, \"type\": \"Rx70\", "
      "\"newFirmware\": 1, \"versionText\": \"RX70 2.05\", \"version\": 205";
  struct Case {
    std::string text;
    const char* message;
  };
  // Each case pairs a malformed backup with text its error must contain. For example, a
  // 32-character site, a ports list holding 256 and a fractional wake are all refused as bad
  // values.
  const Case cases[] = {
      {"", "expected '{'"},
      {"{" + identity + ", \"site\": \"A\"} x", "text after the object"},
      {"{" + identity + ", \"site\": \"A\", \"site\": \"B\"}", "\"site\" given twice"},
      {"{" + identity + ", \"colour\": \"A\"}", "unknown setting \"colour\""},
      {"{" + identity + ", \"site\": 5}", "bad value for \"site\""},
      {"{" + identity + ", \"site\": \"" + std::string(32, 'x') + "\"}", "bad value for \"site\""},
      {"{" + identity + ", \"site\": \"A\\u0000B\"}", "bad string"},
      {"{" + identity + ", \"site\": \"A\", \"ports\": \"1 2 3 4 256\"}",
       "bad value for \"ports\""},
      {"{" + identity + ", \"site\": \"A\", \"wake\": 1.5}", "bad value for \"wake\""},
      {"{" + identity + "}", "\"site\" is missing"},  // haveMask holds the site
      {"{" + identity + ", \"site\": \"A\",}", "expected a member name"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    tavotest::WriteFile(dir.File("bad.json"), c.text);
    // The port path does not exist. So requiring no "connect" in the output shows that each file
    // is rejected before any attempt to open the port.
    Outcome r = Tavobsl("settings set --port /nonexistent/port --from " + dir.File("bad.json"));
    EXPECT_NE(r.status, 0) << c.text;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.text << "\n" << r.out;
    EXPECT_EQ(r.out.find("connect"), std::string::npos) << r.out;
  }
}

TEST(SettingsCliTest, ClockIsReadAndSet) {
  TavosimProcess zk3({"--device", "zk3", "--clock", "837441000"});
  Outcome got = Tavobsl("clock --port " + zk3.port());
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out.rfind("clock: 2026-07-15 14:30:", 0), 0u) << got.out;
  Outcome set = Tavobsl("clock --set --port " + zk3.port());
  EXPECT_EQ(set.status, 0) << set.out;
  // A successful set prints a line containing " set".
  EXPECT_NE(set.out.find(" set"), std::string::npos) << set.out;

  TavosimProcess waypost({"--device", "waypost"});  // no clock
  Outcome none = Tavobsl("clock --port " + waypost.port());
  EXPECT_NE(none.status, 0);
  // A device with no clock makes the read fail, and the code -1 is shown in the message.
  EXPECT_NE(none.out.find("tavobsl: clock: read failed (-1)"), std::string::npos) << none.out;
}

}  // namespace
