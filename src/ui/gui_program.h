// The desktop program: start-up, the main window's commands, the Start run on a worker thread,
// the version check and the feedback window. Each command goes to the application core or the
// web library; the windows draw what those decide.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "ui/frm_main.h"
#include "ui/frm_web.h"
#include "ui/gui_thread.h"
#include "ui/messages.h"
#include "ui/window_ui.h"

namespace ui {

// Where the program's pieces come from; tests point them at temporary folders and the
// simulator's ports.
struct GuiConfig {
  std::vector<std::string> arguments;  // after the program name, Qt's own already taken
  std::string dataFolder;              // empty: the user's data folder
  PortRoots portRoots;                 // empty fields: the system's ports and simulator links
  bool versionCheckAtStart = true;     // the automatic check half a second after start-up
};

class GuiProgram : public QObject {
  Q_OBJECT
 public:
  explicit GuiProgram(const GuiConfig& config);
  ~GuiProgram() override;

  // Shows the main window; start-up runs once the message loop turns. A start-up failure
  // (reported in its box) closes the window again.
  void Show();
  // Where the file dialogs' answers come from.
  void SetFileChooser(FileChooser chooser);

  TfrmMain& main() { return *main_; }
  TfrmWeb& web() { return *web_; }
  const AppState& state() const { return app_; }
  bool busy() const { return busy_; }
  // Result of start-up: 1, or the launch error; 0 before it ran.
  int startResult() const { return startResult_; }
  // Result of the last Start run; 0 before the first.
  int lastRunResult() const { return lastRunResult_; }
  // The version check the user or the start-up timer asks for.
  void StartVersionCheck(bool manual);

 signals:
  void runFinished(int result);

 private:
  void FormShow();
  void DrawState(bool withHint);
  void DrawPorts();
  void btnStartClick();
  void timerStartTimer();
  void RunDone(int result);
  void OpenFirmwareFile1Click();
  void DumpFirmwareImage1Click();
  void SelectSensorItem(int index);
  void Help2Click();
  void About1Click();
  void SendFeedbacktoTavrion1Click();
  bool ConfirmClose();
  void FormClose();

  GuiConfig config_;
  AppState app_;
  std::unique_ptr<SettingsStore> options_;
  std::unique_ptr<TfrmMain> main_;
  std::unique_ptr<TfrmWeb> web_;
  std::unique_ptr<WindowUI> ui_;
  FileChooser chooseFile_ = ChooseFileWithDialog;
  RunWorker runWorker_;
  bool busy_ = false;
  bool closed_ = false;
  int startResult_ = 0;
  int lastRunResult_ = 0;
};

}  // namespace ui
