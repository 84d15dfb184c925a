/*
 * Records every call of the run's UpdateUI as text behind one mutex, so a test thread can read the
 * records while the run's thread is still writing them. Questions take their answers from the
 * front of the script queued by Answer. Cancellation is driven by counting transfer reports
 * against the threshold set by CancelAfterReports.
 */
#include "app/scripted_ui.h"

void ScriptedUI::Answer(std::initializer_list<bool> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Appends, so several Answer calls queue up in the order they were made.
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void ScriptedUI::CancelAfterReports(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelAfter_ = n;
}

void ScriptedUI::ErrorOK(const std::string& text, const std::string& title, MessageKind) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialogs_.push_back("message " + title + ": " + text);
  titles_.push_back(title);
}

bool ScriptedUI::AskOKCancel(const std::string& text, const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialogs_.push_back("question " + title + ": " + text);
  titles_.push_back(title);
  ++questions_;
  // Once the script is used up every question is answered Cancel, but it is still recorded and
  // counted.
  if (answers_.empty()) return false;
  bool ok = answers_.front();
  answers_.pop_front();
  return ok;
}

void ScriptedUI::SetStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_.push_back(text);
}

void ScriptedUI::ShowStatus(bool) {}

void ScriptedUI::SetConnectHint(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  hint_ = text;
}

void ScriptedUI::SetProgress(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  positions_.push_back(position);
}

void ScriptedUI::SetBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = busy;
}

void ScriptedUI::Beep(MessageKind) {}

void ScriptedUI::Pump(uint32_t) {}

bool ScriptedUI::CancelRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With the default -1 this is never true. After CancelAfterReports(3) it is false for the first
  // two reports and true from the third report on.
  return cancelAfter_ >= 0 && reports_ >= cancelAfter_;
}

void ScriptedUI::TransferProgress(char, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the count matters; op, done and total are ignored.
  ++reports_;
}

std::vector<std::string> ScriptedUI::Dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so the caller never reads a vector that the run's thread
  // is growing.
  return dialogs_;
}

std::vector<std::string> ScriptedUI::Titles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}

std::vector<std::string> ScriptedUI::Statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

std::vector<int> ScriptedUI::Positions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return positions_;
}

std::string ScriptedUI::LastHint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hint_;
}

bool ScriptedUI::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

int ScriptedUI::Questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}
