// The feedback form's checks and texts, and the post itself against the local feedback service.
#include "web/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/web/web_server.h"
#include "support/test_support.h"

namespace {

using tavotest::TempDir;

// Builds a form that passes validation. Each case below changes only what it tests. respondVia 2
// appears in the post as "Telephone (morning is best)" and feedbackType 2 as "Bug Report".
FeedbackForm GoodForm() {
  FeedbackForm form;
  form.name = "Ada Field";
  form.company = "Hydro Survey";
  form.email = "ada@hydro.example";
  form.telephone = "555 0101";
  form.respondVia = 2;
  form.feedbackType = 2;
  form.description = "The sensor stopped\r\nafter the update.";
  return form;
}

// A nullptr caption means ValidateFeedback must report no problem. focus is the field the problem
// must point at.
struct ValidationCase {
  const char* what;
  void (*change)(FeedbackForm&);
  const char* caption;  // nullptr: passes
  FeedbackField focus;
  const char* text;
};

// The cases fix the order of the checks. A missing name wins over a bad address. Missing contact
// details are reported before a bad representative address is looked at. With respondVia 0, no
// contact is needed at all. A bad representative address is reported before the user's own bad
// address. A space in an address adds one more paragraph to the text.
TEST(ValidateFeedback, ChecksTheFormInOrder) {
  const ValidationCase cases[] = {
      {"complete form", [](FeedbackForm&) {}, nullptr, FeedbackField::kName, ""},
      {"no name, bad address too",
       [](FeedbackForm& f) {
         f.name.clear();
         f.email = "x";
       },
       "Missing Information", FeedbackField::kName, "Please enter your name in the name field"},
      {"no way to respond",
       [](FeedbackForm& f) {
         f.email.clear();
         f.telephone.clear();
         f.emailTo = "bad";
       },
       "Missing Information", FeedbackField::kTelephone,
       "Please enter your phone number or email address so Tavrion can respond to your feedback."},
      {"no contact, no response wanted",
       [](FeedbackForm& f) {
         f.email.clear();
         f.telephone.clear();
         f.respondVia = 0;
       },
       nullptr, FeedbackField::kName, ""},
      {"representative without @",
       [](FeedbackForm& f) {
         f.emailTo = "rep.example";
         f.email = "x";
       },
       "Bad Email Address", FeedbackField::kEmailTo,
       "The email address you entered for your Tavrion\nRepresentative isn't complete.\n\nPlease "
       "enter a complete email address including\nthe '@' symbol and domain name."},
      {"address without @", [](FeedbackForm& f) { f.email = "ada.hydro.example"; },
       "Bad Email Address", FeedbackField::kEmail,
       "The email address you entered doesn't seem to be correct.\n\nPlease enter a complete "
       "email address including\nthe '@' symbol and domain name."},
      {"address with @ and a space", [](FeedbackForm& f) { f.email = "ada @hydro.example"; },
       "Bad Email Address", FeedbackField::kEmail,
       "The email address you entered doesn't seem to be correct.\n\nPlease enter a complete "
       "email address including\nthe '@' symbol and domain name.\n\nPlease remove any space "
       "characters in the email address."},
  };
  // Each case starts from a fresh GoodForm, so a change made for one case never carries into the
  // next.
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    FeedbackForm form = GoodForm();
    c.change(form);
    const auto problem = ValidateFeedback(form);
    if (c.caption == nullptr) {
      EXPECT_FALSE(problem.has_value());
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->message.caption, c.caption);
    EXPECT_EQ(problem->message.text, c.text);
    EXPECT_EQ(problem->focus, c.focus);
  }
}

