// The Start run: one update of one device on one port, from connecting to the final report, in
// either configuration (instrument, or comm device with a digital sensor). The run owns
// everything it uses (its log channel view, session, bootloader session and image copy, pump and
// cancel), so several runs can go at once, each on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/ui_port.h"
#include "bsl/bsl.h"
#include "session/instrument_types.h"

struct TPSession;

inline constexpr const char* kHostTag = "TavoBSL Host";

// Result codes of the workflows beyond those of the layers below.
inline constexpr int kRunNoConnection = -20;
inline constexpr int kRunCancelled = -40;
inline constexpr int kRunNotSupported = -120;
inline constexpr int kRunWrongDevice = -121;
inline constexpr int kRunBatteryLow = -130;
inline constexpr int kRunNoLoader = -112;
inline constexpr int kRunLoaderUnreachable = -110;

// Everything a run reads, fixed when Start is pressed: nothing changes it while the run goes.
struct RunParameters {
  bool digitalSensorBuild = true;
  std::string caption;         // C
  std::string instrumentName;  // N
  std::string portName;
  std::string portDisplay;  // P
  std::string settingsFilePath;
  // A single-port run's look-out for the file a run on several ports kept for this port
  // ("7QA Sensor ttyUSB0.settings.txt"); empty in a multi-port run. See StartRun.
  std::string portSettingsFilePath;
  uint32_t sensorType = 'z';
  uint32_t updaterVersion = 400;
  bool factoryMode = false;
  bool repMode = false;
  bool replaceSerialNumber = false;
  bool dontEraseData = false;
  std::string newSerialNumber;
  int progressStep = 1;
  double progressIncrement = 0;
  // The run's own log channel: the error log of a single-port run; when several ports run at
  // once, a log of each port's own ("7QA Sensor Firmware Updater ttyUSB0.errors.txt").
  std::string logPath;
  uint32_t logLevel = LOG_DETAIL;
  // Start-up, waits between steps: a test may shorten them (never below what the device needs).
  uint32_t reconnectPauseMs = 1500;
};

// The parameters of a run on `portName` as the window stands now. With `multiPort` the settings
// file and the log also name the port ("7QA Sensor ttyUSB0.settings.txt").
RunParameters ParametersForStart(const AppState& app, const std::string& portName, bool multiPort);

struct RunResult {
  int code = 0;               // 1 on success, else the workflow's negative code
  uint32_t seconds = 0;       // whole seconds of a successful run
  bool settingsKept = false;  // the settings file is still there after the run
  std::string settingsFilePath;
  // The firmware was updated but a restore of the device's settings failed or was partial
  // (code 1 all the same): the settings are in the kept file, if there is one, not the device.
  bool settingsNotRestored = false;
  // A failed run that had begun erasing or writing the device: it waits in its bootloader,
  // half-written, and a rerun of the same update finishes it.
  bool leftInBootloader = false;
  // The connection's own result behind kRunNoConnection (-2 no such port, -5 in use, ...), so
  // a front end can tell why; 0 otherwise.
  int cause = 0;
};

// Runs the Start run on the calling thread: preparation, the workflow of the configuration,
// then the success or failure ending. `image` is copied before anything happens. A single-port
// run first takes over a settings file a multi-port run kept for its port (logged): renamed to
// its own name when it has none, else read in place.
RunResult StartRun(const RunParameters& params, const HostBSL& image, UpdateUI& ui);

// The close guard: while `busy`, the "Don't Quit Now!" box; true when the window may close (and
// the run is to stop).
bool ConfirmQuit(bool busy, const std::string& caption, const std::string& instrumentName,
                 UpdateUI& ui);

// Copies the image (text, vectors, label, version, target) into `to`. False when memory ran out.
bool CopyImage(const HostBSL& from, HostBSL& to);

// The calibration reminder of `kind` after a successful run: title and text, empty for kinds
// that have none.
struct Reminder {
  std::string title;
  std::string text;
};
Reminder CalibrationReminder(int kind);
