/*
 * Connects the main window's commands to the application core. The constructor binds each window
 * hook to a member. Show defers start-up to the first turn of the message loop, and FormShow then
 * runs AppStart and schedules the erase warning and the version check. Start sets busy_, waits one
 * timer tick so the window repaints, then runs StartRun on runWorker_; RunDone comes back on the
 * window's thread and redraws. DrawState repaints the controls from app_, so each command changes
 * app_ through the core and then draws. Closing goes through ConfirmClose, FormClose and the
 * destructor, which together run AppClose at most once and only after a successful start-up.
 */
#include "ui/gui_program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "app/menu.h"
#include "app/run.h"
#include "ui/options_store.h"
#include "web/feedback.h"

namespace ui {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr int kStartTimerMs = 100;     // from Start to the run, so the window repaints first
constexpr int kWebCheckTimerMs = 500;  // from start-up to the automatic version check

}  // namespace

GuiProgram::GuiProgram(const GuiConfig& config)
    : config_(config),
      options_(std::make_unique<SettingsStore>(kOptionsKey)),
      main_(std::make_unique<TfrmMain>()),
      web_(std::make_unique<TfrmWeb>(main_.get())),
      ui_(std::make_unique<WindowUI>(main_.get())) {
  // The toggle hooks ignore the menu's checked flag and check the item with the value the core's
  // toggle returns, so the menu shows the core's state.
  TfrmMain::Hooks hooks;
  hooks.start = [this] { btnStartClick(); };
  hooks.portsDropDown = [this] {
    PortListDropDown(app_);
    DrawPorts();
  };
  hooks.portChosen = [this](int index) {
    PortListChange(app_, index);
    main_->EnableStart(app_.startEnabled);
  };
  hooks.openFirmwareFile = [this] { OpenFirmwareFile1Click(); };
  hooks.dumpFirmwareImage = [this] { DumpFirmwareImage1Click(); };
  hooks.verbose = [this](bool) { main_->CheckVerbose(ToggleVerboseLog(app_)); };
  hooks.findAllPorts = [this](bool) { main_->CheckFindAllPorts(ToggleFindAllPorts(app_)); };
  hooks.dontEraseData = [this](bool) { main_->CheckDontEraseData(ToggleDontEraseData(app_)); };
  hooks.replaceSerialNumber = [this](bool) {
    const bool on = ToggleReplaceSerialNumber(app_);
    main_->CheckReplaceSerialNumber(on);
    main_->ShowSerialNumberField(on, true);
  };
  hooks.sensorItem = [this](int index) { SelectSensorItem(index); };
  hooks.help = [this] { Help2Click(); };
  hooks.about = [this] { About1Click(); };
  hooks.checkForUpdates = [this] { StartVersionCheck(true); };
  hooks.sendFeedback = [this] { SendFeedbacktoTavrion1Click(); };
  hooks.closeRequest = [this] { return ConfirmClose(); };
  hooks.closing = [this] { FormClose(); };
  main_->SetHooks(std::move(hooks));
}

GuiProgram::~GuiProgram() {
  // A run still going gets its cancel and no more answers; then its thread is waited for.
  ui_->Abandon();
  runWorker_.Join();
  // This covers destruction without the close hook having run; when FormClose already ran
  // AppClose, closed_ keeps it from running twice.
  if (!closed_ && startResult_ == 1) AppClose(app_, *options_);
}

void GuiProgram::SetFileChooser(FileChooser chooser) {
  // A copy stays here for the main window's dialogs before the original is moved into the feedback
  // window.
  chooseFile_ = chooser;
  web_->SetFileChooser(std::move(chooser));
}

void GuiProgram::Show() {
  main_->show();
  // Queued with delay 0, so the main window is shown before start-up, which may show message
  // boxes.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void GuiProgram::FormShow() {
  StartupConfig startup;
  startup.arguments = config_.arguments;
  startup.dataFolder = config_.dataFolder;
  startup.portRoots = config_.portRoots;
  // Per the header, 1 is success and a negative value is the launch error.
  startResult_ = AppStart(app_, startup, *options_, *ui_);
  if (startResult_ < 0) {
    // The launch error has been shown and logged; the program ends.
    closed_ = true;
    // The hooks are cleared before closing, so this close asks no question and runs no command.
    main_->SetHooks({});
    main_->close();
    return;
  }
  web_->SetLog(app_.log.get());
  DrawState(true);
  // With a warning due, the check runs 500 ms after the warning's timer, so about 1000 ms after
  // start-up; without one it runs after 500 ms.
  auto afterWarning = [this] {
    if (config_.versionCheckAtStart) {
      QTimer::singleShot(kWebCheckTimerMs, this, [this] { StartVersionCheck(false); });
    }
  };
  if (app_.eraseWarningDue) {
    QTimer::singleShot(kWebCheckTimerMs, this, [this, afterWarning] {
      ShowStartupEraseWarning(app_, *ui_);
      afterWarning();
    });
  } else {
    afterWarning();
  }
}

void GuiProgram::DrawState(bool withHint) {
  main_->SetCaption(Q(app_.caption), Q(app_.aboutCaption));
  main_->SetImageLines(Q(app_.userText1), Q(app_.userText2));
  main_->SetCommLabel(Q(app_.commLabel));
  if (withHint) main_->SetConnectHint(Q(app_.lblConnect));
  DrawPorts();
  // Start stays disabled during a run even when the core would allow it.
  main_->EnableStart(app_.startEnabled && !busy_);
  main_->EnableOpenFirmwareFile(app_.openFirmwareEnabled);
  main_->ShowFactoryItems(app_.factoryItemsVisible, app_.factoryItemsVisible,
                          app_.sensorItemsVisible);
  main_->CheckVerbose(app_.verboseLog);
  main_->CheckFindAllPorts(app_.findAllPorts);
  main_->CheckDontEraseData(app_.dontEraseData);
  main_->CheckReplaceSerialNumber(app_.replaceSerialNumber);
  main_->ShowSerialNumberField(app_.replaceSerialNumber, false);
  main_->CheckSensorItem(CheckedSensorItem(app_));
}

