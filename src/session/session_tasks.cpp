// The tasks of the command line, built from the session's operations.
#include "session/session_tasks.h"

#include "console/settings.h"
#include "session/meter_info.h"
#include "session/session_internal.h"
#include "session/settings_file.h"

namespace {

constexpr uint32_t kConnectTries = 3;

void Name(TaskStep* failedStep, TaskStep step) {
  if (failedStep != nullptr) *failedStep = step;
}

// TPConnect, tried again while nothing answers (a device still starting up) until `waitMs` have
// passed. Returns TPConnect's last result.
int ConnectWaiting(TPSession& s, const char* port, uint32_t waitMs) {
  InstrumentInfo info;
  const uint32_t start = MsClock();
  for (;;) {
    const int rc = TPConnect(s, port, kBaudCode9600, kConnectTries, &info);
    const bool silent = rc == kLinkNothingListening || rc == kLinkNoAnswer || rc == kLinkOnlyEmpty;
    if (!silent || static_cast<uint32_t>(ElapsedSince(start)) >= waitMs) return rc;
  }
}

// Connects and logs in where the kind needs it; disconnected again on failure.
int Open(TPSession& s, const char* port, uint32_t waitMs, TaskStep* failedStep) {
  int rc = ConnectWaiting(s, port, waitMs);
  if (rc < 0) {
    Name(failedStep, TaskStep::kConnect);
    return rc;
  }
  if (s.identity.needsLogin != 0) {
    rc = TPLogin(s);
    if (rc < 0) {
      Name(failedStep, TaskStep::kLogin);
      TPLogout(s, false);
      return rc;
    }
  }
  return 1;
}

}  // namespace

int SaveSettingsTask(TPSession& s, const char* port, const char* path, uint32_t waitMs,
                     TaskStep* failedStep) {
  Name(failedStep, TaskStep::kNone);
  int rc = Open(s, port, waitMs, failedStep);
  if (rc < 0) return rc;
  s.haveSettings = 0;
  rc = TPSaveInfo(s, path);
  // The settings are held once collected, so a failure after that was the file's.
  if (rc < 0) Name(failedStep, s.haveSettings != 0 ? TaskStep::kWriteFile : TaskStep::kCollect);
  TPLogout(s, true);
  return rc;
}

int RestoreSettingsTask(TPSession& s, const char* port, const char* path, const char* newSn,
                        uint32_t waitMs, TaskStep* failedStep) {
  Name(failedStep, TaskStep::kNone);
  int rc = Open(s, port, waitMs, failedStep);
  if (rc < 0) return rc;
  // A fresh session holds nothing, so TPRestoreInfo reads the file for the connected kind
  // first; the settings are held once it was read.
  s.haveSettings = 0;
  rc = TPRestoreInfo(s, path, newSn);
  if (rc < 0) Name(failedStep, s.haveSettings != 0 ? TaskStep::kSend : TaskStep::kReadFile);
  TPLogout(s, true);
  return rc;
}

int CheckTask(TPSession& s, const char* port, InstrumentCheck* check, TaskStep* failedStep) {
  Name(failedStep, TaskStep::kNone);
  InstrumentCheck local;
  InstrumentCheck& c = check != nullptr ? *check : local;
  InstrumentInfo info;
  int rc = TPConnect(s, port, kBaudCode9600, kConnectTries, &info);
  if (rc < 0) {
    Name(failedStep, TaskStep::kConnect);
    return rc;
  }
  int result = 1;
  if (s.identity.checkBattery != 0) {
    c.batteryResult = TPCheckBattery(s, &c.battery);
    if (c.batteryResult < 0) {
      result = c.batteryResult;
      Name(failedStep, TaskStep::kBattery);
    }
  }
  c.firmwareResult = TPCheckFirmware(s, s.identity.postInit != 0);
  if (c.firmwareResult < 0 && result == 1) {
    result = c.firmwareResult;
    Name(failedStep, TaskStep::kSelfTest);
  }
  TPLogout(s, true);
  return result;
}

std::string SettingsBitNames(int type, uint32_t mask) {
  return session_internal::IsLoggerKind(type) ? SettingNames(mask) : MeterSettingNames(mask);
}
