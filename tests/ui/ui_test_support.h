// Helpers for the window tests: an isolated options folder and an answerer for modal boxes.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/web/web_server.h"
#include "support/test_support.h"
#include "ui/messages.h"

// Test messages show texts as they are.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
  return out << text.toStdString();
}

namespace uitest {

// Points QSettings at a fresh folder for the life of the object.
class IsolatedOptions {
 public:
  IsolatedOptions();
  ~IsolatedOptions();
  const std::string& folder() const { return dir_.path(); }

 private:
  tavotest::TempDir dir_;
};

// One box the answerer saw.
struct SeenBox {
  QString title;
  QString text;
};

// Answers every modal box that opens while it lives with the next queued button (OK, or Yes,
// when the queue is empty). Its file chooser answers with the next queued path (cancelled when
// none is queued) and records the question's title among the boxes.
class ModalAnswerer {
 public:
  ModalAnswerer();
  ~ModalAnswerer();
  void QueueButton(QMessageBox::StandardButton button) { buttons_.push_back(button); }
  void QueueFile(const QString& path) { files_.push_back(path); }
  ui::FileChooser Chooser();
  const std::vector<SeenBox>& boxes() const { return boxes_; }
  // Titles of the boxes seen so far.
  QStringList Titles() const;
  // Processes events until `done` is true or `timeoutMs` passed; returns `done()`.
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000);

 private:
  void Poll();
  QTimer timer_;
  std::deque<QMessageBox::StandardButton> buttons_;
  std::deque<QString> files_;
  std::vector<SeenBox> boxes_;
};

// The content of the text field `name` of a feedback post, or "(missing)".
inline std::string PostField(const sim::WebPost& post, const std::string& name) {
  for (const sim::WebPart& part : post.parts) {
    if (part.name == name) return part.content;
  }
  return "(missing)";
}

}  // namespace uitest
