// Start-up state of the updater: names and captions, modes, options, the data folder and error
// log, the long-lived log channel and firmware image, and the port list with the remembered
// port. The desktop window and the command line build one AppState each and draw from it;
// nothing here draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/options_store.h"
#include "app/ui_port.h"
#include "bsl/bsl.h"
#include "log/log.h"
#include "serial/port_enum.h"

#ifndef TAVO_DEFAULT_INSTRUMENT_BUILD
#define TAVO_DEFAULT_INSTRUMENT_BUILD 0
#endif

// The shipped configuration updates comm devices and digital sensors; a build made with
// TAVO_INSTRUMENT_BUILD starts as the instrument updater. Either can be chosen at run time.
inline constexpr bool kDefaultDigitalSensorBuild = TAVO_DEFAULT_INSTRUMENT_BUILD == 0;

inline constexpr const char* kFrmMainTag = "TavoBSL frmMain";
inline constexpr const char* kNoPortsText = "No Comm Ports Found";
inline constexpr uint32_t kBuiltInVersion = 400;         // "7QA/7QB 4.00"
inline constexpr uint32_t kDefaultSensorType = 'z';      // 7QA
inline constexpr double kProgressUploadShare = 35328.0;  // divided by the image length

// What start-up is given.
struct StartupConfig {
  bool digitalSensorBuild = kDefaultDigitalSensorBuild;
  int instrumentKind = 3;              // the kind the instrument configuration serves (Rx70)
  std::vector<std::string> arguments;  // after the program name; "-factory", "-rep" count
  std::string dataFolder;              // empty: $XDG_DATA_HOME/Tavrion/TavoBSL
  // The error log; empty: "<caption>.errors.txt" in the data folder. The command line gives its
  // own log here, so one run writes one log.
  std::string logPath;
  PortRoots portRoots;  // empty fields: DefaultPortRoots()
};

struct AppState {
  // Names.
  bool digitalSensorBuild = true;
  int instrumentKind = 3;
  std::string productName;
  std::string productShortName;
  std::string instrumentName;  // N of the messages; follows the sensor type and firmware file
  std::string caption;         // C: instrumentName at start-up + " Firmware Updater", fixed
  std::string appTitle;
  std::string aboutCaption;
  std::string versionFinderPath;
  uint32_t sensorType = kDefaultSensorType;
  uint32_t updaterVersion = kBuiltInVersion;
  // Labels of the main window.
  std::string userText1;
  std::string userText2;
  std::string commLabel;
  std::string lblConnect;
  // Modes and options.
  bool factoryMode = false;
  bool repMode = false;
  bool findAllPorts = false;
  bool verboseLog = true;
  bool replaceSerialNumber = false;
  bool dontEraseData = false;
  std::string newSerialNumber;  // at most 15 characters
  // Menu state.
  bool openFirmwareEnabled = false;
  bool factoryItemsVisible = false;  // "&Replace Serial Number", "&Don't Erase Data"
  bool sensorItemsVisible = false;   // "Set Digital Sensor to:" and its twelve items
  bool startEnabled = true;
  bool eraseWarningDue = false;  // the data-erase warning is to be shown once the window is up
  // Files.
  std::string dataFolder;
  std::string dataFolderNote;  // set when the folder is a fallback: why, for the user
  std::string errorFilePath;
  // Ports.
  PortRoots portRoots;
  std::vector<CommPort> ports;
  std::vector<std::string> portListTexts;  // what the list shows ("No Comm Ports Found")
  int selectedIndex = 0;
  std::string rememberedPort;
  bool portRemembered = false;
  // Progress.
  int progressStep = 1;
  double progressIncrement = 0;
  // Long-lived objects.
  std::unique_ptr<LogChannel> log;
  std::unique_ptr<HostBSL> bsl;
};

// Start-up: names, options, data folder, error log, image and port list, in that order. A
// damaged built-in image or missing memory shows the "Application Launch Error" box, logs it and
// returns the image's construct error (the program then ends); otherwise 1.
int AppStart(AppState& app, const StartupConfig& config, OptionsStore& options, UpdateUI& ui);

// The text of the launch error box for HostBSL's constructError.
std::string ConstructorErrorText(const std::string& caption, int constructError);

// The data folder: `dataHome` (XDG_DATA_HOME, or HOME/.local/share when empty) +
// "/Tavrion/TavoBSL", created 0700 with its parents. When it cannot be made, a folder of the
// user's own under the runtime or temporary folder, with `note` saying so. Empty only when no
// folder at all can be made.
std::string MakeDataFolder(const std::string& dataHome, const std::string& home, std::string* note);

// The user opened the port list: enumerate again and keep the selected index when it is still
// in the list, else 0. Start and the remembered port are not changed.
void PortListDropDown(AppState& app);
// The user picked list entry `index`: it becomes the remembered port and Start is enabled when
// it names a port ("No Comm Ports Found" does not).
void PortListChange(AppState& app, int index);
// The display text of the remembered port's entry, or the port name itself.
std::string PortDisplayFor(const AppState& app, const std::string& portName);

// The start-up data-erase warning of the instrument configuration (kinds whose update erases the
// logged data, outside factory and representative mode): shown once, then eraseWarningDue clears.
void ShowStartupEraseWarning(AppState& app, UpdateUI& ui);

// Writes the three options back.
void AppClose(const AppState& app, OptionsStore& options);
