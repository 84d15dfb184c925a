// The application core's UI port drawn by the main window. Calls may come from the window's own
// thread (start-up, menu commands) or from the worker thread of a Start run: on the window's
// thread they act at once; from the worker, status, hint, progress and busy state are queued to
// the window and messages and questions wait for the user's answer.
#pragma once

#include <atomic>
#include <functional>

#include "app/options_store.h"
#include "app/ui_port.h"
#include "ui/frm_main.h"
#include "ui/options_store.h"

namespace ui {

class WindowUI : public UpdateUI {
 public:
  explicit WindowUI(TfrmMain* window) : window_(window) {}

  void ErrorOK(const std::string& text, const std::string& title, MessageKind kind) override;
  bool AskOKCancel(const std::string& text, const std::string& title) override;
  void SetStatus(const std::string& text) override;
  void ShowStatus(bool shown) override;
  void SetConnectHint(const std::string& text) override;
  void SetProgress(int position) override;
  void SetBusy(bool busy) override;
  void Beep(MessageKind kind) override;
  void Pump(uint32_t maxWaitMs) override;
  bool CancelRequested() override { return cancel_.load(); }

  // A run starts with no cancel request; a confirmed close asks the run to stop.
  void ResetCancel() { cancel_ = false; }
  void RequestCancel() { cancel_ = true; }
  // The window is going: questions from the worker are answered "Cancel", messages dropped, so
  // the run ends without waiting for a user who is no longer there.
  void Abandon() {
    abandoned_ = true;
    cancel_ = true;
  }

 private:
  void OnWindow(std::function<void()> call);

  TfrmMain* window_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> abandoned_{false};
};

// The core's options store on the updater's QSettings key under "Tavrion Devices, Inc".
class SettingsStore : public OptionsStore {
 public:
  explicit SettingsStore(const char* key);
  bool ReadBool(const std::string& key, bool* value) override;
  bool ReadString(const std::string& key, std::string* value) override;
  void WriteBool(const std::string& key, bool value) override;
  void WriteString(const std::string& key, const std::string& value) override;

 private:
  OptionsKey key_;
};

}  // namespace ui
