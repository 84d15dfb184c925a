// A UpdateUI that records every call as one line of text and answers questions from a script,
// for tests and for runs without a person (every unscripted question is answered Cancel).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui_port.h"

class ScriptedUI : public UpdateUI {
 public:
  // Answers for the coming questions, in order: true is OK.
  void Answer(std::initializer_list<bool> answers);
  // Makes CancelRequested true from the n-th progress report on (0: at once).
  void CancelAfterReports(int n);

  void ErrorOK(const std::string& text, const std::string& title, MessageKind kind) override;
  bool AskOKCancel(const std::string& text, const std::string& title) override;
  void SetStatus(const std::string& text) override;
  void ShowStatus(bool shown) override;
  void SetConnectHint(const std::string& text) override;
  void SetProgress(int position) override;
  void SetBusy(bool busy) override;
  void Beep(MessageKind kind) override;
  void Pump(uint32_t maxWaitMs) override;
  bool CancelRequested() override;
  void TransferProgress(char op, uint32_t done, uint32_t total) override;

  // "message TITLE: TEXT" and "question TITLE: TEXT" lines, in order.
  std::vector<std::string> Dialogs() const;
  // The titles of the messages and questions, in order.
  std::vector<std::string> Titles() const;
  // Every status text set, in order.
  std::vector<std::string> Statuses() const;
  // Every progress position set, in order.
  std::vector<int> Positions() const;
  std::string LastHint() const;
  bool Busy() const;
  int Questions() const;

 private:
  mutable std::mutex mutex_;
  std::deque<bool> answers_;
  std::vector<std::string> dialogs_;
  std::vector<std::string> titles_;
  std::vector<std::string> statuses_;
  std::vector<int> positions_;
  std::string hint_;
  bool busy_ = false;
  int questions_ = 0;
  int cancelAfter_ = -1;
  int reports_ = 0;
};
