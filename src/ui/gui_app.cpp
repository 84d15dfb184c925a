#include "ui/gui_app.h"

#include <QApplication>
#include <QIcon>
#include <clocale>

#include "ui/frm_main.h"
#include "ui/frm_web.h"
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
  (void)argc;
  (void)argv;
  TfrmMain main;
  TfrmWeb web(&main);
  main.show();
  return application.exec();
}

}  // namespace ui
