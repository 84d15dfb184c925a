// The version service's answers: the document reader as a table, then whole checks against the
// local web server, its faults and the time-outs.
#include "web/version_check.h"

#include <gtest/gtest.h>

#include "sim/web/web_server.h"
#include "support/test_support.h"

namespace {

// One document body and what ParseVersionAnswer must make of it. link and download are checked
// only when result is positive.
struct AnswerCase {
  const char* body;
  int result;
  const char* link;
  bool download;
};

// Versions are read as hundredths: "4.10" → 410, "4" → 400 and "0.5" → 50, while "12" → 12 and
// "410" → 410 stay as written. Fractions round, so "4.125" → 413. Zero, negative, non-numeric,
// trailing junk and overlong numbers fail with kWebParseError. In these cases the links ending in
// .exe, even with a query string after it, are the downloads.
TEST(ParseVersionAnswer, ReadsTheVersionAndLinkOfTheServicesDocuments) {
  const AnswerCase cases[] = {
      {"4.10 http://www.tavrion.com/firmware/7qa.html", 410,
       "http://www.tavrion.com/firmware/7qa.html", false},
      // The character before "http" is dropped: "500http..." is version 50, unscaled.
      {"500http://dl.tavrion.com/7qa-setup.exe", 50, "http://dl.tavrion.com/7qa-setup.exe", true},
      {"0.5 https://x.example/p", 50, "https://x.example/p", false},
      {"12 https://x.example/p", 12, "https://x.example/p", false},
      {"4 https://x.example/p", 400, "https://x.example/p", false},
      {"410\nhttps://x.example/p\r\n", 410, "https://x.example/p", false},
      {"\r\n 4.05\thttps://x.example/a.exe?x=1  ", 405, "https://x.example/a.exe?x=1", true},
      // The link ends at the first white space.
      {"4.10 https://x.example/p and some words", 410, "https://x.example/p", false},
      {"4.125 https://x.example/p", 413, "https://x.example/p", false},  // 412.5 rounds up
      {"no link here 4.10", kWebParseError, "", false},
      {"", kWebParseError, "", false},
      {"0 https://x.example/p", kWebParseError, "", false},
      {"0.00 https://x.example/p", kWebParseError, "", false},
      {"-5 https://x.example/p", kWebParseError, "", false},
      {"https://x.example/p", kWebParseError, "", false},  // no version text at all
      {"four https://x.example/p", kWebParseError, "", false},
      {"4.1x https://x.example/p", kWebParseError, "", false},
      {"99999999999 https://x.example/p", kWebParseError, "", false},
      // Only http and https links with a host go to a browser.
      {"4.10 httpfoo", kWebParseError, "", false},
      {"4.10 http:///path", kWebParseError, "", false},
      {"4.10 http://", kWebParseError, "", false},
      {"4.10 https:// x.example", kWebParseError, "", false},
      {"4.10 httpx://x.example/", kWebParseError, "", false},
  };
  // For failures only the result code is compared.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.body);
    const VersionAnswer answer = ParseVersionAnswer(c.body);
    EXPECT_EQ(answer.result, c.result);
    if (c.result > 0) {
      // On success, version holds the same number as result.
      EXPECT_EQ(answer.version, static_cast<unsigned>(c.result));
      EXPECT_EQ(answer.link, c.link);
      EXPECT_EQ(answer.download, c.download);
    }
  }
}

// A link longer than the limit is cut to its first 999 characters and is not rejected.
TEST(ParseVersionAnswer, KeepsAtMost999CharactersOfTheLink) {
  const std::string link = "https://x.example/" + std::string(1200, 'a');
  const VersionAnswer answer = ParseVersionAnswer("4.10 " + link);
  ASSERT_EQ(answer.result, 410);
  EXPECT_EQ(answer.link, link.substr(0, 999));
}

// Builds a check as if the service had answered with found, for the given current version. result
// and answer.result both carry found.
VersionCheck Found(unsigned current, unsigned found, const char* link, bool download) {
  VersionCheck check;
  check.current = current;
  check.result = static_cast<int>(found);
  check.answer = {static_cast<int>(found), found, link, download};
  return check;
}