void GuiProgram::DrawPorts() {
  QStringList texts;
  for (const CommPort& port : app_.ports) texts << QString::fromUtf8(port.displayName.data());
  main_->SetPorts(texts, app_.selectedIndex, kNoPortsText);
}

void GuiProgram::btnStartClick() {
  // Clicks are ignored during a run, before a successful start-up, or when the core disallows
  // Start.
  if (busy_ || startResult_ != 1 || !app_.startEnabled) return;
  // The window is busy from the click on: nothing may change the run's parameters while the
  // start timer lets the window repaint.
  busy_ = true;
  ui_->SetBusy(true);
  QTimer::singleShot(kStartTimerMs, this, [this] { timerStartTimer(); });
}

void GuiProgram::timerStartTimer() {
  // The field is read when the timer fires, not at the click, and at most 15 characters are kept.
  app_.newSerialNumber = main_->SerialNumberText().left(15).toStdString();
  const RunParameters params = ParametersForStart(app_, app_.rememberedPort, false);
  ui_->ResetCancel();
  // The worker gets copies of the parameters and raw pointers to the image and the window UI; the
  // destructor's Abandon and Join keep the run from outliving them.
  const HostBSL* image = app_.bsl.get();
  WindowUI* ui = ui_.get();
  runWorker_.Start(
      this, [params, image, ui] { return StartRun(params, *image, *ui).code; },
      [this](int result) { RunDone(result); });
}

void GuiProgram::RunDone(int result) {
  busy_ = false;
  lastRunResult_ = result;
  // After every run the serial number is asked for anew.
  if (app_.replaceSerialNumber) ToggleReplaceSerialNumber(app_);
  main_->ClearSerialNumber();
  DrawState(false);
  main_->EnablePortChoice(true);
  main_->EnableClose(true);
  main_->EnableUpdateFirmware(true);
  emit runFinished(result);
}

void GuiProgram::OpenFirmwareFile1Click() {
  FileQuestion question{"Please select a firmware file", QDir::currentPath(),
                        "Firmware File (*.txt);;Any File (*)", "txt", false};
  // An empty path means the dialog was cancelled, and nothing changes.
  const QString path = chooseFile_(main_.get(), question);
  if (path.isEmpty()) return;
  // A negative result leaves the window as it was, without a redraw.
  if (OpenFirmwareFile(app_, path.toStdString(), *ui_) < 0) return;
  DrawState(true);
  main_->EnableUpdateFirmware(true);
}

void GuiProgram::DumpFirmwareImage1Click() {
  FileQuestion question{"Save Firmware Image", QDir::currentPath(), "Firmware File (*.txt)", "txt",
                        true};
  const QString path = chooseFile_(main_.get(), question);
  if (path.isEmpty()) return;
  DumpFirmwareImage(app_, path.toStdString(), *ui_);
}

void GuiProgram::SelectSensorItem(int index) {
  size_t count = 0;
  const SensorTypeItem* items = SensorTypeItems(&count);
  // Out-of-range indexes, such as -1 or count, are ignored.
  if (index < 0 || size_t(index) >= count) return;
  SelectSensorType(app_, items[index].code);
  DrawState(false);
}

void GuiProgram::Help2Click() {
  ErrorOK(*ui_, app_.log.get(), HelpText(app_), "Help", MessageKind::kPlain);
}

void GuiProgram::About1Click() {
  const std::string text = app_.caption + "\n\nVersion " + TAVOBSL_VERSION +
                           "\n\nCopyright Tavrion Devices, Inc. All rights reserved.";
  ErrorOK(*ui_, app_.log.get(), text, app_.aboutCaption, MessageKind::kInformation);
}

void GuiProgram::StartVersionCheck(bool manual) {
  if (startResult_ != 1) return;
  // An automatic check is quiet and shows only a newer version; a check from the menu shows every
  // outcome.
  web_->CheckVersion(app_.updaterVersion, Q(app_.versionFinderPath), !manual,
                     Q(app_.instrumentName + " Firmware Updater"));
}

void GuiProgram::SendFeedbacktoTavrion1Click() {
  if (startResult_ != 1) return;
  FeedbackContext context;
  context.productTitle = Q(app_.caption);
  context.productVersion = Q(app_.userText2);
  context.attachments[0] = Q(app_.errorFilePath);
  context.startFolder = QCoreApplication::applicationDirPath();
  web_->SetFeedbackContext(context);
  // The log is readied before the form is filled, since it is attached to the feedback.
  PrepareFeedbackLog(app_.log.get(), app_.caption.c_str());
  web_->ShowFeedbackForm();
}

bool GuiProgram::ConfirmClose() {
  // False keeps the window open; on confirmation a running Start gets its cancel request.
  if (!ConfirmQuit(busy_, app_.caption, app_.instrumentName, *ui_)) return false;
  ui_->RequestCancel();
  return true;
}

void GuiProgram::FormClose() {
  // closed_ keeps AppClose to a single call, whichever close path comes first.
  if (closed_) return;
  closed_ = true;
  // Closing the feedback window also aborts an upload that is going on.
  web_->close();
  if (startResult_ == 1) AppClose(app_, *options_);
}

}  // namespace ui
