// uipictures: draws the main window in the middle of a sensor update and the feedback window,
// offscreen, into PNG files for the README.
//   uipictures OUT_DIR
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <cstdio>

#include "ui/frm_main.h"
#include "ui/frm_web.h"
#include "ui/gui_app.h"

namespace {

// Shows the window, lets Qt process pending events so layout and painting take place, then grabs
// the rendered widget and saves it with the image format given by the path's extension; the path
// goes to stdout on success and to stderr on failure.
bool Save(QWidget& window, const QString& path) {
  window.show();
  QApplication::processEvents();
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "uipictures: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's offscreen platform is the default so no display is needed, but a platform already set in
  // the environment is kept; this must come before QApplication is constructed, because the
  // platform is chosen then.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Checked after QApplication is built, since it may remove Qt's own options from argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: uipictures OUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);

  // The scene of a run: what the application core shows while the upload goes.
  ui::TfrmMain main;
  main.SetCaption("7QA Sensor Firmware Updater", "About 7QA Sensor Firmware Updater");
  main.SetImageLines("This utility updates 7QA Sensor firmware to", "7QA/7QB 4.00");
  main.SetCommLabel("Connect to GCD and Digital Sensor with Comm Port");
  main.SetConnectHint("Do NOT disconnect 7QA Sensor until finished.");
  main.SetPorts({"Tavrion GCD (/dev/ttyUSB0)", "/dev/ttyS0 Communications Port"}, 0,
                "No Comm Ports Found");
  main.SetStatus("Uploading new firmware code...");
  main.ShowStatus(true);
  main.SetProgress(47);
  main.EnableStart(false);
  main.EnableClose(false);
  main.EnablePortChoice(false);
  // Width is fixed at 480 and height is what the layout asks for, so the picture does not depend
  // on the screen.
  main.resize(480, main.sizeHint().height());
  // Stops at the first failed save, so the feedback picture is not attempted.
  if (!Save(main, out + "/main-window.png")) return 1;

  ui::TfrmWeb web;
  ui::FeedbackContext context;
  context.productTitle = "7QA Sensor Firmware Updater";
  web.SetFeedbackContext(context);
  web.FormShow();
  // The form's fields are found by object name and type.
  web.findChild<QLineEdit*>("edName")->setText("Ann Field");
  web.findChild<QLineEdit*>("edCompany")->setText("Hillside Vineyards");
  web.findChild<QLineEdit*>("edEmail")->setText("ann@hillside.example");
  web.findChild<QComboBox*>("cbFeedbackType")->setCurrentIndex(2);
  web.findChild<QPlainTextEdit*>("reDescription")
      ->setPlainText("The sensor on port 2 of the GCD was not found after the update.");
  // Exit code 0 only when both pictures were written.
  return Save(web, out + "/feedback-window.png") ? 0 : 1;
}