// Builds a failed check with the given result code and error text, for current version 400.
VersionCheck Failed(int result, const char* error) {
  VersionCheck check;
  check.current = 400;
  check.result = result;
  check.error = error;
  return check;
}

// quiet stands for an automatic check. A nullptr caption means no message at all.
struct MessageCase {
  const char* what;
  VersionCheck check;
  bool quiet;
  const char* caption;  // nullptr: nothing shown
  const char* text;
  bool yesNo;
};

// Automatic checks speak only when a newer version exists. Manual checks also report being
// current, being ahead, and errors. Newer versions ask yes or no, and the download text leaves the
// link out. A connection error adds "Error:" and the reason only when there is a reason. Result 0
// means nothing was asked, and it shows nothing even for a manual check.
TEST(VersionCheckMessage, ShowsWhatTheCheckFoundToTheUser) {
  const char* title = "7QA Sensor Firmware Updater";
  const MessageCase cases[] = {
      {"newer page", Found(400, 410, "http://t.example/7qa.html", false), true,
       "New Version Available",
       "There is information about a newer version of 7QA Sensor Firmware Updater\navailable at "
       "http://t.example/7qa.html\n\nWould you like to visit this page with your web browser now?",
       true},
      {"newer download", Found(400, 500, "http://t.example/setup.exe", true), false,
       "New Version Available",
       "There is newer version of 7QA Sensor Firmware Updater available for download.\n\nWould you "
       "like to download this new version with your web browser now?",
       true},
      {"latest, manual", Found(410, 410, "http://t.example/p", false), false, "Version Finder",
       "You are using the latest version of 7QA Sensor Firmware Updater.", false},
      {"latest, automatic", Found(410, 410, "http://t.example/p", false), true, nullptr, "", false},
      {"older, manual", Found(410, 400, "http://t.example/p", false), false, "Version Finder",
       "You are running a newer version of 7QA Sensor Firmware Updater\nthan is available from "
       "Tavrion's web site.",
       false},
      {"older, automatic", Found(410, 400, "http://t.example/p", false), true, nullptr, "", false},
      {"parse error, manual", Failed(kWebParseError, ""), false, "Version Check Error",
       "Error parsing the version information returned by \nTavrion's version check service.\n"
       "[error -1002]\n\nPlease try again or contact Tavrion for help.",
       false},
      {"parse error, automatic", Failed(kWebParseError, ""), true, nullptr, "", false},
      {"connection error with a reason", Failed(kWebConnectError, "Connection refused"), false,
       "Version Check Error",
       "Error connecting to Tavrion's version check service.\nThis feature requires your computer "
       "to be connected \nto the internet.\n\n\nPlease make a connection to the internet and try "
       "again.\n\nError: Connection refused",
       false},
      {"connection error without a reason", Failed(kWebConnectError, ""), false,
       "Version Check Error",
       "Error connecting to Tavrion's version check service.\nThis feature requires your computer "
       "to be connected \nto the internet.\n\n\nPlease make a connection to the internet and try "
       "again.",
       false},
      {"connection error, automatic", Failed(kWebConnectError, "x"), true, nullptr, "", false},
      {"nothing asked", Failed(0, ""), false, nullptr, "", false},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = VersionCheckMessage(c.check, title, c.quiet);
    if (c.caption == nullptr) {
      EXPECT_FALSE(message.has_value());
      continue;
    }
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->caption, c.caption);
    EXPECT_EQ(message->text, c.text);
    EXPECT_EQ(message->yesNo, c.yesNo);
  }
}

// Each test gets a fresh local server and a client that writes into a captured log, so tests can
// look for logged failures.
class VersionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  sim::WebServer server_{sim::WebServerOptions{}};
  tavotest::CapturedLog log_;
  WebClient client_{log_.get()};
};

// result is the parsed version. IsNewerVersion compares it with the current version, so an equal
// version is not newer.
TEST_F(VersionServiceTest, FindsANewerPageAndTheLatestVersion) {
  server_.SetDocument("/versionfinder/7QA-Firmware.txt", "4.10 http://t.example/7qa.html\r\n");
  VersionCheck check = CheckVersion(client_, server_.url(), 400, "/versionfinder/7QA-Firmware.txt");
  EXPECT_EQ(check.result, 410);
  EXPECT_EQ(check.answer.link, "http://t.example/7qa.html");
  EXPECT_TRUE(IsNewerVersion(check));

  check = CheckVersion(client_, server_.url(), 410, "/versionfinder/7QA-Firmware.txt");
  EXPECT_EQ(check.result, 410);
  EXPECT_FALSE(IsNewerVersion(check));
}

