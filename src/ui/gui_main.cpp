// tavobsl-gui: the updater's desktop window.
#include <QApplication>

#include "ui/gui_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return ui::RunGui(application, argc, argv);
}
