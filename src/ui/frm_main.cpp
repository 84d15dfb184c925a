/*
 * Builds the main window's menus and panel once, in the constructor, and afterwards only draws
 * what its setters are told. Every user command goes through CallHook into the matching member of
 * hooks_, so an unset hook makes the command do nothing, and nothing fires before SetHooks. The
 * window keeps a little state of its own. portsListed_ tells a real port list from the placeholder
 * entry, and waitCursor_ balances the application's override cursor. dumpLocked_, together with an
 * enabled state saved per action, lets LockMenusForRun take commands away for a run and give them
 * back as they were.
 */
#include "ui/frm_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {
namespace {

constexpr int kSerialNumberMaxLength = 15;  // characters the device's serial number holds

// One Settings-menu sensor entry: the object name its action gets and the text it shows.
struct SensorItem {
  const char* name;
  const char* caption;
};
// An entry's index here is its menu position, the number passed to hooks_.sensorItem and expected
// by CheckSensorItem. ShowFactoryItems stops one short of the end, which is how the last entry
// stays hidden.
constexpr std::array<SensorItem, kSensorItemCount> kSensorItems{{
    {"N7QA1", "7QA"},
    {"N7QB1", "7QB"},
    {"GH1", "KW4"},
    {"KR41", "KR4"},
    {"HPX61", "HPX-6"},
    {"HPX6C1", "HPX-6C"},
    {"K9DG1", "K9DG"},
    {"QCL1", "QCL"},
    {"FY81", "FY-8"},
    {"FY8F1", "FY-8F"},
    {"HM51", "HM-5"},
    {"OPX1", "OPX"},
    {"WN41", "WN-4"},  // never shown
}};

// Calls a std::function hook only when one is set, forwarding the arguments as given, so every
// handler tolerates a partly filled Hooks.
template <class F>
void CallHook(const F& hook, auto&&... args) {
  if (hook) hook(std::forward<decltype(args)>(args)...);
}

}  // namespace

// The signal goes out before the popup opens, so a portsDropDown hook that calls SetPorts replaces
// the entries before the user sees them.
void PortComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

// Hooks start empty, so the controls built here do nothing until SetHooks is called.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  BuildMenus();
  BuildPanel();
}

// Without this, WaitCursor(true) left on would keep the application's override cursor after the
// window is gone.
TfrmMain::~TfrmMain() {
  if (waitCursor_) QApplication::restoreOverrideCursor();
}

// The object name lets SetCaption and LockMenusForRun find the action with findChild. Connecting
// with this as context drops the handler once the window is destroyed.
QAction* TfrmMain::AddAction(QMenu* menu, const char* name, const QString& text,
                             const char* shortcut, std::function<void()> handler) {
  QAction* action = menu->addAction(text);
  action->setObjectName(name);
  if (shortcut != nullptr) action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  return action;
}

