// Tasks on the digital sensor behind a comm device.
#include "session/sensor_tasks.h"

#include "sdi12/sdi12.h"
#include "session/settings_file.h"

namespace {

constexpr uint8_t kConnectBaudCode = 2;  // 9600: the sensor's bootloader bridge runs at it
constexpr uint32_t kConnectTries = 3;

// Records the failing step only when the caller passed a non-null failedStep, and returns the code
// unchanged so each error exit stays one expression.
int Failed(int code, const char* step, const char** failedStep) {
  if (failedStep != nullptr) *failedStep = step;
  return code;
}

}  // namespace

// Succeeds only when the console is a comm device or Probex. Any other console, or a failed "["
// write, is logged out first, so the caller holds an open session only after a return of 1.
int SensorConnect(TPSession& s, const char* port, InstrumentInfo* info, const char** failedStep) {
  int rc = TPConnect(s, port, kConnectBaudCode, kConnectTries, info);
  if (rc < 0) return Failed(rc, "connect", failedStep);
  const uint8_t console = s.snapshot.typeCode;
  if (console != kConsoleTypeCommDevice && console != kConsoleTypeProbex) {
    TPLogout(s, false);
    return Failed(kSessionNotCommDevice, "comm device", failedStep);
  }
  s.typeCode = kTypeDigitalSensor;
  rc = TSWrite(*s.link, "[", 1, nullptr);
  if (rc < 0) {
    TPLogout(s, false);
    return Failed(rc, "comm device", failedStep);
  }
  return 1;
}

void SensorDisconnect(TPSession& s) {
  TSWrite(*s.link, "`", 1, nullptr);
  TPLogout(s, false);
}

int SensorInfoTask(TPSession& s, const char* port, InstrumentInfo* info, const char** failedStep) {
  int rc = SensorConnect(s, port, info, failedStep);
  if (rc < 0) return rc;
  // A session without an sdi interface gives kLinkNotSupported. The sensor is disconnected either
  // way before a failure is reported as step "sensor".
  rc = s.sdi ? SDISaveInfo(*s.sdi) : kLinkNotSupported;
  SensorDisconnect(s);
  return rc < 0 ? Failed(rc, "sensor", failedStep) : 1;
}

int SensorSaveTask(TPSession& s, const char* port, const char* path, const char** failedStep) {
  InstrumentInfo info;
  int rc = SensorConnect(s, port, &info, failedStep);
  if (rc < 0) return rc;
  rc = TPSaveInfo(s, path);
  SensorDisconnect(s);
  return rc < 0 ? Failed(rc, "save", failedStep) : 1;
}

int SensorRestoreTask(TPSession& s, const char* port, const char* path, const char* newSn,
                      uint32_t type, const char** failedStep) {
  InstrumentInfo info;
  int rc = SensorConnect(s, port, &info, failedStep);
  if (rc < 0) return rc;
  rc = TPRestoreInfo(s, path, newSn);
  // The type goes back even when the rest could not: the firmware would guess it otherwise.
  const int typeRc = type == 0 ? 1 : s.sdi ? SDISetSensorType(*s.sdi, type) : kLinkNotSupported;
  SensorDisconnect(s);
  const char* step = "restore";
  // A restore failure wins over a type failure, so step "type" appears only when the restore
  // itself succeeded.
  if (rc >= 0 && typeRc < 0) {
    rc = typeRc;
    step = "type";
  }
  return rc < 0 ? Failed(rc, step, failedStep) : 1;
}
