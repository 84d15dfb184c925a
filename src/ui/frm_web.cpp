#include "ui/frm_web.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/feedback_checks.h"
#include "ui/messages.h"
#include "ui/options_store.h"

namespace ui {
namespace {

constexpr std::array<const char*, 5> kRespondVia{
    "No response necessary", "Email", "Telephone (morning is best)", "Telephone (mid day is best)",
    "Telephone (afternoon is best)"};

struct FeedbackType {
  const char* name;
  const char* prompt;
  bool errorLog;
};
constexpr std::array<FeedbackType, 4> kFeedbackTypes{{
    {"General Feedback", "Please describe the feedback below", false},
    {"Feature Suggestion", "Please describe the feature suggestion below", false},
    {"Bug Report", "Please describe the bug or issue below", true},
    {"Other Feedback", "Please describe the other feedback below", false},
}};

QLineEdit* NamedEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

}  // namespace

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
  for (const char* text : kRespondVia) cbRespondVia_->addItem(text);
  cbFeedbackType_ = new QComboBox(this);
  cbFeedbackType_->setObjectName("cbFeedbackType");
  for (const char* text : {"General Feedback", "Feature Suggestion", "Bug Report", "Other"}) {
    cbFeedbackType_->addItem(text);
  }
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
  closing_ = true;
  abort_ = true;
  worker_.Join();
}

QString TfrmWeb::RespondViaText(int index) {
  if (index < 0 || index >= int(kRespondVia.size())) return "Unknown RespondVia";
  return kRespondVia[index];
}

void TfrmWeb::FormShow() {
  OptionsKey key(kFeedbackKey);
  const std::pair<const char*, QLineEdit*> contacts[] = {
      {"Name", edName_}, {"Company", edCompany_}, {"Phone", edTelephone_}, {"Email", edEmail_}};
  for (const auto& [name, box] : contacts) {
    box->setText(QString::fromStdString(key.ReadString(name).value_or("")));
  }
  const QString emailTo = QString::fromStdString(key.ReadString("EmailTo").value_or(""));
  if (!context_.registeredName.isEmpty()) edName_->setText(context_.registeredName);
  if (!context_.registeredCompany.isEmpty()) edCompany_->setText(context_.registeredCompany);
  if (context_.productTitle.isEmpty()) context_.productTitle = QApplication::applicationName();
  chkErrorLog_->setText("Include " + context_.productTitle + " error log files");
  edEmailTo_->setText(emailTo);
  edSendFile_->clear();
  chosenPath_.clear();
  reDescription_->clear();
  cbRespondVia_->setCurrentIndex(1);
  cbFeedbackType_->setCurrentIndex(0);
  cbFeedbackTypeChange(0);
  pbWeb_->setVisible(false);
  sending_ = false;
  show();
  raise();
  activateWindow();
}

void TfrmWeb::cbFeedbackTypeChange(int index) {
  const bool known = index >= 0 && index < int(kFeedbackTypes.size());
  const FeedbackType& type = known ? kFeedbackTypes[index] : kFeedbackTypes[0];
  feedbackTypeName_ = type.name;
  lblDescription_->setText(type.prompt);
  chkErrorLog_->setChecked(known ? type.errorLog : true);
}

void TfrmWeb::btnSendFileClick() {
  edSendFile_->clear();
  chosenPath_.clear();
  const QString path =
      chooseFile_(this, {"Send File with Feedback", context_.startFolder, "Any File Type (*)", {}});
  if (path.isEmpty()) return;
  const QFileInfo file(path);
  if (auto refusal = CheckFeedbackFileSize(file.fileName(), file.size())) {
    AskUser(this, *refusal, "File Size Error", false, kMessageError);
    return;
  }
  chosenPath_ = path;
  edSendFile_->setText(file.fileName());
}

void TfrmWeb::btnSendClick() {
  if (sending_) return;
  const FeedbackFields fields{edName_->text(), edEmail_->text(), edTelephone_->text(),
                              edEmailTo_->text(), cbRespondVia_->currentIndex()};
  if (auto problem = CheckFeedbackFields(fields)) {
    AskUser(this, problem->text, problem->caption, false, kMessageWarning);
    if (auto* box = findChild<QWidget*>(problem->focus)) box->setFocus();
    return;
  }
  OptionsKey key(kFeedbackKey);
  key.WriteString("Name", edName_->text().toStdString());
  key.WriteString("Company", edCompany_->text().toStdString());
  key.WriteString("Phone", edTelephone_->text().toStdString());
  key.WriteString("Email", edEmail_->text().toStdString());
  key.WriteString("EmailTo", edEmailTo_->text().toStdString());

  FeedbackPost post;
  post.emailTo = edEmailTo_->text().isEmpty() ? context_.defaultRecipient : edEmailTo_->text();
  post.subject = context_.productTitle + " " + feedbackTypeName_;
  post.name = edName_->text();
  post.company = edCompany_->text();
  post.email = edEmail_->text();
  post.telephone = edTelephone_->text();
  post.respondVia = RespondViaText(cbRespondVia_->currentIndex());
  post.registeredName = context_.registeredName;
  post.registeredCompany = context_.registeredCompany;
  post.softwareVersion = context_.productTitle + " version " + context_.productVersion;
  post.feedback = reDescription_->toPlainText();
  post.attachments = context_.attachments;
  if (!edSendFile_->text().isEmpty()) post.chosenFile = chosenPath_;

  if (!sender_) {
    Finished(FeedbackResult{-1000, "no feedback service is configured", {}});
    return;
  }
  btnSend_->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sending_ = true;
  abort_ = false;
  UploadProgress progress = [this](int64_t total, int64_t done) {
    PostToWindow(this, [this, total, done] { ShowUploadBar(total, done); });
    return !abort_.load();
  };
  worker_.Start(
      this,
      [this, post, progress] {
        lastResult_ = sender_(post, progress);
        return lastResult_.code;
      },
      [this](int) { Finished(lastResult_); });
}

void TfrmWeb::ShowUploadBar(int64_t total, int64_t done) {
  if (!sending_) return;
  if (total > kUploadBarBytes) {
    // The bar counts in KiB, so files up to 8 MiB and beyond fit an int.
    pbWeb_->setMaximum(int(total / 1024));
    pbWeb_->setValue(int(done / 1024));
    pbWeb_->setVisible(true);
  }
}

void TfrmWeb::Finished(const FeedbackResult& result) {
  if (sending_) QApplication::restoreOverrideCursor();
  sending_ = false;
  pbWeb_->setVisible(false);
  btnSend_->setEnabled(true);
  if (result.code == 1) {
    hide();
    AskUser(parentWidget(), "Thank you for submitting your " + feedbackTypeName_ + ".",
            "Feedback Successfully Sent", false, kMessageInformation);
    close();
    return;
  }
  if (result.code == 0) {
    AskUser(this, FileReadErrorText(QFileInfo(chosenPath_).fileName(), result.fileError),
            "Error Reading File", false, kMessageError);
    return;
  }
  if (!isVisible()) return;
  QString text = "There was an error trying to send your " + feedbackTypeName_ +
                 " to Tavrion.\n\nPlease try again.";
  if (!result.errorText.isEmpty()) text += "\n\nError: " + result.errorText;
  AskUser(this, text, "Error Sending Feedback", false, kMessageWarning);
}

void TfrmWeb::closeEvent(QCloseEvent* event) {
  // Closing during an upload makes the post fail.
  if (sending_) abort_ = true;
  event->accept();
}

}  // namespace ui