// Start states set here: Open Firmware File is disabled until EnableOpenFirmwareFile, and the dump
// item is hidden, reachable only by its short-cut. Verbose Error File is checked but disabled, and
// the factory and sensor items stay hidden until ShowFactoryItems.
void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  openFirmwareFile_ = AddAction(file, "OpenFirmwareFile1", "&Open Firmware File...", "Ctrl+O",
                                [this] { CallHook(hooks_.openFirmwareFile); });
  openFirmwareFile_->setEnabled(false);
  updateFirmware_ = AddAction(file, "UpdateFirmware1", "&Update Firmware", "Ctrl+F",
                              [this] { CallHook(hooks_.start); });
  dumpFirmwareImage_ = AddAction(file, "DumpFirmwareImage1", "&Dump Firmware Image...", nullptr,
                                 [this] { CallHook(hooks_.dumpFirmwareImage); });
  dumpFirmwareImage_->setVisible(false);
  // A hidden menu item's short-cut does not fire in Qt; the window carries it instead.
  dumpShortcut_ = new QShortcut(QKeySequence("Ctrl+Alt+D"), this);
  dumpShortcut_->setObjectName("DumpFirmwareImageShortcut");
  connect(dumpShortcut_, &QShortcut::activated, this, [this] {
    // LockMenusForRun sets dumpLocked_, so the short-cut does nothing for the length of a run even
    // though it belongs to no visible menu item.
    if (!dumpLocked_) CallHook(hooks_.dumpFirmwareImage);
  });
  file->addSeparator();
  exit_ = AddAction(file, "Exit1", "&Exit", "Ctrl+Q", [this] { close(); });

  QMenu* settings = menuBar()->addMenu("&Settings");
  settings->setObjectName("Settings1");
  // Qt flips a checkable action before it emits triggered, so isChecked() already gives the new
  // state that the hook receives.
  verbose_ = AddAction(settings, "VerboseErrorFile1", "&Verbose Error File", nullptr,
                       [this] { CallHook(hooks_.verbose, verbose_->isChecked()); });
  verbose_->setCheckable(true);
  verbose_->setChecked(true);
  verbose_->setEnabled(false);
  findAllPorts_ =
      AddAction(settings, "ForceFindAllCommPorts1", "Force Find All &Comm Ports", nullptr,
                [this] { CallHook(hooks_.findAllPorts, findAllPorts_->isChecked()); });
  findAllPorts_->setCheckable(true);
  dontEraseData_ = AddAction(settings, "DontEraseData1", "&Don't Erase Data", nullptr, [this] {
    CallHook(hooks_.dontEraseData, dontEraseData_->isChecked());
  });
  dontEraseData_->setCheckable(true);
  dontEraseData_->setVisible(false);
  replaceSerialNumber_ = AddAction(
      settings, "PromptforSerialNumber1", "&Replace Serial Number", nullptr,
      [this] { CallHook(hooks_.replaceSerialNumber, replaceSerialNumber_->isChecked()); });
  replaceSerialNumber_->setCheckable(true);
  replaceSerialNumber_->setVisible(false);
  sensorSeparator_ = settings->addSeparator();
  sensorSeparator_->setObjectName("N3");
  sensorSeparator_->setVisible(false);
  sensorHeading_ = settings->addAction("Set Digital Sensor to:");
  sensorHeading_->setObjectName("Set1");
  sensorHeading_->setEnabled(false);
  sensorHeading_->setVisible(false);
  // Each item captures its index i. A click undoes Qt's own toggle of the check, so the mark moves
  // only when CheckSensorItem is called.
  for (int i = 0; i < kSensorItemCount; ++i) {
    QAction* item =
        AddAction(settings, kSensorItems[i].name, kSensorItems[i].caption, nullptr, [this, i] {
          // The core decides which item carries the mark.
          sensorItems_[i]->setChecked(!sensorItems_[i]->isChecked());
          CallHook(hooks_.sensorItem, i);
        });
    item->setCheckable(true);
    item->setVisible(false);
    sensorItems_[i] = item;
  }

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  AddAction(help, "Help2", "&Help", "F1", [this] { CallHook(hooks_.help); });
  AddAction(help, "SendFeedbacktoTavrion1", "Send Feedback to Tavrion...", nullptr,
            [this] { CallHook(hooks_.sendFeedback); });
  AddAction(help, "CheckforUpdates1", "Check for Newer Firmware Version", nullptr,
            [this] { CallHook(hooks_.checkForUpdates); });
  help->addSeparator();
  AddAction(help, "About1", "&About...", nullptr, [this] { CallHook(hooks_.about); });
}

