/*
 * Configures the application object, hands the leftover arguments to the program and runs the
 * message loop until the windows close.
 */
#include "ui/gui_app.h"

#include <QApplication>
#include <QIcon>
#include <clocale>

#include "ui/gui_program.h"
#include "ui/options_store.h"

namespace ui {

void KeepNumbersLocaleIndependent() {
  std::setlocale(LC_NUMERIC, "C");
}

int RunGui(QApplication& application, int argc, char** argv) {
  KeepNumbersLocaleIndependent();
  application.setApplicationName("TavoBSL");
  application.setOrganizationName(kOrganisation);
  application.setWindowIcon(QIcon(":/tavobsl/tavobsl-gui.png"));
  GuiConfig config;
  // QApplication has already taken its own arguments out of argv.
  for (int i = 1; i < argc; ++i) config.arguments.emplace_back(argv[i]);
  GuiProgram program(config);
  program.Show();
  const int result = application.exec();
  // A failed start-up closes the window, so exec still ends normally; the negative start result is
  // what turns it into exit code 1.
  return program.startResult() < 0 ? 1 : result;
}

}  // namespace ui