// An empty path or a current version of 0 gives result 0, and no request reaches the server.
TEST_F(VersionServiceTest, AsksNothingWithoutAPathOrACurrentVersion) {
  EXPECT_EQ(CheckVersion(client_, server_.url(), 400, "").result, 0);
  EXPECT_EQ(CheckVersion(client_, server_.url(), 0, "/versionfinder/7QA-Firmware.txt").result, 0);
  EXPECT_EQ(server_.Requests("/versionfinder/7QA-Firmware.txt"), 0);
}

// The client follows the redirect to the document, and the .exe link marks a download.
TEST_F(VersionServiceTest, FollowsARedirectToTheDocument) {
  server_.SetRedirect("/versionfinder/old.txt", "/versionfinder/new.txt");
  server_.SetDocument("/versionfinder/new.txt", "5.00 https://t.example/setup.exe");
  const VersionCheck check = CheckVersion(client_, server_.url(), 400, "/versionfinder/old.txt");
  EXPECT_EQ(check.result, 500);
  EXPECT_TRUE(check.answer.download);
}

// A missing document (404) and a failing server (500) both become kWebConnectError with the status
// in the error text, and the failure is logged.
TEST_F(VersionServiceTest, AMissingDocumentOrAFailingServerIsAConnectionErrorWithItsReason) {
  VersionCheck check = CheckVersion(client_, server_.url(), 400, "/versionfinder/none.txt");
  EXPECT_EQ(check.result, kWebConnectError);
  EXPECT_NE(check.error.find("404"), std::string::npos) << check.error;

  server_.SetFault(sim::WebFault::kServerError);
  server_.SetDocument("/v.txt", "4.10 http://t.example/");
  check = CheckVersion(client_, server_.url(), 400, "/v.txt");
  EXPECT_EQ(check.result, kWebConnectError);
  EXPECT_NE(check.error.find("500"), std::string::npos) << check.error;
  EXPECT_TRUE(log_.Contains("failed")) << log_.Text();
}

// A server that refuses connections also gives kWebConnectError, with a non-empty reason.
TEST(VersionService, ARefusedConnectionIsAConnectionError) {
  sim::WebServerOptions options;
  options.fault = sim::WebFault::kRefuse;
  sim::WebServer server(options);
  ASSERT_TRUE(server.Start());
  WebClient client;
  const VersionCheck check = CheckVersion(client, server.url(), 400, "/v.txt");
  EXPECT_EQ(check.result, kWebConnectError);
  EXPECT_FALSE(check.error.empty());
}

// The server is slowed far past the 300 total limit of WebTimeouts{5000, 300, 0}. The request must
// end as a connection error whose text says it timed out. "imed out" matches that phrase in either
// case.
TEST(VersionService, ASlowServerEndsAtTheTotalTimeOut) {
  sim::WebServer server(sim::WebServerOptions{});
  ASSERT_TRUE(server.Start());
  server.SetDocument("/v.txt", "4.10 http://t.example/");
  server.SetFault(sim::WebFault::kSlow, 60000);
  WebClient client;
  std::string body;
  std::string error;
  const int rc = WebGet(client, server.url() + "/v.txt", WebTimeouts{5000, 300, 0}, body, error);
  EXPECT_EQ(rc, kWebConnectError);
  EXPECT_NE(error.find("imed out"), std::string::npos) << error;
  server.Stop();
}

// Any other scheme, or an address with no scheme, gives kWebConnectError with a reason.
TEST(VersionService, OnlyHttpAndHttpsAddressesAreAsked) {
  WebClient client;
  for (const char* url : {"file:///etc/passwd", "ftp://x.example/v.txt", "/versionfinder/x.txt"}) {
    SCOPED_TRACE(url);
    std::string body;
    std::string error;
    EXPECT_EQ(WebGet(client, url, kVersionCheckTimeouts, body, error), kWebConnectError);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