// Lays out, top to bottom: the two centred image lines (the second bold at 1.6 times the size) and
// the bold connect hint. Below them sits a grid of port label, port list, serial number label and
// box, status and progress, then a right-aligned button row.
void TfrmMain::BuildPanel() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);

  userText1_ = new QLabel(central);
  userText1_->setObjectName("userText1");
  userText1_->setAlignment(Qt::AlignHCenter);
  userText2_ = new QLabel(central);
  userText2_->setObjectName("userText2");
  userText2_->setAlignment(Qt::AlignHCenter);
  QFont big = userText2_->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.6);
  userText2_->setFont(big);
  lblConnect_ = new QLabel(central);
  lblConnect_->setObjectName("lblConnect");
  lblConnect_->setAlignment(Qt::AlignHCenter);
  QFont bold = lblConnect_->font();
  bold.setBold(true);
  lblConnect_->setFont(bold);
  column->addWidget(userText1_);
  column->addWidget(userText2_);
  column->addSpacing(8);
  column->addWidget(lblConnect_);

  auto* panel = new QGroupBox(central);
  panel->setObjectName("panel");
  auto* grid = new QGridLayout(panel);
  commLabel_ = new QLabel(panel);
  commLabel_->setObjectName("commLabel");
  cbCommPort_ = new PortComboBox(panel);
  cbCommPort_->setObjectName("cbCommPort");
  cbCommPort_->setToolTip("Pick your comm port from this list.");
  cbCommPort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbCommPort_->setMinimumContentsLength(28);
  connect(cbCommPort_, &PortComboBox::dropDown, this, [this] { CallHook(hooks_.portsDropDown); });
  // activated comes only from the user. While the list holds just the placeholder text there is no
  // port to report, so the pick is dropped.
  connect(cbCommPort_, &QComboBox::activated, this, [this](int index) {
    if (portsListed_) CallHook(hooks_.portChosen, index);
  });
  lblSerialNumber_ = new QLabel("New Serial Number", panel);
  lblSerialNumber_->setObjectName("lblSerialNumber");
  edSerialNumber_ = new QLineEdit(panel);
  edSerialNumber_->setObjectName("edSerialNumber");
  edSerialNumber_->setMaxLength(kSerialNumberMaxLength);
  lblSerialNumber_->setVisible(false);
  edSerialNumber_->setVisible(false);
  lblStatus_ = new QLabel(panel);
  lblStatus_->setObjectName("lblStatus");
  lblStatus_->setVisible(false);
  progress_ = new QProgressBar(panel);
  progress_->setObjectName("ProgressBar1");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  grid->addWidget(commLabel_, 0, 0, 1, 2);
  grid->addWidget(cbCommPort_, 1, 0, 1, 2);
  grid->addWidget(lblSerialNumber_, 2, 0);
  grid->addWidget(edSerialNumber_, 2, 1);
  grid->addWidget(lblStatus_, 3, 0, 1, 2);
  grid->addWidget(progress_, 4, 0, 1, 2);
  column->addWidget(panel);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnStart_ = new QPushButton("Start", central);
  btnStart_->setObjectName("btnStart");
  btnClose_ = new QPushButton("Close", central);
  btnClose_->setObjectName("btnClose");
  // Close starts as the default button; SetDefaultButton moves the default between the two.
  btnClose_->setDefault(true);
  connect(btnStart_, &QPushButton::clicked, this, [this] { CallHook(hooks_.start); });
  connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });
  buttons->addWidget(btnStart_);
  buttons->addWidget(btnClose_);
  column->addLayout(buttons);
  setCentralWidget(central);
}

void TfrmMain::SetCaption(const QString& caption, const QString& aboutCaption) {
  setWindowTitle(caption);
  // The About item is looked up by object name; nothing happens if it is absent.
  if (auto* about = findChild<QAction*>("About1")) about->setText(aboutCaption);
}

void TfrmMain::SetImageLines(const QString& userText1, const QString& userText2) {
  userText1_->setText(userText1);
  userText2_->setText(userText2);
}

void TfrmMain::SetCommLabel(const QString& text) {
  commLabel_->setText(text);
}
void TfrmMain::SetConnectHint(const QString& text) {
  lblConnect_->setText(text);
}

void TfrmMain::SetStatus(const QString& text) {
  lblStatus_->setText("Status: " + text);
}
void TfrmMain::ShowStatus(bool shown) {
  lblStatus_->setVisible(shown);
}

// Clearing first keeps old entries from mixing with new ones. An empty list leaves one placeholder
// entry and portsListed_ false, so SelectedPort answers -1 and picks are ignored. Otherwise
// selected is clamped into range: with three entries, 5 selects index 2 and -1 selects index 0.
void TfrmMain::SetPorts(const QStringList& displayTexts, int selected, const QString& emptyText) {
  cbCommPort_->clear();
  portsListed_ = !displayTexts.isEmpty();
  if (!portsListed_) {
    cbCommPort_->addItem(emptyText);
    cbCommPort_->setCurrentIndex(0);
    return;
  }
  cbCommPort_->addItems(displayTexts);
  cbCommPort_->setCurrentIndex(std::clamp(selected, 0, int(displayTexts.size()) - 1));
}

int TfrmMain::SelectedPort() const {
  return portsListed_ ? cbCommPort_->currentIndex() : -1;
}

// Out-of-range positions are clamped, so 150 shows 100 and -5 shows 0.
void TfrmMain::SetProgress(int position) {
  progress_->setValue(std::clamp(position, 0, 100));
}
int TfrmMain::Progress() const {
  return progress_->value();
}

