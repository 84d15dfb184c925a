// Whole tasks on the digital sensor behind a comm device (GCD or Probex), each a short sequence
// of session and SDI-12 operations: read what the sensor reports, save its settings to a
// settings file, restore them from one. Used by the command line; the sensor update workflow
// calls the operations itself.
//
// Each task connects to the comm device at 9600 baud with three tries per command, checks that it
// is a comm device, switches it to SDI-12 pass-through ("["), and at the end switches it back
// to its console ("`") and disconnects, whatever happened. Results as the operations they run;
// `*failedStep` (may be null) names the step that failed ("connect", "comm device", "sensor",
// "save", "restore", "type"), or stays null.
#pragma once

#include <cstdint>

#include "session/session.h"

inline constexpr int kSessionNotCommDevice = -121;  // the device is no GCD or Probex

// Connects to the comm device on `port`, checks its console type (GCD or Probex: else
// kSessionNotCommDevice, disconnected again), sets the session's kind to the digital sensor and
// switches to pass-through. `info` gets the comm device's identity. Returns 1 or the code.
int SensorConnect(TPSession& session, const char* port, InstrumentInfo* info,
                  const char** failedStep);

// Back to the comm device's console, then disconnect.
void SensorDisconnect(TPSession& session);

// Reads the sensor's identification, type, serial number and calibrations into the session's
// SDI-12 channel (SDISaveInfo). Returns 1 or the failing step's code.
int SensorInfoTask(TPSession& session, const char* port, InstrumentInfo* info,
                   const char** failedStep);

// TPSaveInfo of the sensor to `path`. Returns 1 or the failing step's code.
int SensorSaveTask(TPSession& session, const char* port, const char* path, const char** failedStep);

// TPRestoreInfo from `path` (read from the file unless the session holds the settings) with
// `newSn` (null or empty: keep the held one), then, when `type` is not 0, SDISetSensorType with
// it (a letter, or the family value 260), also after a failed restore. Returns 1 or the failing
// step's code (the restore's before the type's).
int SensorRestoreTask(TPSession& session, const char* port, const char* path, const char* newSn,
                      uint32_t type, const char** failedStep);
