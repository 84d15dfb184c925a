// The main window: the image line, the port choice, Start and Close, the status line, the
// progress bar and the menus. It draws what the application core decides and hands the user's
// commands to it; the Start run itself goes on a worker thread.
//
// Components carry the object names the updater's texts use for them (btnStart, cbCommPort,
// OpenFirmwareFile1, ...), so tests and the picture tool find them by name.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;

namespace ui {

// A drop-down list that reports when the user opens it, before the list shows.
class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void dropDown();
};

// The sensor type items of the Settings menu, in menu order; the last stays hidden.
inline constexpr int kSensorItemCount = 13;

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Drawing: texts.
  void SetCaption(const QString& caption, const QString& aboutCaption);
  void SetImageLines(const QString& userText1, const QString& userText2);
  void SetCommLabel(const QString& text);
  void SetConnectHint(const QString& text);
  void SetStatus(const QString& text);
  void ShowStatus(bool shown);
  // The port list: the display texts and the selected entry; an empty list shows
  // `emptyText` instead.
  void SetPorts(const QStringList& displayTexts, int selected, const QString& emptyText);
  int SelectedPort() const;

  // Drawing: progress bar, 0 … 100 (values outside are clamped).
  void SetProgress(int position);
  int Progress() const;

  // Drawing: controls.
  void EnableStart(bool enabled);
  void EnableClose(bool enabled);
  void EnablePortChoice(bool enabled);
  void EnableUpdateFirmware(bool enabled);
  void SetDefaultButton(bool startIsDefault);
  void WaitCursor(bool on);
  void ShowSerialNumberField(bool shown, bool focus);
  QString SerialNumberText() const;
  void ClearSerialNumber();

  // Drawing: menus.
  void EnableOpenFirmwareFile(bool enabled);
  void ShowFactoryItems(bool dontEraseData, bool replaceSerialNumber, bool sensorMenu);
  void CheckVerbose(bool checked);
  void CheckFindAllPorts(bool checked);
  void CheckDontEraseData(bool checked);
  void CheckReplaceSerialNumber(bool checked);
  // Checks the sensor item at `index` (menu order) and clears the others; -1 clears all.
  void CheckSensorItem(int index);
  // Disables every menu command that could change a run (true) or enables them again.
  void LockMenusForRun(bool locked);

  // What the user does; each hook is optional.
  struct Hooks {
    std::function<void()> start;          // Start or "&Update Firmware"
    std::function<void()> portsDropDown;  // the list is about to open
    std::function<void(int)> portChosen;  // an entry was picked
    std::function<void()> openFirmwareFile;
    std::function<void()> dumpFirmwareImage;
    std::function<void(bool)> verbose;  // new check state
    std::function<void(bool)> findAllPorts;
    std::function<void(bool)> dontEraseData;
    std::function<void(bool)> replaceSerialNumber;
    std::function<void(int)> sensorItem;  // menu index of the chosen sensor item
    std::function<void()> help;
    std::function<void()> about;
    std::function<void()> checkForUpdates;
    std::function<void()> sendFeedback;
    // A close request (Close button, "&Exit", the window's close box): true lets it close.
    std::function<bool()> closeRequest;
    std::function<void()> closing;  // the window closes now
  };
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildPanel();
  QAction* AddAction(QMenu* menu, const char* name, const QString& text, const char* shortcut,
                     std::function<void()> handler);

  Hooks hooks_;
  QLabel* userText1_ = nullptr;
  QLabel* userText2_ = nullptr;
  QLabel* lblConnect_ = nullptr;
  QLabel* commLabel_ = nullptr;
  PortComboBox* cbCommPort_ = nullptr;
  QLabel* lblSerialNumber_ = nullptr;
  QLineEdit* edSerialNumber_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* btnStart_ = nullptr;
  QPushButton* btnClose_ = nullptr;
  QAction* openFirmwareFile_ = nullptr;
  QAction* updateFirmware_ = nullptr;
  QAction* dumpFirmwareImage_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* verbose_ = nullptr;
  QAction* findAllPorts_ = nullptr;
  QAction* dontEraseData_ = nullptr;
  QAction* replaceSerialNumber_ = nullptr;
  QAction* sensorSeparator_ = nullptr;
  QAction* sensorHeading_ = nullptr;
  std::array<QAction*, kSensorItemCount> sensorItems_{};
  QShortcut* dumpShortcut_ = nullptr;
  bool waitCursor_ = false;
  bool dumpLocked_ = false;   // the dump short-cut is off during a run
  bool portsListed_ = false;  // false while the list shows only the empty text
};

}  // namespace ui