void TfrmMain::EnableStart(bool enabled) {
  btnStart_->setEnabled(enabled);
}
void TfrmMain::EnableClose(bool enabled) {
  btnClose_->setEnabled(enabled);
}
void TfrmMain::EnablePortChoice(bool enabled) {
  cbCommPort_->setEnabled(enabled);
}
void TfrmMain::EnableUpdateFirmware(bool enabled) {
  updateFirmware_->setEnabled(enabled);
}

void TfrmMain::SetDefaultButton(bool startIsDefault) {
  btnStart_->setDefault(startIsDefault);
  btnClose_->setDefault(!startIsDefault);
}

// Qt stacks override cursors, so each set needs exactly one restore. The guard makes repeated
// calls with the same value harmless and keeps the destructor's single restore balanced.
void TfrmMain::WaitCursor(bool on) {
  if (on == waitCursor_) return;
  waitCursor_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TfrmMain::ShowSerialNumberField(bool shown, bool focus) {
  lblSerialNumber_->setVisible(shown);
  edSerialNumber_->setVisible(shown);
  if (shown && focus) edSerialNumber_->setFocus();
}

QString TfrmMain::SerialNumberText() const {
  return edSerialNumber_->text();
}
void TfrmMain::ClearSerialNumber() {
  edSerialNumber_->clear();
}

void TfrmMain::EnableOpenFirmwareFile(bool enabled) {
  openFirmwareFile_->setEnabled(enabled);
}

// The loop stops before the last index, so the final table entry stays hidden whatever sensorMenu
// says.
void TfrmMain::ShowFactoryItems(bool dontEraseData, bool replaceSerialNumber, bool sensorMenu) {
  dontEraseData_->setVisible(dontEraseData);
  replaceSerialNumber_->setVisible(replaceSerialNumber);
  sensorSeparator_->setVisible(sensorMenu);
  sensorHeading_->setVisible(sensorMenu);
  for (int i = 0; i + 1 < kSensorItemCount; ++i) sensorItems_[i]->setVisible(sensorMenu);
}

void TfrmMain::CheckVerbose(bool checked) {
  verbose_->setChecked(checked);
}
void TfrmMain::CheckFindAllPorts(bool checked) {
  findAllPorts_->setChecked(checked);
}
void TfrmMain::CheckDontEraseData(bool checked) {
  dontEraseData_->setChecked(checked);
}
void TfrmMain::CheckReplaceSerialNumber(bool checked) {
  replaceSerialNumber_->setChecked(checked);
}

void TfrmMain::CheckSensorItem(int index) {
  // Any index outside 0 to 12, -1 included, leaves every item unchecked.
  for (int i = 0; i < kSensorItemCount; ++i) sensorItems_[i]->setChecked(i == index);
}

// Before disabling, each named action's enabled state is stored in the dynamic property
// enabledBeforeRun, and unlocking restores exactly that. An item the mode had disabled therefore
// stays disabled, and an action never locked is left alone. A second lock before an unlock would
// record the disabled state, so calls should alternate. Sensor items are simply enabled again on
// unlock.
void TfrmMain::LockMenusForRun(bool locked) {
  // The mode decides whether "Open Firmware File" is offered at all; a run only takes it away.
  static const char* const kRunCommands[] = {"OpenFirmwareFile1", "ForceFindAllCommPorts1",
                                             "DontEraseData1", "PromptforSerialNumber1",
                                             "SendFeedbacktoTavrion1"};
  for (const char* name : kRunCommands) {
    auto* action = findChild<QAction*>(name);
    if (action == nullptr) continue;
    if (locked) {
      action->setProperty("enabledBeforeRun", action->isEnabled());
      action->setEnabled(false);
    } else if (action->property("enabledBeforeRun").isValid()) {
      action->setEnabled(action->property("enabledBeforeRun").toBool());
    }
  }
  for (QAction* item : sensorItems_) item->setEnabled(!locked);
  dumpLocked_ = locked;
}

// The Close button and Exit both call close(), so every way of closing ends here. A closeRequest
// hook returning false keeps the window open, no hook lets it close, and closing runs just before
// acceptance.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (hooks_.closeRequest && !hooks_.closeRequest()) {
    event->ignore();
    return;
  }
  CallHook(hooks_.closing);
  event->accept();
}

}  // namespace ui
