/*
 * Provides the window tests' helpers. IsolatedOptions points user-scope native QSettings at its
 * own temporary folder and, when destroyed, points them back at the standard config location.
 * ModalAnswerer runs a 20 ms timer on the GUI thread that finds the active modal message box,
 * records its title and text, and clicks the next queued button. Its Chooser closure answers file
 * questions from a second queue. The static WaitFor pumps events, so the timer's polls and the
 * queued clicks run while a test waits.
 */
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace uitest {

IsolatedOptions::IsolatedOptions() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(dir_.path()));
}

IsolatedOptions::~IsolatedOptions() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

ModalAnswerer::ModalAnswerer() {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() {
  timer_.stop();
}

QStringList ModalAnswerer::Titles() const {
  QStringList titles;
  for (const SeenBox& box : boxes_) titles << box.title;
  return titles;
}

// The "answered" property marks each box so that later ticks, which may come before the queued
// click closes it, skip it and it is recorded once. A queued button the box lacks falls back to
// OK, then to Yes. With neither, the box is recorded but nothing is clicked.
void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    if (box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    boxes_.push_back({box->windowTitle(), box->text()});
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    if (!buttons_.empty()) {
      button = buttons_.front();
      buttons_.pop_front();
    }
    QAbstractButton* target = button != QMessageBox::NoButton ? box->button(button) : nullptr;
    if (target == nullptr) target = box->button(QMessageBox::Ok);
    if (target == nullptr) target = box->button(QMessageBox::Yes);
    if (target != nullptr) {
      // Clicked from the loop, not from inside this timer slot, so exec() returns cleanly.
      QTimer::singleShot(0, target, &QAbstractButton::click);
    }
    return;
  }
}

ui::FileChooser ModalAnswerer::Chooser() {
  return [this](QWidget*, const ui::FileQuestion& question) {
    boxes_.push_back({question.title, {}});
    if (files_.empty()) return QString();
    const QString path = files_.front();
    files_.pop_front();
    return path;
  };
}

// Each pass handles up to 20 ms of events and then sleeps 5 ms. done is checked before each pass,
// so a condition that is already true returns at once.
bool ModalAnswerer::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace uitest
