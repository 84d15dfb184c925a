// The program's modal messages on QMessageBox: the one-button message of the workflows, the
// OK-or-Cancel question and the web windows' dialog. Every box is centred on its parent window
// and blocks until the user answers. The web windows' dialog plays the system's beep itself; the
// application core plays its own sound before the other two.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Icons of a box, numbered as the application core and the web library number their kinds.
enum BoxKind : int {
  kBoxWarning = 0,
  kBoxError = 1,
  kBoxInformation = 2,
  kBoxConfirmation = 3,
  kBoxPlain = 4,  // no icon
};

// One OK button; `kind` chooses the icon (an unknown kind shows a warning).
void ShowMessage(QWidget* parent, const QString& text, const QString& title, int kind);

// OK and Cancel with the exclamation icon. Returns true when the user chose Cancel (also when the
// box was closed without an answer).
bool AskOkCancel(QWidget* parent, const QString& text, const QString& title);

// Yes and No (Yes the default) when `yesNo`, else OK alone, with the icon of `kind` (0 warning,
// 1 error, 2 information, 3 confirmation, others a warning). True only for Yes.
bool AskUser(QWidget* parent, const QString& text, const QString& caption, bool yesNo, int kind);

// Asks the user for a file: an existing one to open, or a name to save under (`save`). Returns
// the full path, or empty when the user cancelled. Windows take one of these so tests can
// answer without a file dialog.
struct FileQuestion {
  QString title;
  QString folder;
  QString filter;         // Qt's form: "Firmware File (*.txt);;Any File (*)"
  QString defaultSuffix;  // without the dot; empty for none
  bool save = false;
};
using FileChooser = std::function<QString(QWidget* parent, const FileQuestion& question)>;

// The desktop's file dialog.
QString ChooseFileWithDialog(QWidget* parent, const FileQuestion& question);

// The box's object name, which tests use to find the open box.
inline constexpr const char* kMessageBoxName = "tavoMessageBox";

}  // namespace ui
