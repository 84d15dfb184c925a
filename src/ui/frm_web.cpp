/*
 * Runs the feedback window and the program's web jobs: the service test that comes before the form
 * is shown, the feedback post and the version check. Each job goes through worker_; every starter
 * returns early while one is running, and a second callable receives the job's integer result and
 * updates the window. The progress hooks read closing_ and abort_, so closing or destroying the
 * window makes a running job stop at its next progress report. sending_ marks a post in flight and
 * guards the wait cursor and the upload bar.
 */
#include "ui/frm_web.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/options_store.h"
#include "web/feedback.h"
#include "web/version_check.h"

namespace ui {
namespace {

// UTF-8 conversions between Qt strings and the web library's std::string.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}

// One options key as the web library's text store.
class KeyTextStore : public TextStore {
 public:
  // Adapts one options key to the web library's TextStore. Write always reports success, and key_
  // is mutable so that the const Read can use it.
  explicit KeyTextStore(const char* key) : key_(key) {}
  std::optional<std::string> Read(std::string_view name) const override {
    return key_.ReadString(std::string(name).c_str());
  }
  bool Write(std::string_view name, std::string_view value) override {
    key_.WriteString(std::string(name).c_str(), std::string(value));
    return true;
  }

 private:
  mutable OptionsKey key_;
};

// Read from the options key on every call, so a changed server setting applies to the next job.
WebEndpoints Endpoints() {
  return LoadWebEndpoints(KeyTextStore(kOptionsKey));
}

// Returns AskUser's answer, which CheckVersion takes as the user's yes to opening a link.
bool Show(QWidget* parent, const WebMessage& message) {
  return AskUser(parent, Q(message.text), Q(message.caption), message.yesNo,
                 static_cast<int>(message.kind));
}

QLineEdit* NamedEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

}  // namespace

// Qt::Window makes the widget its own top-level window even with a parent. Choosing a feedback
// type updates the prompt and the hidden error-log box through cbFeedbackTypeChange.
TfrmWeb::TfrmWeb(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("frmWeb");
  setWindowTitle("Send Feedback to Tavrion");
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  edName_ = NamedEdit(this, "edName");
  edCompany_ = NamedEdit(this, "edCompany");
  edEmail_ = NamedEdit(this, "edEmail");
  edTelephone_ = NamedEdit(this, "edTelephone");
  cbRespondVia_ = new QComboBox(this);
  cbRespondVia_->setObjectName("cbRespondVia");
  for (const char* text : kRespondViaChoices) cbRespondVia_->addItem(text);
  cbFeedbackType_ = new QComboBox(this);
  cbFeedbackType_->setObjectName("cbFeedbackType");
  for (const char* text : kFeedbackTypeChoices) cbFeedbackType_->addItem(text);
  connect(cbFeedbackType_, &QComboBox::currentIndexChanged, this,
          [this](int index) { cbFeedbackTypeChange(index); });
  form->addRow("Name:", edName_);
  form->addRow("Company:", edCompany_);
  form->addRow("Email:", edEmail_);
  form->addRow("Telephone:", edTelephone_);
  form->addRow("Respond via:", cbRespondVia_);
  form->addRow("Feedback type:", cbFeedbackType_);
  column->addLayout(form);

  lblDescription_ = new QLabel(this);
  lblDescription_->setObjectName("lblDescription");
  reDescription_ = new QPlainTextEdit(this);
  reDescription_->setObjectName("reDescription");
  chkErrorLog_ = new QCheckBox(this);
  chkErrorLog_->setObjectName("chkErrorLog");
  chkErrorLog_->setChecked(true);
  chkErrorLog_->setVisible(false);  // the error log always goes with the post
  column->addWidget(lblDescription_);
  column->addWidget(reDescription_, 1);

  auto* more = new QFormLayout();
  auto* fileRow = new QHBoxLayout();
  edSendFile_ = NamedEdit(this, "edSendFile");
  edSendFile_->setReadOnly(true);
  btnSendFile_ = new QPushButton("Choose File...", this);
  btnSendFile_->setObjectName("btnSendFile");
  connect(btnSendFile_, &QPushButton::clicked, this, [this] { btnSendFileClick(); });
  fileRow->addWidget(edSendFile_, 1);
  fileRow->addWidget(btnSendFile_);
  more->addRow("Send file:", fileRow);
  edEmailTo_ = NamedEdit(this, "edEmailTo");
  more->addRow("Tavrion representative's email (optional):", edEmailTo_);
  column->addLayout(more);

  pbWeb_ = new QProgressBar(this);
  pbWeb_->setObjectName("pbWeb");
  pbWeb_->setVisible(false);
  column->addWidget(pbWeb_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnSend_ = new QPushButton("Send", this);
  btnSend_->setObjectName("btnSend");
  connect(btnSend_, &QPushButton::clicked, this, [this] { btnSendClick(); });
  buttons->addWidget(btnSend_);
  column->addLayout(buttons);
  resize(520, 480);
}

TfrmWeb::~TfrmWeb() {
  // A request still going (a slow version service at program end) stops at its next progress
  // report instead of holding the program until its time-out.
  closing_ = true;
  worker_.Join();
  if (sending_) QApplication::restoreOverrideCursor();
}

// Only text that IsWebLink accepts reaches the browser, and it is parsed in strict mode.
bool TfrmWeb::OpenLink(const QString& link) {
  if (!IsWebLink(S(link))) return false;
  return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}

// The form appears only after the service test succeeds. error is shared so that the job's error
// text reaches the message. kWebCancelled shows nothing, and any other negative result shows the
// internet access message instead of the form.
void TfrmWeb::ShowFeedbackForm() {
  if (worker_.Running()) return;
  auto error = std::make_shared<std::string>();
  const std::string server = Endpoints().feedbackServer;
  LogChannel* log = log_;
  WebProgressHook going = [this](uint64_t, uint64_t) { return !closing_.load(); };
  worker_.Start(
      this,
      [server, error, log, going] {
        WebClient client(log);
        return TestFeedbackService(client, server, *error, going);
      },
      [this, server, error](int result) {
        if (result == kWebCancelled) return;
        if (result < 0) {
          Show(parentWidget(), InternetAccessMessage(server, *error));
          return;
        }
        FormShow();
      });
}

// Saved contact details fill the boxes, then the registered name and company override them.
// setCurrentIndex(0) emits no change signal when the index is already 0, so
// cbFeedbackTypeChange(0) is called directly to reset the prompt.
void TfrmWeb::FormShow() {
  const FeedbackContact contact = LoadFeedbackContact(KeyTextStore(kFeedbackKey));
  edName_->setText(Q(contact.name));
  edCompany_->setText(Q(contact.company));
  edTelephone_->setText(Q(contact.phone));
  edEmail_->setText(Q(contact.email));
  if (!context_.registeredName.isEmpty()) edName_->setText(context_.registeredName);
  if (!context_.registeredCompany.isEmpty()) edCompany_->setText(context_.registeredCompany);
  if (context_.productTitle.isEmpty()) context_.productTitle = QApplication::applicationName();
  chkErrorLog_->setText("Include " + context_.productTitle + " error log files");
  edEmailTo_->setText(Q(contact.emailTo));
  edSendFile_->clear();
  chosenPath_.clear();
  reDescription_->clear();
  cbRespondVia_->setCurrentIndex(1);
  cbFeedbackType_->setCurrentIndex(0);
  cbFeedbackTypeChange(0);
  pbWeb_->setVisible(false);
  show();
  raise();
  activateWindow();
}

void TfrmWeb::cbFeedbackTypeChange(int index) {
  const FeedbackType type = FeedbackTypeFor(index);
  lblDescription_->setText(Q(type.prompt));
  chkErrorLog_->setChecked(type.logChecked);
}

// The old choice is cleared first, so a cancelled dialog or a refused file leaves no file
// attached.
void TfrmWeb::btnSendFileClick() {
  edSendFile_->clear();
  chosenPath_.clear();
  const QString path =
      chooseFile_(this, {"Send File with Feedback", context_.startFolder, "Any File Type (*)", {}});
  if (path.isEmpty()) return;
  if (auto problem = CheckChosenFile(S(path))) {
    Show(this, *problem);
    return;
  }
  chosenPath_ = path;
  edSendFile_->setText(QFileInfo(path).fileName());
}

// A click during a post, or while any job runs, is ignored.
void TfrmWeb::btnSendClick() {
  if (sending_ || worker_.Running()) return;
  FeedbackForm form;
  form.name = S(edName_->text());
  form.company = S(edCompany_->text());
  form.email = S(edEmail_->text());
  form.telephone = S(edTelephone_->text());
  form.respondVia = cbRespondVia_->currentIndex();
  form.feedbackType = cbFeedbackType_->currentIndex();
  form.description = S(reDescription_->toPlainText());
  // The path is sent only while the box shows a name, which btnSendFileClick sets together with
  // chosenPath_.
  form.chosenFile = edSendFile_->text().isEmpty() ? std::string() : S(chosenPath_);
  form.emailTo = S(edEmailTo_->text());
  if (auto problem = ValidateFeedback(form)) {
    Show(this, problem->message);
    // The array is indexed by the problem's focus value, so its order must match that enumeration:
    // name, telephone, representative's address, own address.
    QWidget* boxes[] = {edName_, edTelephone_, edEmailTo_, edEmail_};
    boxes[static_cast<int>(problem->focus)]->setFocus();
    return;
  }
  // The contact is saved before the post, so it is kept even if sending fails.
  KeyTextStore contacts(kFeedbackKey);
  SaveFeedbackContact(contacts,
                      {form.name, form.company, form.telephone, form.email, form.emailTo});

  ::FeedbackContext context;
  context.productTitle = S(context_.productTitle);
  context.productVersion = S(context_.productVersion);
  context.registeredName = S(context_.registeredName);
  context.registeredCompany = S(context_.registeredCompany);
  for (size_t i = 0; i < context_.attachments.size(); ++i) {
    context.attachments[i] = S(context_.attachments[i]);
  }
  context.startFolder = S(context_.startFolder);
  context.installPath = ExecutablePath();

  btnSend_->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sending_ = true;
  abort_ = false;
  auto outcome = std::make_shared<FeedbackOutcome>();
  const std::string server = Endpoints().feedbackServer;
  LogChannel* log = log_;
  // Called during the upload: it posts the bar update to the window and returns false once abort_
  // or closing_ is set, which stops the upload.
  WebProgressHook progress = [this](uint64_t sent, uint64_t total) {
    PostToWindow(this, [this, total, sent] { ShowUploadBar(total, sent); });
    return !abort_.load() && !closing_.load();
  };
  worker_.Start(
      this,
      [server, context, form, outcome, progress, log] {
        WebClient client(log);
        return PostFeedback(client, server, context, form, *outcome, progress);
      },
      [this, form, outcome](int result) {
        QApplication::restoreOverrideCursor();
        sending_ = false;
        pbWeb_->setVisible(false);
        btnSend_->setEnabled(true);
        // On success the window hides first, so the success message goes to the parent. A result
        // of 0 with a file message shows that message instead.
        if (result == 1) hide();
        if (result == 0 && outcome->fileMessage) {
          Show(this, *outcome->fileMessage);
        } else if (auto message = FeedbackResultMessage(result, form, *outcome)) {
          // A failure is shown only while the window is still there to try again.
          if (result == 1 || isVisible()) Show(result == 1 ? parentWidget() : this, *message);
        }
        if (result == 1) close();
        emit feedbackDone(result);
      });
}

// Small uploads get no bar. Counting in KiB, a 3145728-byte post sets the maximum to 3072.
void TfrmWeb::ShowUploadBar(uint64_t total, uint64_t sent) {
  if (!sending_ || total <= kUploadBarBytes) return;
  // The bar counts in KiB, so every size the form accepts fits an int.
  pbWeb_->setMaximum(int(total / 1024));
  pbWeb_->setValue(int(sent / 1024));
  pbWeb_->setVisible(true);
}

bool TfrmWeb::CheckVersion(unsigned current, const QString& path, bool quiet,
                           const QString& title) {
  // Without a path or a current version there is nothing to check, and this still counts as
  // started; false means another job is running.
  if (path.isEmpty() || current == 0) return true;
  if (worker_.Running()) return false;
  auto check = std::make_shared<VersionCheck>();
  const std::string server = Endpoints().versionServer;
  LogChannel* log = log_;
  const std::string where = S(path);
  WebProgressHook going = [this](uint64_t, uint64_t) { return !closing_.load(); };
  worker_.Start(
      this,
      [server, current, where, check, log, going] {
        WebClient client(log);
        *check = ::CheckVersion(client, server, current, where, going);
        return check->result;
      },
      [this, check, quiet, title](int result) {
        auto message = VersionCheckMessage(*check, S(title), quiet);
        QWidget* owner = parentWidget() != nullptr ? parentWidget() : this;
        // The link opens only when a message was shown, the user answered yes and the answer is
        // newer. A failed launch gets its own message.
        if (message && Show(owner, *message) && IsNewerVersion(*check)) {
          const QString link = Q(check->answer.link);
          if (!OpenLink(link)) Show(owner, BrowserLaunchErrorMessage(S(title), S(link)));
        }
        emit versionCheckDone(result);
      });
  return true;
}

// The close is never refused; abort_ is what the upload's progress hook reads to stop.
void TfrmWeb::closeEvent(QCloseEvent* event) {
  // Closing during an upload makes the post fail.
  if (sending_) abort_ = true;
  event->accept();
}

}  // namespace ui
