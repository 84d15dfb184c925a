// tavobsl settings and tavobsl clock against tavosim: a logger's configuration backed up,
// written to a fresh logger and read back the same; backups that are refused before anything
// is sent; the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::RunCommand;
using tavotest::TavosimProcess;
using tavotest::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Tavobsl(const std::string& args) {
  Outcome r;
  r.status = RunCommand(BuiltProgram("tavobsl") + " " + args + " 2>&1", &r.out);
  return r;
}

std::vector<std::string> Rx70(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--device", "rx70", "--modem", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(SettingsCliTest, BackupRestoredToAFreshLoggerReadsBackTheSame) {
  TempDir dir;
  const std::string backup = dir.File("rx70.json");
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
  EXPECT_NE(saved.out.find("\"site\": \"Hill 4, \\\"East\\\"\""), std::string::npos) << saved.out;

  TavosimProcess fresh(Rx70());
  ASSERT_FALSE(fresh.port().empty());
  Outcome before = Tavobsl("settings get --json --port " + fresh.port());
  ASSERT_EQ(before.status, 0) << before.out;
  ASSERT_NE(before.out, saved.out);

  Outcome restored = Tavobsl("settings set --port " + fresh.port() + " --from " + backup);
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_NE(restored.out.find("restored "), std::string::npos) << restored.out;
  Outcome after = Tavobsl("settings get --json --port " + fresh.port());
  ASSERT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(after.out, saved.out);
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
  EXPECT_NE(r.out.find("the file is from a Rx70, the port has a zK3"), std::string::npos) << r.out;
}

TEST(SettingsCliTest, MalformedBackupsAreRefusedBeforeConnecting) {
  const std::string identity =
      "\"haveMask\": 16388, \"capabilities\": 99090423, \"typeCode\": 3, \"type\": \"Rx70\", "
      "\"newFirmware\": 1, \"versionText\": \"RX70 2.05\", \"version\": 205";
  struct Case {
    std::string text;
    const char* message;
  };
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
  EXPECT_NE(set.out.find(" set"), std::string::npos) << set.out;

  TavosimProcess waypost({"--device", "waypost"});  // no clock
  Outcome none = Tavobsl("clock --port " + waypost.port());
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.out.find("clock: read failed (-1)"), std::string::npos) << none.out;
}

}  // namespace
