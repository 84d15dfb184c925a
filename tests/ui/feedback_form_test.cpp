// The feedback window: its checks, the file size limit and one post with its fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "ui/feedback_checks.h"
#include "ui/frm_web.h"
#include "ui/options_store.h"
#include "ui_test_support.h"

namespace {

using ui::CheckFeedbackFields;
using ui::FeedbackFields;

TEST(FeedbackChecks, FirstProblemInOrder) {
  struct Case {
    FeedbackFields fields;
    const char* caption;  // nullptr: no problem
    const char* focus;
  };
  const Case cases[] = {
      {{"", "a@b.c", "", "", 1}, "Missing Information", "edName"},
      {{"Ann", "", "", "", 1}, "Missing Information", "edTelephone"},
      // No answer wanted: neither e-mail nor telephone is needed.
      {{"Ann", "", "", "", 0}, nullptr, nullptr},
      {{"Ann", "", "555", "", 2}, nullptr, nullptr},
      {{"Ann", "a@b.c", "", "rep.example.com", 1}, "Bad Email Address", "edEmailTo"},
      {{"Ann", "ann.example.com", "", "", 1}, "Bad Email Address", "edEmail"},
      {{"Ann", "ann @b.c", "", "", 1}, "Bad Email Address", "edEmail"},
      {{"Ann", "a@b.c", "", "rep@example.com", 1}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.name + "/" + c.fields.email + "/" + c.fields.emailTo);
    const auto problem = CheckFeedbackFields(c.fields);
    if (c.caption == nullptr) {
      EXPECT_FALSE(problem.has_value());
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->caption, c.caption);
    EXPECT_EQ(problem->focus, c.focus);
  }
}

TEST(FeedbackChecks, SpaceInEmailAddsTheHint) {
  const auto spaced = CheckFeedbackFields({"Ann", "ann @b.c", "", "", 1});
  const auto noAt = CheckFeedbackFields({"Ann", "ann.b.c", "", "", 1});
  ASSERT_TRUE(spaced && noAt);
  EXPECT_TRUE(
      spaced->text.endsWith("\n\nPlease remove any space characters in the email address."));
  EXPECT_FALSE(noAt->text.contains("space"));
}

TEST(FeedbackChecks, FileSizeLimitIsEightMebibytes) {
  EXPECT_FALSE(ui::CheckFeedbackFileSize("a.bin", 8388608).has_value());
  const auto refused = ui::CheckFeedbackFileSize("a.bin", 8388609);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->startsWith("The file \"a.bin\" is too big."));
  EXPECT_TRUE(refused->contains("(this file is 8.0 MB)."));
  EXPECT_TRUE(ui::CheckFeedbackFileSize("b.bin", 12 * 1048576 + 629146)->contains("12.6 MB"));
}

TEST(FeedbackChecks, FileReadErrorNamesTheCause) {
  EXPECT_TRUE(ui::FileReadErrorText("x.log", "No such file or directory")
                  .contains("can't be found on the system"));
  const QString other = ui::FileReadErrorText("x.log", "Permission denied");
  EXPECT_TRUE(other.startsWith("Error sending the file \"x.log\". \n\nPlease try again."));
  EXPECT_TRUE(other.endsWith("\n\nError: Permission denied"));
}

class FeedbackWindow : public testing::Test {
 protected:
  uitest::IsolatedOptions options_;
  ui::TfrmWeb window_;

