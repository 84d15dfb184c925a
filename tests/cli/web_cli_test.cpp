// tavobsl web check and web feedback, run as a separate process against the local web server.
#include <gtest/gtest.h>

#include <string>

#include "sim/web/web_server.h"
#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::RunCommand;

// Runs tavobsl with `args`; `out` receives its stdout and stderr. Returns its exit status.
int Tavobsl(const std::string& args, std::string* out) {
  // The string is cleared first, so `out` never keeps text from an earlier run, whatever
  // RunCommand does with existing contents.
  out->clear();
  return RunCommand(BuiltProgram("tavobsl") + " " + args + " 2>&1", out);
}

class WebCliTest : public ::testing::Test {
 protected:
  // Every test starts its own local server. The document below is the one that web check reads
  // when no --path is given, as the first test shows.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.SetDocument("/versionfinder/7QA-Firmware.txt", "4.10 http://t.example/7qa.html\n");
  }
  // Each run writes its log into the temporary directory. FeedbackPostsTheFormWithTheLog reads
  // back this same file as its attachment.
  std::string Log() const { return " --log " + dir_.File("tavobsl.errors.txt"); }

  tavotest::TempDir dir_;
  // Default options give a server that answers normally. The unreachable-service test builds its
  // own server with a fault.
  sim::WebServer server_{sim::WebServerOptions{}};
};

