/*
 * Wraps UpdateUI calls so each message plays its sound first, and ErrorOK logs its text once the
 * user closes the box.
 */
#include "app/ui_port.h"

#include "log/log.h"

void ErrorOK(UpdateUI& ui, LogChannel* log, const std::string& text, const std::string& title,
             MessageKind kind) {
  // kPlain has no sound of its own, so it beeps as kWarning.
  ui.Beep(kind == MessageKind::kPlain ? MessageKind::kWarning : kind);
  ui.ErrorOK(text, title, kind);
  LogPrint(log, LOG_ERROR, "ErrorOK Told User:", "%s", text.c_str());
}

bool AskOK(UpdateUI& ui, const std::string& text, const std::string& title) {
  ui.Beep(MessageKind::kWarning);
  return ui.AskOKCancel(text, title);
}
