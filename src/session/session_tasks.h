// Whole tasks on one instrument, each a short sequence of session operations: save its settings
// to a settings file, restore them from one, and check it (battery and firmware self-test).
// Used by the command line; the update workflows call the operations themselves.
//
// Each task connects at 9600 baud with three tries per command (save and restore keep trying
// while nothing answers, up to `waitMs`, for a device still starting up after an update), logs
// in for service where the kind needs it, and disconnects (with logout) at the end whatever
// happened. Results as the operations they run; `*failedStep` (may be null) is set to the
// TaskStep that failed, or kStepNone.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

// The longest a device stays silent while it starts up after an update (ms).
inline constexpr uint32_t kLongestStartupMs = 10000;

enum class TaskStep {
  kNone,
  kConnect,    // TPConnect: console, serial or session codes
  kLogin,      // TPLogin: kSessionLoginFailed
  kCollect,    // collecting the settings: console and session codes
  kWriteFile,  // writing the settings file: a negated errno
  kReadFile,   // reading the settings file: ReadInfoFile's codes
  kSend,       // sending the settings back: console and session codes
  kBattery,    // TPCheckBattery
  kSelfTest,   // TPCheckFirmware
};

// Connect, login where needed, TPSaveInfo to `path`, logout. Returns 1 (settings that could
// not be collected are in the file as not held and named by session.missingMask) or the failing
// step's code.
int SaveSettingsTask(TPSession& session, const char* port, const char* path, uint32_t waitMs,
                     TaskStep* failedStep);

// Connect, login where needed, TPRestoreInfo from `path` with `newSn` (null or empty: keep the
// held one), logout. Returns 1, kLinkPartial (session.missingMask names what did not go back) or
// the failing step's code; nothing is sent when the file cannot be read.
int RestoreSettingsTask(TPSession& session, const char* port, const char* path, const char* newSn,
                        uint32_t waitMs, TaskStep* failedStep);

// What CheckTask found.
struct InstrumentCheck {
  int battery = -1;        // percent; -1 when not read
  int batteryResult = 0;   // TPCheckBattery's result; 0 when the kind reports no battery
  int firmwareResult = 0;  // TPCheckFirmware's result; 0 when not run
};

// Connect, battery (where the kind reports one), firmware self-test ("post -init" where the kind
// wants it), logout. Returns 1 when every check passed, else the first failing step's code
// (`check` holds every result; the self-test runs even after a failed battery reading).
int CheckTask(TPSession& session, const char* port, InstrumentCheck* check, TaskStep* failedStep);

// The names of the settings bits `mask` holds for instruments of `type`: the console's settings
// names for field loggers, the meter settings names otherwise; joined by ", ".
std::string SettingsBitNames(int type, uint32_t mask);
