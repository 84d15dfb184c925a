/*
 * Shows the program's modal message boxes and file dialogs with Qt widgets. Every box goes through
 * Exec, which maps the kind to an icon, names the box, keeps it on top and makes it modal to its
 * parent window, or to the whole application when there is none. The asking functions turn the
 * pressed button into a bool.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace ui {
namespace {

// Any kind not listed here gets the warning icon.
QMessageBox::Icon IconOf(int kind) {
  switch (kind) {
    case kBoxError:
      return QMessageBox::Critical;
    case kBoxInformation:
      return QMessageBox::Information;
    case kBoxConfirmation:
      return QMessageBox::Question;
    case kBoxPlain:
      return QMessageBox::NoIcon;
    default:
      return QMessageBox::Warning;
  }
}

int Exec(QWidget* parent, const QString& text, const QString& title, QMessageBox::Icon icon,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
         bool beep) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setObjectName(kMessageBoxName);
  box.setDefaultButton(defaultButton);
  box.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (beep) QApplication::beep();
  return box.exec();
}

}  // namespace

void ShowMessage(QWidget* parent, const QString& text, const QString& title, int kind) {
  Exec(parent, text, title, IconOf(kind), QMessageBox::Ok, QMessageBox::Ok, false);
}

// Returns true when the box closed without Ok, for example by Cancel or Escape.
bool AskOkCancel(QWidget* parent, const QString& text, const QString& title) {
  return Exec(parent, text, title, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
              QMessageBox::Ok, false) != QMessageBox::Ok;
}

// Only these questions beep, and the result is true only when Yes was pressed.
bool AskUser(QWidget* parent, const QString& text, const QString& caption, bool yesNo, int kind) {
  const auto buttons = yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
  return Exec(parent, text, caption, IconOf(kind), buttons,
              yesNo ? QMessageBox::Yes : QMessageBox::Ok, true) == QMessageBox::Yes;
}

QString ChooseFileWithDialog(QWidget* parent, const FileQuestion& question) {
  QFileDialog dialog(parent, question.title, question.folder, question.filter);
  dialog.setObjectName("tavoFileDialog");
  dialog.setAcceptMode(question.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(question.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (!question.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(question.defaultSuffix);
  // A cancelled dialog or an empty selection gives an empty string, which the callers take as no
  // choice.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace ui
