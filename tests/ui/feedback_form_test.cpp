// The feedback window and the version check against the local web server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <fstream>

#include "sim/web/web_server.h"
#include "ui/frm_web.h"
#include "ui/options_store.h"
#include "ui_test_support.h"

namespace {

// Each test gets a web server serving files from its own temporary folder. Both service addresses
// in the updater's options point at that server. Members are destroyed in reverse order, so
// window_ goes first, then the server and the folder, and the isolated options last.
class FeedbackWindow : public testing::Test {
 protected:
  void SetUp() override {
    sim::WebServerOptions options;
    options.root = dir_.path();
    server_ = std::make_unique<sim::WebServer>(options);
    // ASSERT inside SetUp skips the test body when the server cannot start.
    ASSERT_TRUE(server_->Start());
    // The services' address lives in the updater's options.
    ui::OptionsKey key(ui::kOptionsKey);
    // window_ is already constructed when these options are written, so these tests rely on the
    // window reading them only when it sends or checks.
    key.WriteString("VersionServer", server_->url());
    key.WriteString("FeedbackServer", server_->url());
  }

  template <class T>
  T* Child(const char* name) {
    // Looks the widget up by object name; a missing one fails with that name and yields null.
    auto* child = window_.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  uitest::IsolatedOptions options_;
  tavotest::TempDir dir_;
  std::unique_ptr<sim::WebServer> server_;
  ui::TfrmWeb window_;
};

TEST_F(FeedbackWindow, PostArrivesWithTheFormAndTheContactIsKept) {
  ui::FeedbackContext context;
  context.productTitle = "7QA Sensor Firmware Updater";
  context.productVersion = "7QA/7QB 4.00";
  window_.SetFeedbackContext(context);
  // The answerer records every message box the window shows and answers it, so no dialog waits for
  // a person.
  uitest::ModalAnswerer answerer;
  window_.ShowFeedbackForm();
  // The form may appear only after the event loop runs, so WaitFor polls until it is visible.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return window_.isVisible(); }));
  Child<QLineEdit>("edName")->setText("Ann Field");
  Child<QLineEdit>("edEmail")->setText("ann@field.example");
  // The expected EmailSubject ends in "Bug Report", which is the type at index 2 of this box.
  Child<QComboBox>("cbFeedbackType")->setCurrentIndex(2);
  Child<QPlainTextEdit>("reDescription")->setPlainText("The bar stops at 21.");
  QSignalSpy done(&window_, &ui::TfrmWeb::feedbackDone);
  Child<QPushButton>("btnSend")->click();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return done.count() == 1; }));
  // feedbackDone carries 1 after a successful send.
  EXPECT_EQ(done.at(0).at(0).toInt(), 1);
  ASSERT_EQ(server_->Posts().size(), 1u);
  const sim::WebPost post = server_->Posts()[0];
  EXPECT_EQ(uitest::PostField(post, "Name"), "Ann Field");
  // The subject is the context's product title followed by the chosen feedback type.
  EXPECT_EQ(uitest::PostField(post, "EmailSubject"), "7QA Sensor Firmware Updater Bug Report");
  EXPECT_EQ(uitest::PostField(post, "Respond Via"), "Email");
  // The version field joins the product title, " version " and the context's productVersion.
  EXPECT_EQ(uitest::PostField(post, "Software Version"),
            "7QA Sensor Firmware Updater version 7QA/7QB 4.00");
  EXPECT_EQ(uitest::PostField(post, "Feedback"), "The bar stops at 21.");
  ASSERT_FALSE(answerer.boxes().empty());
  EXPECT_EQ(answerer.boxes().back().title, "Feedback Successfully Sent");
  EXPECT_FALSE(window_.isVisible());

  // The next opening fills the contact from the options kept by the send.
  ui::TfrmWeb second;
  // This second window has no feedback context set, so the name and address it shows can only come
  // from the options.
  second.FormShow();
  EXPECT_EQ(second.findChild<QLineEdit*>("edName")->text(), "Ann Field");
  EXPECT_EQ(second.findChild<QLineEdit*>("edEmail")->text(), "ann@field.example");
}

TEST_F(FeedbackWindow, RefusedFieldStopsTheSendAndTakesTheFocus) {
  window_.FormShow();
  // Making the window active lets focusWidget report where the refused field put the focus.
  QApplication::setActiveWindow(&window_);
  Child<QLineEdit>("edName")->setText("Ann");
  // This address has no "@" in it and must be refused before anything is posted.
  Child<QLineEdit>("edEmail")->setText("ann at field");
  uitest::ModalAnswerer answerer;
  Child<QPushButton>("btnSend")->click();
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].title, "Bad Email Address");
  EXPECT_EQ(window_.focusWidget(), Child<QLineEdit>("edEmail"));
  // A condition that never holds makes this a 300 ms wait, giving a stray post time to arrive
  // before the check below.
  uitest::ModalAnswerer::WaitFor([] { return false; }, 300);
  EXPECT_TRUE(server_->Posts().empty());
}

TEST_F(FeedbackWindow, ChosenFileTooBigIsRefused) {
  const std::string path = dir_.File("big.bin");
  { std::ofstream(path).seekp(8388609 - 1) << 'x'; }
  window_.FormShow();
  uitest::ModalAnswerer answerer;
  // The chooser returns the queued path instead of opening a file dialog.
  answerer.QueueFile(QString::fromStdString(path));
  window_.SetFileChooser(answerer.Chooser());
  Child<QPushButton>("btnSendFile")->click();
  // The size error is the second box; the test only waits until at least two have been shown.
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return answerer.boxes().size() >= 2; }));
  EXPECT_EQ(answerer.boxes()[1].title, "File Size Error");
  EXPECT_TRUE(Child<QLineEdit>("edSendFile")->text().isEmpty());
}

TEST_F(FeedbackWindow, ManualVersionCheckSaysLatest) {
  // The document holds a version and the page to visit, separated by a space.
  server_->SetDocument("/versionfinder/7QA-Firmware.txt", "4.00 http://tavrion.example/7qa\n");
  uitest::ModalAnswerer answerer;
  QSignalSpy done(&window_, &ui::TfrmWeb::versionCheckDone);
  // The current version is passed as 400 to match the document's "4.00". A true result only means
  // the request began; the outcome arrives through versionCheckDone.
  ASSERT_TRUE(window_.CheckVersion(400, "/versionfinder/7QA-Firmware.txt", false,
                                   "7QA Sensor Firmware Updater"));
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return done.count() == 1; }));
  // The signal carries the caller's version number, 400.
  EXPECT_EQ(done.at(0).at(0).toInt(), 400);
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].title, "Version Finder");
  EXPECT_EQ(answerer.boxes()[0].text,
            "You are using the latest version of 7QA Sensor Firmware Updater.");
}

}  // namespace
