// The digital sensor workflow: a sensor behind a comm device (GCD or Probex) is updated through
// the comm device's pass-through, its calibration, address and serial number kept.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/run_internal.h"
#include "app/version_window.h"
#include "sdi12/sdi12.h"
#include "session/session.h"
#include "session/settings_file.h"

namespace fs = std::filesystem;

namespace app_internal {

namespace {

constexpr uint8_t kConnectBaudCode = 2;
constexpr uint32_t kConnectTries = 3;
constexpr uint32_t kHandOffTries = 10;  // attempts per bootloader command through the GCD
constexpr uint32_t kCheckBaud = 9600;
constexpr uint32_t kHverTimeoutMs = 1100;
constexpr uint32_t kControlPauseMs = 500;  // after "]" and "["
constexpr uint32_t kAttachPauseMs = 1000;  // after the backtick that wakes a waiting loader
constexpr uint32_t kCheckPauseMs = 1000;   // before the new firmware's self-test
constexpr int kBatteryFloor = 10;
constexpr uint8_t kCommDeviceGcd = 8;  // console type codes of the comm devices
constexpr uint8_t kCommDeviceProbex = 10;
constexpr int32_t kProbexMinVersion = 123;
constexpr char kMinRevision = 'B';
constexpr char kPassThroughOn = ']';
constexpr char kSensorSide = '[';
constexpr char kComeBack = '`';

void WriteControl(Run& r, char c) {
  TSWrite(*r.session->link, &c, 1, nullptr);
}

std::string SensorName(uint32_t letter) {
  char name[kSensorNameSize];
  SensorTypeName(letter, name, sizeof name);
  return name;
}

std::string ConnectMessage(const Run& r, int rc) {
  const std::string& port = r.p.portDisplay;
  const std::string unable =
      "The " + r.p.caption + " is unable to connect to your communication device" +
      "\n on Comm Port \"" + port + "\".\n\nPlease check your serial cable and Comm Port choice.";
  switch (rc) {
    case -5:
      return PortInUseText(port);
    case -2:
      return PortMissingText(port);
    case -20:
      return unable;
    default:
      return unable + "\nError " + std::to_string(rc);
  }
}

// The comm device must be able to bootstrap sensors: 1, or the refusal's code (shown).
int CheckCommDevice(Run& r) {
  TPSession& s = *r.session;
  const std::string m = r.info.name.data();
  int result = 1;
  char revision = '?';
  if (s.snapshot.typeCode == kCommDeviceGcd) {
    result = 1;
  } else if (s.snapshot.typeCode == kCommDeviceProbex) {
    char answer[64] = {};
    size_t length = sizeof answer;
    int rc = DeviceCommand(*s.link, "get -hver\r", '>', kHverTimeoutMs, answer, &length, nullptr);
    if (rc > 0) {
      for (size_t i = 0; i < 32 && i < length; ++i) {
        if (!std::isspace(static_cast<unsigned char>(answer[i]))) {
          revision = answer[i];
          break;
        }
      }
    }
    bool ok = rc > 0 && s.snapshot.version >= kProbexMinVersion && revision >= kMinRevision &&
              revision != '?';
    result = ok ? 1 : kRunNotSupported;
  } else {
    result = kRunWrongDevice;
  }
  if (result == kRunWrongDevice) {
    r.Tell("The " + r.p.caption + " expected to find an GEOSN Comm Device (GCD or Probex)" +
               ";\nhowever, it found a " + m + ".\n\nThis updater can not work with a " + m + ".",
           "Wrong Device", MessageKind::kError);
  } else if (result == kRunNotSupported) {
    r.Tell("Your " + m + " version " +
               VersionWithTwoDecimals(static_cast<uint32_t>(s.snapshot.version)) +
               " with hardware revision '" + std::string(1, revision) + "' " +
               "doesn't\nsupport bootstrapping digital sensors.\n\n" +
               "Please use a supported GEOSN Comm Device (GCD or Probex)",
           "Wrong Device Version", MessageKind::kError);
  }
  return result;
}

bool LetterMatches(uint32_t chosen, uint8_t reported) {
  if (chosen == kSdiOpxFamily) {
    return reported == 's' || reported == 'r' || reported == 'o' || reported == 'n';
  }
  return reported == chosen;
}

// Saves the sensor's settings to the settings file. A file kept by a failed run is replaced
// only once the fresh settings are known to be the sensor's real ones: the save goes beside it
// first, and when the kept file belongs to this sensor (Run::KeptSettingsBelong: the sensor
// already runs this firmware, so the failed run erased its INFO) the kept file stays and the
// restore reads it. Returns TPSaveInfo's result.
int SaveSensorSettings(Run& r) {
  TPSession& s = *r.session;
  const std::string& path = r.p.settingsFilePath;
  if (r.SettingsFileKind() != kTypeDigitalSensor) return TPSaveInfo(s, path.c_str());
  const std::string fresh = path + ".new";
  const int rc = TPSaveInfo(s, fresh.c_str());
  std::error_code ec;
  if (rc > 0 && r.KeptSettingsBelong(kTypeDigitalSensor, s.sdi->version, "sn", s.sdi->sn.data())) {
    fs::remove(fresh, ec);
    s.haveSettings = 0;  // the restore reads the kept file
    LogPrint(r.log.get(), LOG_INFO, kHostTag,
             "Settings kept by an earlier run will be restored: %s", path.c_str());
  } else if (rc > 0) {
    fs::rename(fresh, path, ec);
    if (ec) return -ec.value();
  } else {
    fs::remove(fresh, ec);
  }
  return rc;
}

}  // namespace

int RunSensorUpdate(Run& r) {
  TPSession& s = *r.session;
  HostBSL& bsl = *r.bsl;
  const std::string& c = r.p.caption;
  const std::string& n = r.p.instrumentName;
  const char* port = r.p.portName.c_str();

  // 1: the comm device.
  int rc = TPConnect(s, port, kConnectBaudCode, kConnectTries, &r.info);
  if (rc < 0) {
    r.Tell(ConnectMessage(r, rc), "Connection Error", MessageKind::kError);
    r.cause = rc;
    return kRunNoConnection;
  }
  // 2-3: can it bootstrap sensors, and is its battery good.
  rc = CheckCommDevice(r);
  if (rc < 0) return rc;
  r.Step(2);
  r.Status("Checking GCD battery power...");
  int percent = -1;
  if (TPCheckBattery(s, &percent) > 0 && percent < kBatteryFloor) {
    r.Tell(std::string("The battery power in the GCD is too low!\n\n") +
               "Please replace the batteries before running this updater.",
           "Batteries Too Low", MessageKind::kError);
    return kRunBatteryLow;
  }
  r.Step(2);
  if (!s.sdi) {
    s.sdi = SDIChannelOwner(SDIChannelCreate(r.log.get(), s.link.get()).release(),
                            [](SDIChannel* channel) { delete channel; });
  }
  // 4: the engine borrows the open port.
  rc = BSLHandOff(bsl, s.link->portHandle, s.link->readBuffer, s.link->portName.data(), true,
                  kHandOffTries);
  if (rc < 0) {
    r.Tell("The " + c + " is unable to start the TavoBSL engine.\n\nPlease try again.",
           "Firmware Loader Error", MessageKind::kError);
    return rc;
  }
  // 5-6: is the sensor's bootloader listening already (a failed run left it there)?
  WriteControl(r, kPassThroughOn);
  WaitPumping(kControlPauseMs);
  bool sensorSteps = true;
  rc = BSLCheck(bsl, port, kCheckBaud);
  if (rc == kBslWaitingForHost) {
    // Leaving the bridge restarts the application of a sensor whose image is whole. A sensor
    // whose upload was cut off has none to start and keeps waiting: only the resume path can
    // finish it, with the settings its failed run kept.
    WriteControl(r, kComeBack);
    WaitPumping(kAttachPauseMs);
    WriteControl(r, kPassThroughOn);
    WaitPumping(kControlPauseMs);
    rc = BSLCheck(bsl, port, kCheckBaud);
    if (rc == kBslWaitingForHost || rc == kBslAlreadyConnected) sensorSteps = false;
  } else if (rc == kBslAlreadyConnected) {
    sensorSteps = false;
  }
  // 7.
  s.typeCode = kTypeDigitalSensor;
  FillInstrumentInfo(bsl.firmwareTarget, 999, &r.info);
  bool savedHere = false;
  if (sensorSteps) {
    // 8.1: the sensor's settings.
    r.Status("Saving settings for this digital sensor...");
    WriteControl(r, kSensorSide);
    WaitPumping(kControlPauseMs);
    rc = SaveSensorSettings(r);
    if (rc < 0) {
      if (r.p.factoryMode || r.p.repMode) {
        if (!r.Ask(RetrieveQuestion(r), "Settings Retrieve Error")) {
          return kRunCancelled;
        }
        r.settingsMissing = true;
      } else {
        r.Tell(SettingsErrorText(r), "Settings Error", MessageKind::kError);
        return rc;
      }
    } else {
      savedHere = true;
    }
    // 8.2-8.3: the version window.
    FillInstrumentInfo(bsl.firmwareTarget, s.sdi->version, &r.info);
    GateContext gate{c, n, r.p.factoryMode || r.p.repMode, &r.ui, r.log.get()};
    if (!CheckFirmwareWindow(r.info, gate)) return kRunNotSupported;
    // 8.4: newer firmware (asked in factory mode too).
    if (r.info.version > r.p.updaterVersion &&
        !r.Ask("The firmware in your " + n + "\nis newer than the version in this updater.\n\n" +
                   "Are you sure you want to load older firmware.",
               "Newer Firmware")) {
      return kRunCancelled;
    }
    // 8.5: the sensor type.
    const uint8_t reported = s.sdi->typeLetter;
    if (!LetterMatches(r.p.sensorType, reported) &&
        !r.Ask("The attached sensor is claiming to be a \"" + SensorName(reported) + "\"\n\n" +
                   "This firmware updater is for a \"" + n + "\".\n\n" +
                   "Are you sure you want to load the firmware for a " + n + "?\n",
               "Wrong Sensor Type")) {
      return kRunCancelled;
    }
    // 8.6: the sensor starts its bootloader.
    r.Position(6);
    r.Status("Starting the firmware loader...");
    rc = SDIInvokeTavoBSL(*s.sdi);
    if (rc == kSdiNoBootloader || rc == kRunNoLoader) {
      r.Tell(std::string("This digital sensor does not have a working firmware loader.") +
                 ".\n\nPlease contact Tavrion for help.",
             "Firmware Loader Error", MessageKind::kError);
      return kRunNoLoader;
    }
    if (rc < 0) {
      r.Tell("The " + c + " is unable to connect to the firmware loader in your " + n +
                 ".\n\nPlease try again.",
             "Firmware Loader Error", MessageKind::kError);
      return kRunLoaderUnreachable;
    }
  } else {
    // Writing into a sensor that did not say what it is: the kept settings file decides.
    rc = r.CheckResumeTarget(r.p.portDisplay);
    if (rc < 0) return rc;
  }
  // 9: connect to the sensor's bootloader.
  rc = BSLAttach(bsl);
  if (rc < 0) {
    r.Tell("The " + c + " is unable to connect to the firmware loader in your " + n +
               ".\n\nPlease try again.",
           "Firmware Loader Error", MessageKind::kError);
    return kRunLoaderUnreachable;
  }
  // 10-12: erase and program.
  rc = r.Program(false);
  if (rc < 0) return rc;
  // 13: the port goes back to the session; the comm device talks to the sensor again.
  r.Position(92);
  r.ui.Pump(0);
  BSLRelease(bsl);
  WriteControl(r, kSensorSide);
  // 14: self-test.
  r.Step(2);
  r.Status("Checking new firmware...");
  WaitPumping(kCheckPauseMs);
  rc = SDICheckBinary(*s.sdi);
  if (rc == kSdiCorrupt) {
    r.Tell(
        "The new firmware for your " + n + " is corrupt!\n\nPlease try again or contact Tavrion.",
        "Firmware Error", MessageKind::kError);
    return kSdiCorrupt;
  }
  if (rc < 0) {
    r.Tell("The " + c + " was unable to verify the new firmware in your " + n +
               ".\n\nPlease try again or contact Tavrion.\n\n[Error " + std::to_string(rc) + "]",
           "Firmware Error", MessageKind::kError);
    return rc;
  }
  // 15: restore, only settings that belong to this sensor: those this run saved, or on the
  // resume path the file the failed run kept. A run that went on without settings restores
  // nothing: an older file may hold another sensor's calibration, address and serial number.
  r.Step(2);
  r.Status("Restoring settings...");
  // The resume path never learns the sensor's letter; the second calibration still goes back,
  // as the channel writes it whenever the file holds one.
  if (savedHere || !sensorSteps) {
    rc = TPRestoreInfo(s, r.p.settingsFilePath.c_str(), nullptr);
    r.restoreResult = rc;
    if (rc < 0) {
      r.Tell("The " + c + " failed to restore the calibration and address\n" + "for your " + n +
                 ".\n\nPlease calibrate this sensor and check the address.\n\n[Error " +
                 std::to_string(rc) + "]",
             "Settings Error", MessageKind::kError);
    }
  }
  // 16: the sensor type.
  rc = SDISetSensorType(*s.sdi, r.p.sensorType);
  if (rc < 0) {
    r.Tell("The " + c + " failed to set the sensor type for your " + n +
               ".\n\nThe sensor type will be auto-determined by the firmware.\n\n[Error " +
               std::to_string(rc) + "]",
           "Settings Error", MessageKind::kError);
  }
  // 17.
  r.Step(2);
  WriteControl(r, kComeBack);
  TPLogout(s, false);
  return 1;
}

}  // namespace app_internal
