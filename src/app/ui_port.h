// The user interface port of the updater core: everything a run, start-up or a menu command
// tells the user or asks of them goes through one UpdateUI. The command line and the desktop
// window implement it; tests use ScriptedUI (app/scripted_ui.h).
//
// A run calls its UI from the thread the run is on; an implementation that draws elsewhere
// hands the calls over itself.
#pragma once

#include <cstdint>
#include <string>

// Kinds of a message box, and the system sound played before it.
enum class MessageKind : int {
  kWarning = 0,       // exclamation sound
  kError = 1,         // hand sound
  kInformation = 2,   // asterisk sound
  kConfirmation = 3,  // question sound
  kPlain = 4,         // no icon; exclamation sound
};

class UpdateUI {
 public:
  virtual ~UpdateUI() = default;

  // A modal message with one OK button, `title` on its frame. Returns when the user closed it.
  virtual void ErrorOK(const std::string& text, const std::string& title, MessageKind kind) = 0;
  // A modal question with OK and Cancel (exclamation icon). True when the user chose OK; a UI
  // that cannot ask (no terminal, no answer given) answers false: nothing happens unasked.
  virtual bool AskOKCancel(const std::string& text, const std::string& title) = 0;

  // The status line under the port choice; hidden until the first run.
  virtual void SetStatus(const std::string& text) = 0;
  virtual void ShowStatus(bool shown) = 0;
  // The bold hint above the panel ("Connect 7QA Sensor to computer comm port.").
  virtual void SetConnectHint(const std::string& text) = 0;
  // The progress bar, 0 to 100.
  virtual void SetProgress(int position) = 0;
  // Busy: Start, Close, "&Update Firmware" and the port choice disabled, wait cursor on.
  virtual void SetBusy(bool busy) = 0;
  // A system sound of `kind`.
  virtual void Beep(MessageKind kind) = 0;
  // Lets the UI repaint and react, waiting at most `maxWaitMs` for something to do.
  virtual void Pump(uint32_t maxWaitMs) = 0;
  // True once the user asked the run to stop (a confirmed close, Ctrl-C).
  virtual bool CancelRequested() = 0;
  // Bytes of the current erase ("X") or upload ("W") step: done of total. Optional detail for
  // UIs that show a rate; the bar itself follows SetProgress.
  virtual void TransferProgress(char op, uint32_t done, uint32_t total) {
    (void)op;
    (void)done;
    (void)total;
  }
};

struct LogChannel;

// The workflows' message operation: plays the kind's sound, shows the box and, once the user
// has closed it, writes the text to `log` (when there is one) at level 1 under
// "ErrorOK Told User:".
void ErrorOK(UpdateUI& ui, LogChannel* log, const std::string& text, const std::string& title,
             MessageKind kind);
// The OK or Cancel question; the exclamation sound first. True for OK.
bool AskOK(UpdateUI& ui, const std::string& text, const std::string& title);