// 8388608 bytes (8 × 1048576) is still allowed and one byte more is refused. The text gives the
// size in MB with one decimal: 8388609 bytes reads 8.0, and 19 × 1048576 / 2 = 9961472 bytes reads
// 9.5.
TEST(FeedbackTexts, FileSizeLimitIsEightMebibytes) {
  EXPECT_FALSE(FileSizeMessage("log.txt", 8388608).has_value());
  const auto message = FileSizeMessage("big.bin", 8388609);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->caption, "File Size Error");
  EXPECT_EQ(message->text,
            "The file \"big.bin\" is too big.\n\nThe maximun file size you can send with your "
            "feedback\nis 8 megabytes (this file is 8.0 MB).\n\nPlease choose a different file to "
            "send.");
  EXPECT_NE(FileSizeMessage("big.bin", 19 * 1048576 / 2)->text.find("(this file is 9.5 MB)"),
            std::string::npos);
}

// respondVia values outside the table, above or below, give the fixed "Unknown RespondVia" text.
// An unknown feedback type falls back to General Feedback with the log box ticked.
TEST(FeedbackTexts, ChoicesTypesAndComputer) {
  EXPECT_EQ(RespondViaText(4), "Telephone (afternoon is best)");
  EXPECT_EQ(RespondViaText(5), "Unknown RespondVia");
  EXPECT_EQ(RespondViaText(-1), "Unknown RespondVia");
  EXPECT_EQ(FeedbackTypeFor(3).name, "Other Feedback");
  EXPECT_TRUE(FeedbackTypeFor(2).logChecked);
  const FeedbackType unknown = FeedbackTypeFor(7);
  EXPECT_EQ(unknown.name, "General Feedback");
  EXPECT_TRUE(unknown.logChecked);

  EXPECT_EQ(ComputerInformationFrom("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                    "(bookworm)\"\n",
                                    "Linux", "6.1.0-18-amd64", "x86_64"),
            "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 x86_64 (Version 6.1 build 0)");
  // Without PRETTY_NAME the name becomes "Unknown Linux Platform". An empty machine is left out of
  // the text and not written as an empty word.
  EXPECT_EQ(ComputerInformationFrom("", "Linux", "5.15.153.1-microsoft-standard-WSL2", ""),
            "Unknown Linux Platform Linux 5.15.153.1-microsoft-standard-WSL2 (Version 5.15 build "
            "153)");
  // A release with no numbers in it gives Version 0.0 build 0 and does not fail.
  EXPECT_EQ(ComputerInformationFrom("PRETTY_NAME=Alpine", "Linux", "weird", "arm"),
            "Alpine Linux weird arm (Version 0.0 build 0)");
}

