/*
 * Carries the core's UI calls to the main window and the core's options to QSettings. OnWindow
 * runs a call at once on the window's thread and posts it from any other thread. Messages and
 * questions go through CallOnWindow with the shared abandoned_ flag. cancel_ and abandoned_ are
 * atomics because both the window and the worker touch them. SettingsStore is a thin layer that
 * turns OptionsKey's optionals into the core's bool-and-out-parameter form.
 */
#include "ui/window_ui.h"

#include <QApplication>
#include <QThread>

#include "ui/gui_thread.h"
#include "ui/messages.h"
#include "ui/options_store.h"

namespace ui {
namespace {

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Only posted calls check abandoned_. A call made on the window's thread still runs after Abandon,
// while a call from the worker after Abandon is dropped.
void WindowUI::OnWindow(std::function<void()> call) {
  if (QThread::currentThread() == window_->thread()) {
    call();
  } else if (!abandoned_.load()) {
    PostToWindow(window_, std::move(call));
  }
}

// The lambda's true and the fallback false are both discarded. They exist only because
// CallOnWindow needs a result type.
void WindowUI::ErrorOK(const std::string& text, const std::string& title, MessageKind kind) {
  CallOnWindow<bool>(
      window_,
      [this, text, title, kind] {
        ShowMessage(window_, Text(text), Text(title), static_cast<int>(kind));
        return true;
      },
      false, abandoned_);
}

// ui::AskOkCancel answers true for Cancel, so the negation makes this method true only for OK.
bool WindowUI::AskOKCancel(const std::string& text, const std::string& title) {
  // Nothing happens unasked: a window that is going answers Cancel.
  return CallOnWindow<bool>(
      window_, [this, text, title] { return !AskOkCancel(window_, Text(text), Text(title)); },
      false, abandoned_);
}

void WindowUI::SetStatus(const std::string& text) {
  OnWindow([this, text] { window_->SetStatus(Text(text)); });
}

void WindowUI::ShowStatus(bool shown) {
  OnWindow([this, shown] { window_->ShowStatus(shown); });
}

void WindowUI::SetConnectHint(const std::string& text) {
  OnWindow([this, text] { window_->SetConnectHint(Text(text)); });
}

void WindowUI::SetProgress(int position) {
  OnWindow([this, position] { window_->SetProgress(position); });
}

void WindowUI::SetBusy(bool busy) {
  // All controls change in one call on the window's thread, so no paint can show some of them
  // locked and others free.
  OnWindow([this, busy] {
    window_->EnableStart(!busy);
    window_->EnableClose(!busy);
    window_->EnableUpdateFirmware(!busy);
    window_->EnablePortChoice(!busy);
    window_->LockMenusForRun(busy);
    window_->WaitCursor(busy);
    // After a run Enter means Close.
    if (!busy) window_->SetDefaultButton(false);
  });
}

// The kind is ignored: every kind plays the same system beep.
void WindowUI::Beep(MessageKind) {
  OnWindow([] { QApplication::beep(); });
}

void WindowUI::Pump(uint32_t maxWaitMs) {
  // The worker has no events of its own: the window's thread paints by itself. Only a call on
  // the window's thread lets pending events run.
  if (QThread::currentThread() != window_->thread()) return;
  // The wait is capped at 100 ms whatever the core asks; for example, 250 becomes 100.
  QApplication::processEvents(QEventLoop::AllEvents, int(std::min<uint32_t>(maxWaitMs, 100)));
}

SettingsStore::SettingsStore(const char* key) : key_(key) {}

// When the value is absent, *value is left untouched and false tells the caller to keep its
// default.
bool SettingsStore::ReadBool(const std::string& key, bool* value) {
  const auto stored = key_.ReadBool(key.c_str());
  if (!stored) return false;
  *value = *stored;
  return true;
}

bool SettingsStore::ReadString(const std::string& key, std::string* value) {
  auto stored = key_.ReadString(key.c_str());
  if (!stored) return false;
  *value = std::move(*stored);
  return true;
}

void SettingsStore::WriteBool(const std::string& key, bool value) {
  key_.WriteBool(key.c_str(), value);
}

void SettingsStore::WriteString(const std::string& key, const std::string& value) {
  key_.WriteString(key.c_str(), value);
}

}  // namespace ui
