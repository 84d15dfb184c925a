// The main window's own behaviour: the hidden dump command's short-cut, the factory menus and
// the commands a run takes away.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "ui/frm_main.h"

namespace {

// Checks that the dump action is still reached by Ctrl+Alt+D though its menu item is hidden, and
// that locking the menus for a run silences the short-cut as well. The hook counter shows whether
// the action fired.
TEST(MainWindow, HiddenDumpItemKeepsItsShortcut) {
  ui::TfrmMain window;
  int dumps = 0;
  ui::TfrmMain::Hooks hooks;
  hooks.dumpFirmwareImage = [&] { ++dumps; };
  window.SetHooks(hooks);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_FALSE(window.findChild<QAction*>("DumpFirmwareImage1")->isVisible());
  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(dumps, 1);
  // During a run the short-cut does nothing either.
  window.LockMenusForRun(true);
  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(dumps, 1);
}

// For both states of the representative switch, locking disables the open and sensor commands.
// Unlocking gives the open command back the exact state it had before the run rather than simply
// enabling it. ShowFactoryItems is called first so that the sensor item is shown.
TEST(MainWindow, RunLocksCommandsAndRestoresTheirModeState) {
  ui::TfrmMain window;
  auto* open = window.findChild<QAction*>("OpenFirmwareFile1");
  auto* sensor = window.findChild<QAction*>("N7QB1");
  ASSERT_TRUE(open && sensor);
  window.ShowFactoryItems(true, true, true);
  for (bool representative : {false, true}) {
    window.EnableOpenFirmwareFile(representative);
    window.LockMenusForRun(true);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(sensor->isEnabled());
    window.LockMenusForRun(false);
    EXPECT_EQ(open->isEnabled(), representative);
    EXPECT_TRUE(sensor->isEnabled());
  }
}

// chosen starts at -2, so any call to the hook, even with -1, would show. An empty list shows the
// placeholder, reports no selection (-1) and must not pass row 0 on to the hook. Once two ports
// are listed, activating row 1 reaches the hook as index 1.
TEST(MainWindow, EmptyPortListOffersNoChoice) {
  ui::TfrmMain window;
  int chosen = -2;
  ui::TfrmMain::Hooks hooks;
  hooks.portChosen = [&](int index) { chosen = index; };
  window.SetHooks(hooks);
  window.SetPorts({}, 0, "No Comm Ports Found");
  auto* combo = window.findChild<QComboBox*>("cbCommPort");
  EXPECT_EQ(combo->currentText(), "No Comm Ports Found");
  EXPECT_EQ(window.SelectedPort(), -1);
  emit combo->activated(0);
  EXPECT_EQ(chosen, -2);  // the placeholder line is no port
  window.SetPorts({"A (/dev/ttyS0)", "B (/dev/ttyUSB0)"}, 1, "No Comm Ports Found");
  emit combo->activated(1);
  EXPECT_EQ(chosen, 1);
}

}  // namespace