TEST_F(WebCliTest, CheckReportsANewerVersionAndExitsZero) {
  std::string out;
  ASSERT_EQ(Tavobsl("web check --server " + server_.url() + Log(), &out), 0) << out;
  EXPECT_NE(out.find("found: 4.10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("link: http://t.example/7qa.html\n"), std::string::npos) << out;
  EXPECT_NE(out.find("newer: yes\n"), std::string::npos) << out;

  // With --current 4.10 the found version is the same, so newer is false. The JSON line is
  // compared whole, including key order and the trailing newline.
  ASSERT_EQ(Tavobsl("web check --json --current 4.10 --server " + server_.url() + Log(), &out), 0)
      << out;
  EXPECT_EQ(out,
            "{\"current\": \"4.10\", \"found\": \"4.10\", \"link\": \"http://t.example/7qa.html\", "
            "\"download\": false, \"newer\": false}\n");
}

TEST_F(WebCliTest, CheckFailuresExitNonZeroWithTheWindowsText) {
  std::string out;
  server_.SetDocument("/bad.txt", "no link at all");
  // A document with no link fails to parse and shows error -1002.
  const int parse = Tavobsl("web check --path /bad.txt --server " + server_.url() + Log(), &out);
  EXPECT_NE(parse, 0);
  EXPECT_NE(out.find("[error -1002]"), std::string::npos) << out;

  // A path the server lacks gives a 404. It must end with an exit status different from the parse
  // failure's.
  const int missing = Tavobsl("web check --path /none.txt --server " + server_.url() + Log(), &out);
  EXPECT_NE(missing, 0);
  EXPECT_NE(missing, parse);
  EXPECT_NE(out.find("Error connecting to Tavrion's version check service."), std::string::npos)
      << out;
  EXPECT_NE(out.find("404"), std::string::npos) << out;
}

TEST_F(WebCliTest, FeedbackPostsTheFormWithTheLog) {
  const std::string log = dir_.File("tavobsl.errors.txt");
  // The earlier line must reach the attachment. This shows that the existing log is sent, not just
  // the lines this run adds.
  tavotest::WriteFile(log, "7 Dec 2026 9:05:03 - TavoBSL: earlier run\r\n");
  std::string out;
  ASSERT_EQ(Tavobsl("web feedback --name 'Ada Field' --email ada@h.example --type bug "
                    "--text 'It stopped.' --server " +
                        server_.url() + Log(),
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("Thank you for submitting your Bug Report."), std::string::npos) << out;
  const auto posts = server_.Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The form always has 14 parts. Part 2 holds the name, part 6 holds "Email", part 12 holds the
  // text, and part 13 is the log file attachment.
  ASSERT_EQ(posts[0].parts.size(), 14u);
  EXPECT_EQ(posts[0].parts[2].content, "Ada Field");
  EXPECT_EQ(posts[0].parts[6].content, "Email");
  EXPECT_EQ(posts[0].parts[12].content, "It stopped.");
  EXPECT_EQ(posts[0].parts[13].filename, "tavobsl.errors.txt");
  EXPECT_NE(posts[0].parts[13].content.find("earlier run"), std::string::npos);
}

TEST_F(WebCliTest, CheckPrintsTheLinkWithoutAskingAndTakesTheCommonOptions) {
  std::string out;
  // Neither quiet, verbose nor the default mode prompts. Each prints the link directly.
  for (const char* flags : {" -q", " -v", ""}) {
    ASSERT_EQ(Tavobsl("web check --server " + server_.url() + Log() + flags, &out), 0) << out;
    EXPECT_NE(out.find("available at http://t.example/7qa.html"), std::string::npos) << out;
    EXPECT_EQ(out.find("Would you like"), std::string::npos) << flags << "\n" << out;
  }
  // A second document with a different link must also be printed without asking.
  server_.SetDocument("/dl.txt", "4.20 http://t.example/7qa.exe\n");
  ASSERT_EQ(Tavobsl("web check --path /dl.txt --server " + server_.url() + Log(), &out), 0) << out;
  EXPECT_NE(out.find("link: http://t.example/7qa.exe\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Would you like"), std::string::npos) << out;
}

TEST_F(WebCliTest, FeedbackAttachesTheDefaultLogUnlessToldNot) {
  // With no --log given, the default log is placed under this XDG_DATA_HOME. So the first post
  // attaches a log that already holds this run's "web feedback" line.
  const std::string env = "XDG_DATA_HOME='" + dir_.File("data") + "'";
  std::string out;
  for (const char* noLog : {"", " --no-log"}) {
    const int status =
        tavotest::RunCommand(env + " " + BuiltProgram("tavobsl") +
                                 " web feedback -q --name Ada --respond none --text Hi --server " +
                                 server_.url() + noLog + " 2>&1",
                             &out);
    ASSERT_EQ(status, 0) << noLog << "\n" << out;
  }
  const auto posts = server_.Posts();
  ASSERT_EQ(posts.size(), 2u);
  ASSERT_EQ(posts[0].parts.size(), 14u);
  EXPECT_EQ(posts[0].parts[13].filename, "tavobsl.errors.txt");
  EXPECT_NE(posts[0].parts[13].content.find("web feedback"), std::string::npos);
  // With --no-log, none of the second post's parts carries a filename, so nothing is attached.
  for (const auto& part : posts[1].parts) EXPECT_EQ(part.filename, "") << part.content;
}

// The three forms lack a name, have a space in the email address, or name a missing file. Each
// must fail before contacting the server, so it records no requests and no posts.
TEST_F(WebCliTest, FeedbackChecksTheFormBeforeAnythingIsSent) {
  std::string out;
  EXPECT_NE(
      Tavobsl("web feedback --email 'ada @h.example' --server " + server_.url() + Log(), &out), 0);
  EXPECT_NE(out.find("Please enter your name in the name field"), std::string::npos) << out;
  EXPECT_NE(
      Tavobsl("web feedback --name Ada --email 'ada @h.example' --server " + server_.url() + Log(),
              &out),
      0);
  EXPECT_NE(out.find("Please remove any space characters in the email address."), std::string::npos)
      << out;
  EXPECT_NE(Tavobsl("web feedback --name Ada --respond none --file " + dir_.File("gone.txt") +
                        " --server " + server_.url() + Log(),
                    &out),
            0);
  EXPECT_NE(out.find("can't be found"), std::string::npos) << out;
  EXPECT_EQ(server_.Requests("/"), 0);
  EXPECT_TRUE(server_.Posts().empty());
}

TEST(WebCli, FeedbackToAnUnreachableServiceShowsTheInternetAccessError) {
  sim::WebServerOptions options;
  // kRefuse makes the server refuse connections, so the feedback post cannot reach it.
  options.fault = sim::WebFault::kRefuse;
  sim::WebServer server(options);
  ASSERT_TRUE(server.Start());
  tavotest::TempDir dir;
  std::string out;
  EXPECT_NE(Tavobsl("web feedback --name Ada --respond none --no-log --log " + dir.File("l.txt") +
                        " --server " + server.url(),
                    &out),
            0);
  EXPECT_NE(out.find("Internet Access Error"), std::string::npos) << out;
  EXPECT_NE(out.find("(127.0.0.1)"), std::string::npos) << out;
}

}  // namespace
