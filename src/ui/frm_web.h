// The feedback window "Send Feedback to Tavrion" and the version check. The window holds
// contact details, the kind of feedback, a description and one optional file, and posts them
// with the diagnostic log to the maker's feedback service; the version check asks the version
// service whether newer firmware exists and offers its page or download link.
//
// Requests run on a worker thread so the window stays responsive; their answers come back to
// the window's thread, and closing the window during an upload aborts it. The texts, checks and
// requests are the web library's; this window draws and asks.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>

#include "ui/gui_thread.h"
#include "ui/messages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
struct LogChannel;

namespace ui {

// The texts the main window hands over before it shows the window.
struct FeedbackContext {
  QString productTitle;
  QString productVersion;  // the main window's image line
  QString registeredName;
  QString registeredCompany;
  std::array<QString, 3> attachments;  // the error log first; empty entries are skipped
  QString startFolder;                 // where the file dialog opens
};

class TfrmWeb : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmWeb(QWidget* parent = nullptr);
  ~TfrmWeb() override;

  // The diagnostic log: requests log their outcome there, and it is readied for attaching.
  void SetLog(LogChannel* log) { log_ = log; }
  void SetFeedbackContext(const FeedbackContext& context) { context_ = context; }
  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // Tests that the feedback service answers, then fills and shows the window; an unreachable
  // service shows "Internet Access Error" and the window stays hidden.
  void ShowFeedbackForm();
  // Fills the form (stored contact details, the context, the defaults) and shows the window.
  void FormShow();
  // Asks the version service about `path` for the firmware version `current` (hundredths).
  // `quiet` shows only a newer version; `title` names the product in the texts. Nothing is
  // asked for an empty path or version 0. One check at a time; false when one is going.
  bool CheckVersion(unsigned current, const QString& path, bool quiet, const QString& title);
  // Opens `link` in the web browser (http and https links with a host only).
  static bool OpenLink(const QString& link);

  bool Busy() const { return worker_.Running() || sending_; }

 signals:
  // Emitted when a version check has ended and its dialogs are closed.
  void versionCheckDone(int result);
  // Emitted when a post has ended and its dialogs are closed.
  void feedbackDone(int result);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void cbFeedbackTypeChange(int index);
  void btnSendFileClick();
  void btnSendClick();
  void ShowUploadBar(uint64_t total, uint64_t sent);

  LogChannel* log_ = nullptr;
  FeedbackContext context_;
  FileChooser chooseFile_ = ChooseFileWithDialog;
  QString chosenPath_;
  bool sending_ = false;
  std::atomic<bool> abort_{false};    // the post is to stop (the window closed during it)
  std::atomic<bool> closing_{false};  // the window is going: every request stops
  RunWorker worker_;

  QLineEdit* edName_ = nullptr;
  QLineEdit* edCompany_ = nullptr;
  QLineEdit* edEmail_ = nullptr;
  QLineEdit* edTelephone_ = nullptr;
  QComboBox* cbRespondVia_ = nullptr;
  QComboBox* cbFeedbackType_ = nullptr;
  QLabel* lblDescription_ = nullptr;
  QPlainTextEdit* reDescription_ = nullptr;
  QCheckBox* chkErrorLog_ = nullptr;
  QLineEdit* edSendFile_ = nullptr;
  QPushButton* btnSendFile_ = nullptr;
  QLineEdit* edEmailTo_ = nullptr;
  QPushButton* btnSend_ = nullptr;
  QProgressBar* pbWeb_ = nullptr;
};

}  // namespace ui