  template <class T>
  T* Child(const char* name) {
    auto* child = window_.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
};

TEST_F(FeedbackWindow, PostCarriesTheFormAndRemembersTheContact) {
  ui::FeedbackContext context;
  context.productTitle = "7QA Sensor Firmware Updater";
  context.productVersion = "7QA/7QB 4.00";
  context.defaultRecipient = "support@tavrion.example";
  context.attachments[0] = "/tmp/log.errors.txt";
  window_.SetFeedbackContext(context);
  std::optional<ui::FeedbackPost> received;
  window_.SetSender([&](const ui::FeedbackPost& post, const ui::UploadProgress&) {
    received = post;
    return ui::FeedbackResult{1, {}, {}};
  });
  window_.FormShow();
  Child<QLineEdit>("edName")->setText("Ann Field");
  Child<QLineEdit>("edEmail")->setText("ann@field.example");
  Child<QComboBox>("cbFeedbackType")->setCurrentIndex(2);
  Child<QPlainTextEdit>("reDescription")->setPlainText("The bar stops at 21.");
  uitest::ModalAnswerer answerer;
  Child<QPushButton>("btnSend")->click();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return !answerer.boxes().empty(); }));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->emailTo, "support@tavrion.example");  // no representative given
  EXPECT_EQ(received->subject, "7QA Sensor Firmware Updater Bug Report");
  EXPECT_EQ(received->respondVia, "Email");
  EXPECT_EQ(received->softwareVersion, "7QA Sensor Firmware Updater version 7QA/7QB 4.00");
  EXPECT_EQ(received->feedback, "The bar stops at 21.");
  EXPECT_EQ(received->attachments[0], "/tmp/log.errors.txt");
  EXPECT_EQ(answerer.boxes()[0].title, "Feedback Successfully Sent");
  EXPECT_EQ(answerer.boxes()[0].text, "Thank you for submitting your Bug Report.");
  EXPECT_FALSE(window_.isVisible());

  // The next opening fills the contact from the options kept by the send.
  ui::TfrmWeb second;
  second.FormShow();
  EXPECT_EQ(second.findChild<QLineEdit*>("edName")->text(), "Ann Field");
  EXPECT_EQ(second.findChild<QLineEdit*>("edEmail")->text(), "ann@field.example");
}

TEST_F(FeedbackWindow, RefusedFieldStopsTheSendAndTakesTheFocus) {
  bool sent = false;
  window_.SetSender([&](const ui::FeedbackPost&, const ui::UploadProgress&) {
    sent = true;
    return ui::FeedbackResult{1, {}, {}};
  });
  window_.FormShow();
  QApplication::setActiveWindow(&window_);
  Child<QLineEdit>("edName")->setText("Ann");
  Child<QLineEdit>("edEmail")->setText("ann at field");
  uitest::ModalAnswerer answerer;
  Child<QPushButton>("btnSend")->click();
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].title, "Bad Email Address");
  EXPECT_EQ(window_.focusWidget(), Child<QLineEdit>("edEmail"));
  uitest::ModalAnswerer::WaitFor([] { return false; }, 200);
  EXPECT_FALSE(sent);
}

TEST_F(FeedbackWindow, FailedPostKeepsTheWindowAndShowsTheError) {
  window_.SetSender([](const ui::FeedbackPost&, const ui::UploadProgress&) {
    return ui::FeedbackResult{-1000, "Connection refused", {}};
  });
  window_.FormShow();
  Child<QLineEdit>("edName")->setText("Ann");
  Child<QComboBox>("cbRespondVia")->setCurrentIndex(0);
  uitest::ModalAnswerer answerer;
  Child<QPushButton>("btnSend")->click();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return !answerer.boxes().empty(); }));
  EXPECT_EQ(answerer.boxes()[0].title, "Error Sending Feedback");
  EXPECT_EQ(answerer.boxes()[0].text,
            "There was an error trying to send your General Feedback to Tavrion.\n\n"
            "Please try again.\n\nError: Connection refused");
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(Child<QPushButton>("btnSend")->isEnabled());
}

TEST_F(FeedbackWindow, ChosenFileTooBigIsRefused) {
  tavotest::TempDir dir;
  const std::string path = dir.File("big.bin");
  { std::ofstream(path).seekp(8388609 - 1) << 'x'; }
  window_.FormShow();
  uitest::ModalAnswerer answerer;
  answerer.QueueFile(QString::fromStdString(path));
  window_.SetFileChooser(answerer.Chooser());
  Child<QPushButton>("btnSendFile")->click();
  ASSERT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return answerer.boxes().size() >= 2; }));
  EXPECT_EQ(answerer.boxes()[1].title, "File Size Error");
  EXPECT_TRUE(Child<QLineEdit>("edSendFile")->text().isEmpty());
}

}  // namespace
