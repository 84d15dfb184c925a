// The Start run and the instrument update workflow. The digital sensor workflow is in
// sensor_update.cpp; both share the Run context of run_internal.h.
#include "app/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "app/run_internal.h"
#include "app/version_window.h"
#include "console/settings.h"
#include "session/session.h"
#include "session/settings_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kReconnectAttempts = 3;
constexpr uint8_t kConnectBaudCode = 2;  // 9600 baud, raised by the link where it can
constexpr uint32_t kConnectTries = 3;
constexpr uint32_t kLoaderTries = 3;
constexpr int kBatteryFloor = 10;  // percent
constexpr const char* kExpectedAdc = "50.98";
constexpr char kComeBack = '`';                // tells a comm device to leave pass-through
constexpr size_t kMaxSettingsFile = 1u << 20;  // a settings file is a few kilobytes
// The serial-number bit of both settings masks (logger snapshot and meter block): a restore of
// that alone writes the new serial number and reads no settings file.
constexpr uint32_t kSerialNumberOnly = 0x2;

}  // namespace

RunParameters ParametersForStart(const AppState& app, const std::string& portName, bool multiPort) {
  RunParameters p;
  p.digitalSensorBuild = app.digitalSensorBuild;
  p.caption = app.caption;
  p.instrumentName = app.instrumentName;
  p.portName = portName;
  p.portDisplay = PortDisplayFor(app, portName);
  const std::string portFile =
      app.instrumentName + " " + fs::path(portName).filename().string() + ".settings.txt";
  const std::string file = multiPort ? portFile : app.instrumentName + ".settings.txt";
  p.settingsFilePath = (fs::path(app.dataFolder) / file).string();
  if (!multiPort) p.portSettingsFilePath = (fs::path(app.dataFolder) / portFile).string();
  p.sensorType = app.sensorType;
  p.updaterVersion = app.updaterVersion;
  p.factoryMode = app.factoryMode;
  p.repMode = app.repMode;
  p.replaceSerialNumber = app.replaceSerialNumber;
  p.dontEraseData = app.dontEraseData;
  p.newSerialNumber = app.newSerialNumber.substr(0, 15);
  p.progressStep = app.progressStep;
  p.progressIncrement = app.progressIncrement;
  p.logPath = app.errorFilePath;
  if (multiPort) {
    // Runs at once on several ports each keep a log of their own, named after the port.
    p.logPath = (fs::path(app.dataFolder) /
                 (app.caption + " " + fs::path(portName).filename().string() + ".errors.txt"))
                    .string();
  }
  p.logLevel = app.log ? app.log->level : LOG_DETAIL;
  return p;
}

