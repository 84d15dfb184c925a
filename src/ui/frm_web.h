// The feedback window "Send Feedback to Tavrion": contact details, the kind of feedback, a
// description and one optional file, posted with the diagnostic log to the maker's feedback
// service. The post runs on a worker thread; the window stays responsive and closing it during
// an upload aborts the upload. Contact details persist under the "FeedbackForm" options key.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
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

namespace ui {

// The nine texts the main window hands over before it shows the window.
struct FeedbackContext {
  QString productTitle;
  QString productVersion;  // the main window's image line
  QString registeredName;
  QString registeredCompany;
  QString defaultRecipient;
  std::array<QString, 3> attachments;  // the error log first; empty entries are skipped
  QString startFolder;                 // where the file dialog opens
};

// One post as the form hands it to the web library.
struct FeedbackPost {
  QString emailTo;  // the representative's address, else the default recipient
  QString subject;  // product title + " " + feedback type name
  QString name, company, email, telephone, respondVia;
  QString registeredName, registeredCompany;
  QString softwareVersion;  // product title + " version " + product version
  QString feedback;
  std::array<QString, 3> attachments;  // sent when readable, skipped silently otherwise
  QString chosenFile;                  // sent or the post is refused (empty: none)
};

// What the web library reports while it sends: upload bytes expected and done; the return
// value false aborts the upload.
using UploadProgress = std::function<bool(int64_t total, int64_t done)>;

// The result of one post: 1 sent, 0 not sent (the chosen file could not be read; `fileError`
// says why), negative failure with `errorText`.
struct FeedbackResult {
  int code = -1000;
  QString errorText;
  QString fileError;  // the system's message about the chosen file
};

class TfrmWeb : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmWeb(QWidget* parent = nullptr);
  ~TfrmWeb() override;

  void SetFeedbackContext(const FeedbackContext& context) { context_ = context; }
  // Runs on the worker thread: posts one feedback form.
  using Sender = std::function<FeedbackResult(const FeedbackPost&, const UploadProgress&)>;
  void SetSender(Sender sender) { sender_ = std::move(sender); }
  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // Fills the form (stored contact details, the context, the defaults) and shows the window.
  void FormShow();
  // The choices of the "Respond via" list and the feedback types.
  static QString RespondViaText(int index);
  bool Sending() const { return sending_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void cbFeedbackTypeChange(int index);
  void btnSendFileClick();
  void btnSendClick();
  void Finished(const FeedbackResult& result);
  void ShowUploadBar(int64_t total, int64_t done);

  FeedbackContext context_;
  Sender sender_;
  FileChooser chooseFile_ = ChooseFileWithDialog;
  QString feedbackTypeName_;
  QString chosenPath_;
  FeedbackResult lastResult_;  // written by the worker, read after it has finished
  bool sending_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<bool> closing_{false};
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