// A store in memory, standing for the application's options store.
class MemoryStore : public TextStore {
 public:
  // Names never written read as nullopt, so the load functions fall back to their defaults.
  std::optional<std::string> Read(std::string_view name) const override {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Every write succeeds, so a failing save in these tests could only come from
  // SaveFeedbackContact itself.
  bool Write(std::string_view name, std::string_view value) override {
    values[std::string(name)] = std::string(value);
    return true;
  }
  std::map<std::string, std::string> values;
};

// An empty store loads an empty contact. The saved telephone lands under the name "Phone". Storing
// only the feedback server changes that endpoint alone; the version server keeps
// kDefaultWebServer.
TEST(FeedbackContact, RoundTripsThroughTheStore) {
  MemoryStore store;
  EXPECT_EQ(LoadFeedbackContact(store).email, "");
  ASSERT_TRUE(
      SaveFeedbackContact(store, {"Ada", "Hydro", "555", "ada@h.example", "rep@t.example"}));
  EXPECT_EQ(store.values.at("Phone"), "555");
  const FeedbackContact contact = LoadFeedbackContact(store);
  EXPECT_EQ(contact.name, "Ada");
  EXPECT_EQ(contact.emailTo, "rep@t.example");

  EXPECT_EQ(LoadWebEndpoints(store).feedbackServer, kDefaultWebServer);
  store.values[kFeedbackServerValue] = "http://127.0.0.1:8080";
  EXPECT_EQ(LoadWebEndpoints(store).feedbackServer, "http://127.0.0.1:8080");
  EXPECT_EQ(LoadWebEndpoints(store).versionServer, kDefaultWebServer);
}

// Each test gets its own local feedback service storing posts under feedbackDir_, a temporary
// folder for its files, and a context whose first attachment is an errors log that already holds
// one line.
class FeedbackPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    context_.productTitle = "7QA Sensor Firmware Updater";
    context_.productVersion = "7QA Sensor 4.00";
    context_.registeredName = "";
    context_.defaultRecipient = "support@t.example";
    context_.attachments[0] = dir_.File("7QA Sensor Firmware Updater.errors.txt");
    context_.installPath = "/opt/tavobsl/bin/tavobsl";
    tavotest::WriteFile(context_.attachments[0], "7 Dec 2026 9:05:03 - TavoBSL: started\r\n");
  }

  // Writes size bytes of a repeating a–z pattern in 64 KiB blocks, with the last block cut to what
  // is left. A 5-byte file therefore holds "abcde", which the file name test relies on.
  std::string MakeFile(const std::string& name, size_t size) {
    const std::string path = dir_.File(name);
    std::ofstream out(path, std::ios::binary);
    std::string block(65536, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (size_t left = size; left > 0;) {
      const size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return path;
  }

  // Every call shares outcome_, so tests read file messages and errors from it afterwards.
  // kFeedbackTimeouts applies unless a test passes its own limits.
  int Post(const FeedbackForm& form, const WebProgressHook& progress = {},
           const WebTimeouts& limits = kFeedbackTimeouts) {
    return PostFeedback(client_, server_.url(), context_, form, outcome_, progress, limits);
  }

  TempDir dir_;
  TempDir feedbackDir_;
  sim::WebServer server_{sim::WebServerOptions{0, "", feedbackDir_.path()}};
  WebClient client_;
  FeedbackContext context_;
  FeedbackOutcome outcome_;
};

// The 13 text fields come first, each without a file name, then the log, then the chosen file: 15
// parts in all. The subject is the product title plus the type's name. Software Version joins
// title and version with " version ".
TEST_F(FeedbackPostTest, PostsTheFieldsInOrderThenTheLogThenTheChosenFile) {
  // Cookies the service set when the form opened travel with the post.
  std::string error;
  // Asking the service first gets the session cookie that the post must carry back. A result of 1
  // means the service answered.
  ASSERT_EQ(TestFeedbackService(client_, server_.url(), error), 1) << error;
  FeedbackForm form = GoodForm();
  form.chosenFile = MakeFile("readings.csv", 1000);
  ASSERT_EQ(Post(form), 1) << outcome_.lastError;

  const auto posts = server_.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const sim::WebPost& post = posts[0];
  EXPECT_EQ(post.accept, "text/html, */*");
  EXPECT_EQ(post.userAgent, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(post.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << post.contentType;
  EXPECT_NE(post.cookie.find("tavosim-session=feedback"), std::string::npos) << post.cookie;

  const std::pair<const char*, std::string> expected[] = {
      {"EmailTo", "support@t.example"},
      {"EmailSubject", "7QA Sensor Firmware Updater Bug Report"},
      {"Name", "Ada Field"},
      {"Company Name", "Hydro Survey"},
      {"Email", "ada@hydro.example"},
      {"Telephone", "555 0101"},
      {"Respond Via", "Telephone (morning is best)"},
      {"Registered Name", ""},
      {"Registered Company", ""},
      {"Software Version", "7QA Sensor Firmware Updater version 7QA Sensor 4.00"},
      {"Installation Path", "/opt/tavobsl/bin/tavobsl"},
      {"Computer Information", ComputerInformation()},
      {"Feedback", "The sensor stopped\r\nafter the update."},
  };
  // The two parts beyond the field list are the log and the chosen file.
  ASSERT_EQ(post.parts.size(), std::size(expected) + 2);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(post.parts[i].name, expected[i].first);
    EXPECT_EQ(post.parts[i].content, expected[i].second);
    EXPECT_EQ(post.parts[i].filename, "");
  }
  // Part 13 is the log, named by its base name and sent as text/plain. Part 14 is the chosen file,
  // whose type follows its extension: .csv gives text/csv.
  const sim::WebPart& log = post.parts[13];
  EXPECT_EQ(log.name, "7QA Sensor Firmware Updater.errors.txt");
  EXPECT_EQ(log.filename, "7QA Sensor Firmware Updater.errors.txt");
  EXPECT_EQ(log.contentType, "text/plain");
  EXPECT_EQ(log.content, tavotest::ReadFile(context_.attachments[0]));
  const sim::WebPart& chosen = post.parts[14];
  EXPECT_EQ(chosen.name, "readings.csv");
  EXPECT_EQ(chosen.contentType, "text/csv");
  EXPECT_EQ(chosen.content, tavotest::ReadFile(form.chosenFile));

  // The stored copy: fields in order, the files beside them.
  const std::string fields = tavotest::ReadFile(post.folder + "/fields.txt");
  // The stored copy starts with the recipient and subject lines. Line breaks inside a value are
  // stored as the escaped text \r\n, so each field stays on one line.
  EXPECT_EQ(fields.rfind("EmailTo=support@t.example\nEmailSubject=", 0), 0u) << fields;
  EXPECT_NE(fields.find("Feedback=The sensor stopped\\r\\nafter the update.\n"), std::string::npos);
  // The chosen file is stored under files/ with the prefix "15-" before its name.
  EXPECT_EQ(tavotest::ReadFile(post.folder + "/files/15-readings.csv"),
            tavotest::ReadFile(form.chosenFile));

  // Result 1 gives a thank-you text naming the feedback type.
  EXPECT_EQ(FeedbackResultMessage(1, form, outcome_)->text,
            "Thank you for submitting your Bug Report.");
}

// A non-empty emailTo takes the place of context_.defaultRecipient in the first part.
TEST_F(FeedbackPostTest, TheRepresentativesAddressReplacesTheDefaultRecipient) {
  FeedbackForm form = GoodForm();
  form.emailTo = "rep@t.example";
  ASSERT_EQ(Post(form), 1) << outcome_.lastError;
  EXPECT_EQ(server_.Posts().at(0).parts.at(0).content, "rep@t.example");
}

// A log file that does not exist does not fail the post. Only the 13 field parts are sent, since
// no file is chosen either.
TEST_F(FeedbackPostTest, AMissingLogIsSkippedSilently) {
  context_.attachments[0] = dir_.File("no such.errors.txt");
  ASSERT_EQ(Post(GoodForm()), 1) << outcome_.lastError;
  EXPECT_EQ(server_.Posts().at(0).parts.size(), 13u);
}

// Exactly 8388608 bytes passes CheckChosenFile and arrives whole. The .bin extension, which has no
// known type, goes as application/octet-stream. The hook returns true to keep the upload going.
// Its last call must report sent equal to total, and that total must exceed kUploadBarBytes.
TEST_F(FeedbackPostTest, AChosenFileUpToEightMebibytesIsSentWhole) {
  FeedbackForm form = GoodForm();
  form.chosenFile = MakeFile("capture.bin", 8388608);
  EXPECT_FALSE(CheckChosenFile(form.chosenFile).has_value());
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  ASSERT_EQ(Post(form,
                 [&](uint64_t sent, uint64_t total) {
                   seen.emplace_back(sent, total);
                   return true;
                 }),
            1)
      << outcome_.lastError;
  const auto posts = server_.Posts();
  const sim::WebPart& chosen = posts.at(0).parts.back();
  EXPECT_EQ(chosen.contentType, "application/octet-stream");
  EXPECT_EQ(chosen.content.size(), 8388608u);
  EXPECT_EQ(chosen.content, tavotest::ReadFile(form.chosenFile));
  // The progress hook saw the upload's size, above the progress bar's threshold, and its end.
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.back().second, kUploadBarBytes);
  EXPECT_EQ(seen.back().first, seen.back().second);
}

// The size is checked again when posting, not only when the file is chosen. The extra byte makes
// PostFeedback return 0 with a File Size Error in outcome_.fileMessage, and the server sees no
// post. Result 0 gives no result message.
TEST_F(FeedbackPostTest, AFileThatGrewPastEightMebibytesAfterChoosingIsNotSent) {
  FeedbackForm form = GoodForm();
  form.chosenFile = MakeFile("capture.bin", 8388608);
  ASSERT_FALSE(CheckChosenFile(form.chosenFile).has_value());
  std::ofstream(form.chosenFile, std::ios::app) << 'x';  // one byte more

  EXPECT_EQ(Post(form), 0);
  ASSERT_TRUE(outcome_.fileMessage.has_value());
  EXPECT_EQ(outcome_.fileMessage->caption, "File Size Error");
  EXPECT_NE(outcome_.fileMessage->text.find("\"capture.bin\" is too big"), std::string::npos);
  EXPECT_TRUE(server_.Posts().empty());
  EXPECT_FALSE(FeedbackResultMessage(0, form, outcome_).has_value());
}

// A missing file is caught before any request: the server has no post, and the feedback script was
// never asked.
TEST_F(FeedbackPostTest, AMissingChosenFilePostsNothing) {
  FeedbackForm form = GoodForm();
  form.chosenFile = dir_.File("gone.txt");
  EXPECT_EQ(Post(form), 0);
  ASSERT_TRUE(outcome_.fileMessage.has_value());
  EXPECT_EQ(outcome_.fileMessage->caption, "Error Reading File");
  EXPECT_EQ(outcome_.fileMessage->text,
            "Error sending the file \"gone.txt\". \nThe file is empty or can't be found on the "
            "system.\n\nPlease check your file name and try again.");
  EXPECT_TRUE(server_.Posts().empty());
  EXPECT_EQ(server_.Requests("/php-bin/app_feedback.php"), 0);
}

// Reading a folder fails, and the system's reason is added after "Error:". CheckChosenFile gives
// the same text as the post, so both paths produce one message.
TEST_F(FeedbackPostTest, AChosenFileThatCannotBeReadNamesTheReason) {
  FeedbackForm form = GoodForm();
  form.chosenFile = dir_.path();  // a folder: opened, but no file to send
  EXPECT_EQ(Post(form), 0);
  ASSERT_TRUE(outcome_.fileMessage.has_value());
  const std::string name = std::filesystem::path(dir_.path()).filename().string();
  EXPECT_EQ(outcome_.fileMessage->text, "Error sending the file \"" + name +
                                            "\". \n\nPlease try again.\n\nError: Is a directory");
  EXPECT_EQ(CheckChosenFile(form.chosenFile)->text, outcome_.fileMessage->text);
  EXPECT_TRUE(server_.Posts().empty());
}

// Quotes, CR, LF and backslash in the file name each become an underscore in both the part name
// and the filename, so the name cannot add header lines. The description part before it must
// arrive unchanged.
TEST_F(FeedbackPostTest, QuotesAndLineBreaksInAFileNameCannotBreakTheForm) {
  FeedbackForm form = GoodForm();
  form.chosenFile = MakeFile("a\"b\r\nContent-Type: x\\.txt", 5);
  ASSERT_EQ(Post(form), 1) << outcome_.lastError;
  const sim::WebPost post = server_.Posts().at(0);
  ASSERT_EQ(post.parts.size(), 15u);
  EXPECT_EQ(post.parts[12].content, GoodForm().description);
  EXPECT_EQ(post.parts[14].name, "a_b__Content-Type: x_.txt");
  EXPECT_EQ(post.parts[14].filename, "a_b__Content-Type: x_.txt");
  EXPECT_EQ(post.parts[14].content, "abcde");
}

// An answer without the completion marker still counts as failure. It gives kWebFeedbackFailed
// with an empty lastError, so the result message has no Error paragraph.
TEST_F(FeedbackPostTest, OnlyAnAnswerWithScriptCompletedIsSuccess) {
  server_.SetCompleted(false);
  const FeedbackForm form = GoodForm();
  EXPECT_EQ(Post(form), kWebFeedbackFailed);
  EXPECT_EQ(outcome_.lastError, "");
  EXPECT_EQ(server_.Posts().size(), 1u);
  EXPECT_EQ(FeedbackResultMessage(kWebFeedbackFailed, form, outcome_)->text,
            "There was an error trying to send your Bug Report to Tavrion.\n\nPlease try again.");
}

// A server error gives kWebFeedbackFailed with the status in lastError, which the message adds
// after "Error:".
TEST_F(FeedbackPostTest, AFailingServiceGivesTheReason) {
  server_.SetFault(sim::WebFault::kServerError);
  const FeedbackForm form = GoodForm();
  EXPECT_EQ(Post(form), kWebFeedbackFailed);
  EXPECT_NE(outcome_.lastError.find("500"), std::string::npos) << outcome_.lastError;
  const auto message = FeedbackResultMessage(kWebFeedbackFailed, form, outcome_);
  EXPECT_EQ(message->caption, "Error Sending Feedback");
  EXPECT_EQ(message->text,
            "There was an error trying to send your Bug Report to Tavrion.\n\n"
            "Please try again.\n\nError: " +
                outcome_.lastError);

  std::string error;
  // The same fault makes the service test a connection error.
  EXPECT_EQ(TestFeedbackService(client_, server_.url(), error), kWebConnectError);
  // The message names only the host of the address it is given, without the scheme.
  EXPECT_EQ(InternetAccessMessage("https://www.t.example", error).text,
            "Error connecting to Tavrion's customer feedback internet service.\n\nThis feature "
            "requires your computer to be connected to the internet\nand able to reach Tavrion's "
            "web site (www.t.example).\n\nPlease make a connection to the internet and try "
            "again.\n\nError: " +
                error);
}

// Only the third limit is set low here, and the error for a stalled upload says "too slow". Stop
// ends the stalled server before the fixture is torn down.
TEST_F(FeedbackPostTest, AStalledUploadEndsAtTheStallTimeOut) {
  server_.SetFault(sim::WebFault::kStallUpload);
  FeedbackForm form = GoodForm();
  // Larger than the socket buffers can swallow, so the upload really stops moving.
  form.chosenFile = MakeFile("capture.bin", 8388608);
  EXPECT_EQ(Post(form, {}, WebTimeouts{5000, 0, 1}), kWebFeedbackFailed);
  EXPECT_NE(outcome_.lastError.find("too slow"), std::string::npos) << outcome_.lastError;
  server_.Stop();
}

// The hook lets the first call, with nothing sent yet, go on and cancels at the first progress
// after it. kWebCancelled gives no result message.
TEST_F(FeedbackPostTest, CancelDuringTheUploadEndsThePost) {
  server_.SetFault(sim::WebFault::kStallUpload);
  FeedbackForm form = GoodForm();
  form.chosenFile = MakeFile("capture.bin", 8388608);
  bool asked = false;
  const int rc = Post(form, [&](uint64_t sent, uint64_t) {
    if (sent == 0) return true;
    asked = true;
    return false;
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(rc, kWebCancelled);
  EXPECT_FALSE(FeedbackResultMessage(rc, form, outcome_).has_value());
  server_.Stop();
}

// An empty log gets a note naming the product.
TEST(FeedbackLog, IsCutToItsTailOrNotedWhenEmpty) {
  TempDir dir;
  auto log = LogOpen(dir.File("u.errors.txt").c_str(), LOG_DETAIL, true);
  PrepareFeedbackLog(log.get(), "7QA Sensor Firmware Updater");
  const std::string noted = tavotest::ReadFile(log->path);
  EXPECT_NE(noted.find("7QA Sensor Firmware Updater: Launching web feedback with an empty error "
                       "file."),
            std::string::npos)
      << noted;

  std::string line(99, 'x');
  line += "\n";
  std::string big;
  while (big.size() < 3 * 0x8000) big += line;
  tavotest::WriteFile(log->path, big);
  PrepareFeedbackLog(log.get(), "7QA Sensor Firmware Updater");
  const std::string kept = tavotest::ReadFile(log->path);
  // The kept tail is at most 0x8000 bytes and loses less than one line's worth below that. It
  // starts with 'x', not with a line break.
  EXPECT_LE(kept.size(), 0x8000u);
  EXPECT_GT(kept.size(), 0x8000u - 100);
  EXPECT_EQ(kept.front(), 'x');
}

}  // namespace