bool CopyImage(const HostBSL& from, HostBSL& to) {
  if (!from.imageText) return false;
  try {
    auto text = std::make_unique<char[]>(from.imageLength + 1);
    std::memcpy(text.get(), from.imageText.get(), from.imageLength + 1);
    to.imageText = std::move(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  to.imageLength = from.imageLength;
  to.vectors = from.vectors;
  to.firmwareLabel = from.firmwareLabel;
  to.firmwareVersion = from.firmwareVersion;
  to.firmwareTarget = from.firmwareTarget;
  to.imageOwned = true;
  to.constructError = 0;
  return true;
}

bool ConfirmQuit(bool busy, const std::string& caption, const std::string& n, UpdateUI& ui) {
  if (!busy) return true;
  ui.Beep(MessageKind::kWarning);
  ui.ErrorOK("The " + caption + " is updating your " + n +
                 "!\nThis process should NOT be interrupted.\n\n" + "Your " + n +
                 " may be unusable or have missing settings\n" +
                 "until you complete the firmware update process.\n\n" +
                 "Click OK to continue updating your" + n + ".\n",
             "Don't Quit Now!", MessageKind::kWarning);
  return false;  // the only answer the box offers is OK: the run goes on
}

Reminder CalibrationReminder(int kind) {
  switch (kind) {
    case kTypeTQ8Pro:
      return {"TQ8 Pro Calibration",
              std::string("The calibration of your TQ8 Pro is outdated or missing.\n\n") +
                  "Please contact Tavrion or your authorized Tavrion representative\n" +
                  "to have your TQ8 Pro calibrated."};
    case kTypePH40:
      return {"Please Calibrate Your PH-40",
              std::string("Updating the firmware in your Photara PH-40 requires you to "
                          "calibrate\n") +
                  "the internal sensors using the external sensor as a reference.\n\n" +
                  "Please see your PH-40 user manual for probe calibration instructions.\n\n" +
                  "Please also reset the Daylight Savings setting in your Photara PH-40."};
    case kTypeLeafStomameter:
      return {"Please Calibrate Your Stomameter",
              std::string("Updating the firmware in your Leaf Stomameter requires you to "
                          "calibrate\n") +
                  "the the sensor head using the Tavrion-supplied calibration plate.\n\n" +
                  "Please see the Leaf Stomameter user manual (version 7 or newer) for\n" +
                  "calibration instructions. The latest user manual is available for download "
                  "from:\n" +
                  "https://www.tavrion.example/literature"};
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Run context.

namespace app_internal {

std::string PortInUseText(const std::string& port) {
  return "Comm Port \"" + port + "\" is already in use by another application.\n" +
         "Please choose a new Comm Port to use or quit the application using this port.";
}

std::string PortMissingText(const std::string& port) {
  return "Comm Port \"" + port + "\" isn't available.\nPlease choose a new Comm Port to use.";
}

std::string RetrieveQuestion(const Run& r) {
  return "The " + r.p.caption + " could not retrieve the settings from your " + r.p.instrumentName +
         ".\nThis can happen when an intrument is new or doesn't have " +
         "a serial number set yet.\n\nClick OK to continue loading new firmware." +
         "\nClick CANCEL to try retrieving the settings again.";
}

std::string SettingsErrorText(const Run& r) {
  return "This " + r.p.caption + " could not retrieve the settings from your " +
         r.p.instrumentName + ".\nPlease try again or contact Tavrion for help.";
}

Run::Run(const RunParameters& params, UpdateUI& ui) : p(params), ui(ui) {
  // No path: no log (LogOpen would pick a file in the working folder).
  if (!p.logPath.empty()) log = LogOpen(p.logPath.c_str(), p.logLevel, false);
}

Run::~Run() = default;

void Run::Tell(const std::string& text, const std::string& title, MessageKind kind) {
  ErrorOK(ui, log.get(), text, title, kind);
}

bool Run::Ask(const std::string& text, const std::string& title) {
  bool ok = AskOK(ui, text, title);
  LogPrint(log.get(), LOG_INFO, kHostTag, "%s: %s", title.c_str(), ok ? "OK" : "Cancel");
  return ok;
}

void Run::Status(const std::string& text) {
  ui.SetStatus(text);
  ui.Pump(0);
}

void Run::Position(int position) {
  progress = position;
  ui.SetProgress(progress);
}

void Run::Step(int n) {
  Position(progress + n);
}

bool Run::KeepGoing() {
  if (ui.CancelRequested()) keepGoing = false;
  return keepGoing;
}

bool Run::ReportProgress(uint32_t total, uint32_t done, int stage, char op) {
  // The engine's closing report says "all of it" even for a step that stopped: the whole is
  // reported by Program only after a step that ended well.
  if (stage == 2) return KeepGoing();
  if (op == 'X') {
    Step(p.progressStep);
  } else if (op == 'W') {
    progressPosition += p.progressIncrement;
    Position(static_cast<int>(std::floor(progressPosition + 0.5)));
    // The engine counts characters of the file's hex text, two a byte of image.
    total /= 2;
    done = std::min(done / 2, total > 0 ? total - 1 : 0);
    uploadTotal = total;
  }
  ui.TransferProgress(op, done, total);
  ui.Pump(0);
  return KeepGoing();
}

std::string Run::EngineError(int rc) const {
  return "The " + p.caption + " encountered an error working with your " + p.instrumentName +
         ".\n\nPlease try again.\n\n[Error " + std::to_string(rc) + "]";
}

bool Run::SettingsFileExists() const {
  std::error_code ec;
  return fs::exists(p.settingsFilePath, ec);
}

std::string Run::SettingsFileText() const {
  std::string text;
  FILE* f = std::fopen(p.settingsFilePath.c_str(), "rb");
  if (f == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < kMaxSettingsFile) {
    text.append(chunk, n);
  }
  std::fclose(f);
  return text;
}

// The kind named by the settings file's type line, or -1 when there is no readable file.
int Run::SettingsFileKind() const {
  const std::string text = SettingsFileText();
  char type[64];
  if (text.empty() || FindTextValue(text.c_str(), "type", type, sizeof type) != 1) return -1;
  const int byCode = InstrumentTypeFromCode(type);
  if (byCode != kTypeUnknown) return byCode;
  // Some layouts name the kind by its display name ("Digital Sensor") instead of its code.
  for (int kind = kFirstKnownType; kind <= kLastKnownType; ++kind) {
    if (std::strcmp(type, InstrumentTypeName(kind)) == 0) return kind;
  }
  return kTypeUnknown;
}

// A failed run keeps its settings file. When that run got past the INFO erase, the device now
// runs this updater's firmware with the firmware's defaults (or a partial restore) in place of
// its settings: saving them again would replace the only copy of the real ones. So a kept file
// of the device's kind wins over a fresh save while the device already runs this firmware,
// unless the device names itself and the file holds another name (another device of the same
// kind, whose settings are its own).
bool Run::KeptSettingsBelong(int kind, uint32_t version, const char* idKey,
                             const char* deviceId) const {
  if (version != p.updaterVersion || SettingsFileKind() != kind) return false;
  const std::string text = SettingsFileText();
  char id[64];
  if (deviceId == nullptr || deviceId[0] == '\0' ||
      FindTextValue(text.c_str(), idKey, id, sizeof id) != 1) {
    return true;
  }
  return std::strcmp(id, deviceId) == 0;
}

// The resume path writes into a device that did not say what it is: allowed when the settings
// file of the failed run names the image's kind, or when the user says so.
int Run::CheckResumeTarget(const std::string& portText) {
  const int target = bsl->firmwareTarget;
  if (SettingsFileExists()) {
    int kind = SettingsFileKind();
    if (kind == target) return 1;
    Tell("The settings file \"" + p.settingsFilePath + "\" kept by an earlier run is for a " +
             (kind > 0 ? std::string(InstrumentTypeName(kind)) : std::string("different device")) +
             ", not for a " + InstrumentTypeName(target) + ".\n\n" +
             "This updater will not load this firmware into the device on Comm Port \"" + portText +
             "\".",
         "Wrong Device", MessageKind::kError);
    return kRunWrongDevice;
  }
  if (!Ask("The " + p.caption + " found a firmware loader waiting on Comm Port \"" + portText +
               "\",\nbut cannot tell which device it belongs to.\n\n" + "Click OK to load the " +
               p.instrumentName + " firmware anyway." + "\nClick CANCEL to stop.",
           "Unknown Device")) {
    return kRunCancelled;
  }
  return 1;
}

}  // namespace app_internal

using app_internal::Run;

// ---------------------------------------------------------------------------------------------
// The instrument workflow.

namespace {

std::string InstrumentConnectMessage(const Run& r, int rc) {
  const std::string& c = r.p.caption;
  const std::string& n = r.p.instrumentName;
  const std::string& port = r.p.portDisplay;
  const std::string m = r.info.name.data();
  switch (rc) {
    case -5:
      return app_internal::PortInUseText(port);
    case -2:
      return app_internal::PortMissingText(port);
    case -20:
    case -21:
      return "The " + c + " is unable to connect to your " + n + "\n on Comm Port \"" + port +
             "\".\n\nPlease check your serial cable and Comm Port choice.";
    case -120:
      if (r.info.version != 0 && r.info.type != 0) {
        return "The " + c + " does not support your " + m + "\n" + "running version " +
               std::to_string(r.info.version) + ".";
      }
      return "The " + c + " is unable to connect to your unknown device" + "\n on Comm Port \"" +
             port + "\".\n\nPlease check your serial cable and Comm Port choice.\n\n" +
             "Please verify the device connected is a \"" + n + "\" and has a version of\n" +
             "firmware that supports updates.";
    case -25:
      return "The " + c + " is unable to log into to your " + n + "\n on Comm Port \"" + port +
             "\".\n\nPlease try again or contact your Tavrion representative.";
    default:
      return "The " + c + " is unable to connect to your " + n + "\n on Comm Port \"" + port +
             "\".\n\nPlease check your serial cable and Comm Port choice.\nError " +
             std::to_string(rc);
  }
}

// A bootloader left connected by a host that went away (a failed run) answers the console's
// version query with neither a version nor its own waiting prompt, so the connect calls it an
// unknown device. Before saying so, ask at the bootloader's rate what listens: a bootloader
// (connected or waiting) means the resume path. Returns the connect's code otherwise.
int LookForLoader(Run& r, int connectResult) {
  if (connectResult == kPortNotFound || connectResult == kPortInUse) return connectResult;
  InstrumentInfo target;
  FillInstrumentInfo(r.bsl->firmwareTarget, 999, &target);
  const int found = BSLCheck(*r.bsl, r.p.portName.c_str(), target.bslBaud);
  BSLDisconnect(*r.bsl);
  if (found == kBslAlreadyConnected) return kLinkBslConnected;
  if (found == kBslWaitingForHost) return kLinkBslWaiting;
  return connectResult;
}

// Whether the settings file a failed run kept is to be restored instead of saving the
// instrument's settings (Run::KeptSettingsBelong). The instrument's name is asked only then: a
// wiped instrument has none.
bool KeptSettingsWin(Run& r) {
  if (r.info.version != r.p.updaterVersion || r.SettingsFileKind() != r.info.type) return false;
  std::array<char, kDeviceNameSize> name{};
  if (NameCommand(*r.session->link, &name, kGetSetting) < 0) name[0] = '\0';
  return r.KeptSettingsBelong(r.info.type, r.info.version, "name", name.data());
}

void ReportRestore(Run& r, int rc) {
  const std::string& c = r.p.caption;
  const std::string& n = r.p.instrumentName;
  if (rc == kFileMissing) {
    r.Tell("The " + c + " couldn't find the settings file for your " + n +
               ".\n\nPlease try again or contact Tavrion for help.",
           "Settings Error", MessageKind::kError);
  }
  if (rc == kFileDenied || rc == kFileBadHandle) {
    r.Tell("The " + c + " failed to read the settings file for your " + n +
               ".\n\nPlease try again or contact Tavrion for help." +
               "\n\nError: " + std::to_string(rc),
           "Settings Error", MessageKind::kError);
  } else if (rc == kLinkPartial) {
    r.Tell("The " + c + " failed to restore some of the settings for your " + n +
               ".\n\nPlease check the settings after this updater is finished.",
           "Settings Error", MessageKind::kError);
  } else if (rc < 0) {
    r.Tell("The " + c + " failed to restore the settings for your " + n +
               ".\n\nPlease try again.\n\n[Error " + std::to_string(rc) + "]",
           "Settings Error", MessageKind::kError);
  }
}

}  // namespace

namespace app_internal {

int RunInstrumentUpdate(Run& r) {
  TPSession& s = *r.session;
  HostBSL& bsl = *r.bsl;
  const std::string& c = r.p.caption;
  const std::string& n = r.p.instrumentName;
  const char* port = r.p.portName.c_str();

  // 1-2: connect; a bootloader that answers means a failed run left the device in it.
  int rc = TPConnect(s, port, kConnectBaudCode, kConnectTries, &r.info);
  if (rc < 0 && rc != kLinkBslConnected && rc != kLinkBslWaiting) {
    TPLogout(s, false);
    rc = LookForLoader(r, rc);
  }
  if (rc < 0 && rc != kLinkBslConnected && rc != kLinkBslWaiting) {
    r.Tell(InstrumentConnectMessage(r, rc), "Connection Error", MessageKind::kError);
    r.cause = rc;
    return kRunNoConnection;
  }
  r.Step(2);
  if (rc == kLinkBslConnected || rc == kLinkBslWaiting) {
    FillInstrumentInfo(bsl.firmwareTarget, 999, &r.info);
    int target = r.CheckResumeTarget(r.p.portDisplay);
    if (target < 0) return target;
  } else {
    // 3: identity.
    if (r.info.type != bsl.firmwareTarget) {
      const std::string m = r.info.name.data();
      std::string text = "The " + c + " expected to find a " + n + ";\nhowever, it found a " + m +
                         ".\n\nThis updater can not update a " + m + ".";
      if (r.p.factoryMode) {
        if (!r.Ask(text + "\n\n[Factory Mode Override: Click OK to load FW anyway]",
                   "Wrong Device")) {
          return kRunWrongDevice;
        }
      } else {
        r.Tell(text, "Wrong Device", MessageKind::kError);
        return kRunWrongDevice;
      }
    }
    // 4: updatable.
    if (!r.info.supported) {
      r.Tell("The firmware in the connected " + n +
                 "\nis too old.\n\nThis updater can not update this device.",
             "Firmware Too Old", MessageKind::kError);
      return kRunNotSupported;
    }
    // 5: newer firmware.
    if (r.info.version > r.p.updaterVersion && !r.p.factoryMode) {
      if (!r.Ask("The firmware in your " + n + "\nis newer than the version in this updater.\n\n" +
                     "Are you sure you want to load older firmware.",
                 "Newer Firmware")) {
        return kRunCancelled;
      }
    }
    // 6: gates (the hardware-revision gate always passes).
    GateContext gate{c, n, r.p.factoryMode || r.p.repMode, &r.ui, r.log.get()};
    if (!CheckFirmwareWindow(r.info, gate)) return kRunNotSupported;
    // 7: battery.
    if (r.info.checkBattery) {
      r.Status("Checking battery power...");
      int percent = -1;
      int battery = TPCheckBattery(s, &percent);
      if (battery > 0 && percent < kBatteryFloor) {
        r.Tell(std::string("The battery power is too low!\n\n") +
                   "Please replace the batteries before running this updater.",
               "Batteries Too Low", MessageKind::kError);
        return kRunBatteryLow;
      }
    }
    r.Step(2);
    // 8: settings.
    if (r.info.hasSettings && KeptSettingsWin(r)) {
      LogPrint(r.log.get(), LOG_INFO, kHostTag,
               "Settings kept by an earlier run will be restored: %s",
               r.p.settingsFilePath.c_str());
    } else if (r.info.hasSettings) {
      r.Status("Saving settings for this " + n + "...");
      if (r.info.needsLogin) {
        int login = TPLogin(s);
        if (login < 0) {
          r.Tell(app_internal::SettingsErrorText(r), "Login Error", MessageKind::kError);
          return login;
        }
      }
      int saved = TPSaveInfo(s, r.p.settingsFilePath.c_str());
      if (saved < 0) {
        if (r.p.factoryMode || r.p.repMode) {
          if (!r.Ask(app_internal::RetrieveQuestion(r), "Settings Retrieve Error")) {
            return kRunCancelled;
          }
          r.settingsMissing = true;
        } else {
          r.Tell(app_internal::SettingsErrorText(r), "Settings Error", MessageKind::kError);
          return saved;
        }
      }
    }
  }
  // 9-10: the loader.
  TPLogout(s, false);
  r.Position(6);
  r.Status("Starting the firmware loader...");
  rc = BSLConnect(bsl, port, r.info.bslBaud, true, kLoaderTries);
  if (rc == kBslMissing) {
    r.Tell("This " + n + " does not have a working firmware loader." +
               "\n\nPlease contact Tavrion for help.",
           "Firmware Loader Error", MessageKind::kError);
    return kRunNoLoader;
  }
  if (rc < 0) {
    r.Tell("The " + c + " is unable to connect to the firmware loader in your " + n +
               ".\n\nPlease try again.",
           "Firmware Loader Error", MessageKind::kError);
    return kRunLoaderUnreachable;
  }
  // 11-15: erase and program.
  int flashed = r.Program(true);
  if (flashed < 0) return flashed;
  // 16-17: restart and reconnect.
  BSLDisconnect(bsl);
  WaitPumping(r.info.startupTime);
  r.Position(92);
  r.ui.Pump(0);
  InstrumentInfo fresh;
  rc = 0;
  for (uint32_t k = 0; k < kReconnectAttempts; ++k) {
    rc = TPConnect(s, port, kConnectBaudCode, kConnectTries, &fresh);
    if (rc > 0) break;
    WaitPumping(k * r.p.reconnectPauseMs);
  }
  if (rc < 0) {
    r.Tell(r.EngineError(rc), "Connection Error", MessageKind::kError);
    return rc;
  }
  r.info = fresh;
  // 18: login.
  if (r.info.needsLogin && TPLogin(s) < 0) {
    r.Tell("This " + c + " failed to log into your " + n +
               ".\nPlease check the settings on your instrument or contact Tavrion for help.",
           "Login Error", MessageKind::kError);
  }
  // 19: self-test.
  r.Step(2);
  r.Status("Checking new firmware...");
  rc = TPCheckFirmware(s, r.info.postInit != 0);
  if (rc < 0) {
    r.Tell(
        "The new firmware for your " + n + " is corrupt!\n\nPlease try again or contact Tavrion.",
        "Firmware Error", MessageKind::kError);
    return rc;
  }
  // 20-22: restore.
  r.Step(2);
  r.Status("Restoring settings...");
  const bool newSn = r.p.replaceSerialNumber && !r.p.newSerialNumber.empty();
  if (r.settingsMissing && newSn) {
    r.settingsMissing = false;
    s.haveSettings = 1;
    s.snapshot.haveMask = kSerialNumberOnly;
    s.meter.infoMask = kSerialNumberOnly;
    s.savedMask = kSerialNumberOnly;
  }
  if (r.info.hasSettings && !r.settingsMissing) {
    rc = TPRestoreInfo(s, r.p.settingsFilePath.c_str(),
                       newSn ? r.p.newSerialNumber.c_str() : nullptr);
    r.restoreResult = rc;
    ReportRestore(r, rc);
  }
  // 23: clock.
  if (r.info.hasClock) TPSetTime(s);
  r.Step(2);
  // 24: old data.
  if (r.info.canEraseData && !r.p.dontEraseData) {
    r.Status("Erasing old data...");
    rc = TPEraseData(s);
    if (rc < 0) {
      if (rc == kLinkDataFlashBroken) {
        r.Tell("The " + c + " was unable to erase the data in your " + n +
                   "because the data storage chip is reporting errors.\n\nPlease contact Tavrion "
                   "for help.",
               "Data Erase Error", MessageKind::kError);
      } else {
        r.Tell("The " + c + " was unable to erase the data in your " + n +
                   ".\nPlease try again.\n[Error: " + std::to_string(rc) + "]",
               "Data Erase Error", MessageKind::kError);
      }
      return rc;
    }
  }
  // 25-26.
  if (s.meter.adc[0] == '\0' || std::strcmp(s.meter.adc.data(), kExpectedAdc) != 0) {
    r.info.recalNotice = 1;
  }
  TPLogout(s, true);
  return 1;
}

// Erase INFO and flash, upload and write the vectors; the messages of a failure are shown here.
int Run::Program(bool instrument) {
  HostBSL& b = *bsl;
  const bool five = info.extendedMemory != 0;
  b.reportProgress = [this](uint32_t total, uint32_t done, int stage, char op) {
    return ReportProgress(total, done, stage, op);
  };
  b.showProgress = true;
  Step(2);
  Status("Erasing firmware memory...");
  programming = true;
  int rc = BSLEraseINFO(b, info.infoStart, info.infoSegments, info.infoSegmentSize, five);
  if (rc < 0) {
    Tell(EngineError(rc), "INFO Memory Erase Error", MessageKind::kError);
    return rc;
  }
  rc = BSLEraseFlash(b, info.flashStart, info.flashEnd, five);
  if (rc < 0) {
    Tell(EngineError(rc), "Firmware Erase Error", MessageKind::kError);
    return rc;
  }
  progressPosition = 21.0;
  Position(21);
  Status("Uploading new firmware code...");
  if (!instrument) WaitPumping(100);
  rc = BSLSendFirmware(b, five);
  if (rc < 0) {
    Tell(EngineError(rc), "Firmware Upload Error", MessageKind::kError);
    return rc;
  }
  ui.TransferProgress('W', uploadTotal, uploadTotal);
  Status("Restarting the " + p.instrumentName + ", please wait...");
  rc = BSLSendVectors(b);
  if (rc < 0) {
    Tell(EngineError(rc), "Firmware Upload Error", MessageKind::kError);
    return rc;
  }
  programming = false;
  return 1;
}

#ifdef TAVO_NO_SDI12
int RunSensorUpdate(Run& r) {
  r.Tell("This build of the " + r.p.caption + " cannot update digital sensors.", "Build Error",
         MessageKind::kError);
  return kLinkNotSupported;
}
#endif

}  // namespace app_internal

// ---------------------------------------------------------------------------------------------
// The Start run.

namespace {

// A run on several ports names each port's settings file after its port; a later run on that
// port alone must restore from it, or a device left half-updated loses its settings. Returns
// the line to log (empty: nothing taken over).
std::string TakeOverPortSettingsFile(RunParameters& p) {
  std::error_code ec;
  if (p.portSettingsFilePath.empty() || !fs::exists(p.portSettingsFilePath, ec)) return {};
  if (!fs::exists(p.settingsFilePath, ec)) {
    fs::rename(p.portSettingsFilePath, p.settingsFilePath, ec);
    if (!ec)
      return "Settings kept for this port by an earlier run: " + p.portSettingsFilePath + ", now " +
             p.settingsFilePath;
  }
  // Both names exist (or the rename failed): the port's own file is the one known to belong
  // to this device.
  p.settingsFilePath = p.portSettingsFilePath;
  return "Settings kept for this port by an earlier run: " + p.settingsFilePath;
}

}  // namespace

RunResult StartRun(const RunParameters& given, const HostBSL& image, UpdateUI& ui) {
  RunParameters own = given;
  const std::string takenOver = TakeOverPortSettingsFile(own);
  const RunParameters& params = own;
  Run r(params, ui);
  if (!takenOver.empty()) LogPrint(r.log.get(), LOG_ERROR, kHostTag, "%s", takenOver.c_str());
  PumpScope pump([&ui](uint32_t maxWaitMs) { ui.Pump(maxWaitMs); });
  RunResult result;
  result.settingsFilePath = params.settingsFilePath;

  // 1-5: preparation.
  ui.SetBusy(true);
  r.keepGoing = true;
  r.Position(0);
  ui.SetConnectHint("Do NOT disconnect " + params.instrumentName + " until finished.");
  r.session = TPSessionCreate(r.log.get());
  r.bsl = std::make_unique<HostBSL>(r.log.get());
  if (r.session->link->status < 0 || !CopyImage(image, *r.bsl)) {
    result.code = kBslNoMemory;
  }
  r.session->link->linkProgress = [&r](uint32_t, uint32_t, int) { return r.KeepGoing(); };
  r.Status("Connecting to " + params.instrumentName + "...");
  ui.ShowStatus(true);
  // 6-7: the workflow.
  const uint32_t start = MsClock();
  if (result.code == 0) {
    result.code = params.digitalSensorBuild ? app_internal::RunSensorUpdate(r)
                                            : app_internal::RunInstrumentUpdate(r);
  }
  if (result.code < 0) {
    // 8: failure; the workflow has told the user why.
    ui.ShowStatus(false);
    r.Position(0);
    if (r.session->link->portHandle >= 0) {
      char comeBack = kComeBack;
      TSWrite(*r.session->link, &comeBack, 1, nullptr);
    }
    if (params.digitalSensorBuild) {
      BSLRelease(*r.bsl);
    } else {
      BSLDisconnect(*r.bsl);
    }
    TPLogout(*r.session, false);
    ui.SetConnectHint("Connect " + params.instrumentName + " to computer comm port.");
    LogPrint(r.log.get(), LOG_ERROR, kHostTag, "Update failed (%d)", result.code);
    result.leftInBootloader = r.programming;
  } else {
    // 9: success.
    result.seconds = (MsClock() - start) / 1000;
    if (r.info.recalNotice) {
      Reminder reminder = CalibrationReminder(r.info.type);
      if (!reminder.text.empty()) r.Tell(reminder.text, reminder.title, MessageKind::kWarning);
    }
    r.Position(100);
    r.Status("Successfully updated firmware in " + std::to_string(result.seconds) + " seconds.");
    ui.Beep(MessageKind::kInformation);
    ui.Pump(0);
    LogPrint(r.log.get(), LOG_ERROR, kHostTag, "Finished updating device in %d seconds",
             static_cast<int>(result.seconds));
    // A restore was made and did not put everything back (a missing or unreadable file too).
    result.settingsNotRestored = r.restoreResult != 0 && r.restoreResult != 1;
    // The settings file goes only when everything in it went back to the device.
    if (r.restoreResult == 1 || !r.SettingsFileExists()) {
      std::error_code ec;
      fs::remove(params.settingsFilePath, ec);
    } else if (r.restoreResult == 0) {
      // This run went on without settings and restored nothing: the file is an earlier run's,
      // not this device's, and stays as it was.
      LogPrint(r.log.get(), LOG_ERROR, kHostTag, "Settings file of an earlier run left: %s",
               params.settingsFilePath.c_str());
    } else {
      LogPrint(r.log.get(), LOG_ERROR, kHostTag, "Settings file kept: %s",
               params.settingsFilePath.c_str());
      r.Tell("The settings of your " + params.instrumentName +
                 " were not all restored; they are kept in\n" + params.settingsFilePath,
             "Settings File Kept", MessageKind::kInformation);
    }
    ui.SetConnectHint("You may disconnect your " + params.instrumentName + " now.");
  }
  // 10: back to idle.
  result.settingsKept = r.SettingsFileExists();
  result.cause = r.cause;
  r.session.reset();
  r.bsl.reset();
  ui.SetBusy(false);
  return result;
}
