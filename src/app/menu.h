// The main window's menu commands apart from Start: choosing a firmware file, writing the image
// back, the Settings toggles, the digital sensor type, and the Help text. Each works on the
// AppState; the window only draws the result.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_state.h"
#include "app/ui_port.h"

// One item of the "Set Digital Sensor to:" menu.
struct SensorTypeItem {
  const char* component;  // "N7QA1"
  const char* caption;    // "7QA"
  uint32_t code;          // 'z', or 260 for the OPX family
  const char* versionFinderPath;
  bool shown;  // shown in factory mode ("WN-4" never is)
};

inline constexpr uint32_t kOpxFamily = 260;
inline constexpr uint32_t kGqRbSensor = '}';  // chosen without a menu item

// The thirteen items in menu order.
const SensorTypeItem* SensorTypeItems(size_t* count);

// A sensor type as a user types it: a known type's code letter ("z"), a menu caption ("7QA",
// "hpx-6", case-insensitive), or the OPX family as "260". Sets `*code` and returns true; false
// for an empty or unknown text (`*code` untouched). The one reading of a typed sensor type, for
// every command that takes one.
bool SensorTypeFromText(const std::string& text, uint32_t* code);
// The menu captions, comma-separated ("7QA, 7QB, ..."), for a usage message.
std::string SensorTypeCaptions();

// The sensor type the next run updates to: sensorType, instrumentName (SensorTypeName), the
// version-finder path and checked item when the code has an item, and the line under the title.
// Returns the index of the checked item, or -1 for a code without one.
int SelectSensorType(AppState& app, uint32_t code);
// The index of the item that carries the check mark, or -1.
int CheckedSensorItem(const AppState& app);

// Loads a TI-TXT file as the image to install. On success the names follow the file's target
// kind (instrumentName, the labels, the connect hint), updaterVersion becomes the file's version
// and the progress steps are recomputed; the asterisk sound plays and Start is enabled. A failure
// shows "File Error" and leaves the window as it was. Returns BSLLoadTIFile's result.
int OpenFirmwareFile(AppState& app, const std::string& path, UpdateUI& ui);
// Writes the image in memory to `path`; a failure shows "Error saving firmware image: N"
// titled "Error". Returns BSLWriteTIFile's result.
int DumpFirmwareImage(AppState& app, const std::string& path, UpdateUI& ui);

// The Settings toggles: each flips its option and returns the new state.
bool ToggleVerboseLog(AppState& app);  // the error log's level follows: 30 on, 1 off
bool ToggleFindAllPorts(AppState& app);
bool ToggleDontEraseData(AppState& app);
bool ToggleReplaceSerialNumber(AppState& app);  // the window shows or hides the field

// The Help box's text for the current device type.
std::string HelpText(const AppState& app);
