/*
 * Menu commands that act on the AppState. The sensor-type table drives the typed-text parser, the
 * caption list, selection and the check-mark lookup, and an item's index there is what the window
 * checks. Opening a firmware file loads it into app.bsl and, on success, renames the labels after
 * the file's target kind. Dumping writes that image back. The toggles flip single flags, and the
 * Help text is built from the instrument name and its capability row.
 */
#include "app/menu.h"

#include <cctype>
#include <filesystem>
#include <string_view>

#include "session/instrument_types.h"

namespace {

// Order here is menu order: SelectSensorType and CheckedSensorItem return positions in this array
// and stop at the first matching code, so a repeated code would always check the earlier item. Two
// HPX items share one version-finder file, and so do the two FY items.
constexpr SensorTypeItem kSensorItems[] = {
    {"N7QA1", "7QA", 'z', "/versionfinder/7QA-Firmware.txt", true},
    {"N7QB1", "7QB", 'x', "/versionfinder/7QB-Firmware.txt", true},
    {"GH1", "KW4", 'w', "/versionfinder/KW4-Firmware.txt", true},
    {"KR41", "KR4", 'v', "/versionfinder/KR4-Firmware.txt", true},
    {"HPX61", "HPX-6", 'y', "/versionfinder/HPX6-Firmware.txt", true},
    {"HPX6C1", "HPX-6C", 'l', "/versionfinder/HPX6-Firmware.txt", true},
    {"K9DG1", "K9DG", 'u', "/versionfinder/K9DG-Firmware.txt", true},
    {"QCL1", "QCL", 't', "/versionfinder/QCL-Firmware.txt", true},
    {"FY81", "FY-8", 'q', "/versionfinder/FY8-Firmware.txt", true},
    {"FY8F1", "FY-8F", 'm', "/versionfinder/FY8-Firmware.txt", true},
    {"HM51", "HM-5", 'p', "/versionfinder/HM5-Firmware.txt", true},
    {"OPX1", "OPX", kOpxFamily, "/versionfinder/OPX-Firmware.txt", true},
    {"WN41", "WN-4", '_', "/versionfinder/WN4-Firmware.txt", false},
};

// The maker's contact block that ends the Help text.
constexpr const char* kContactLines =
    "Tavrion Devices, Inc\n"
    "2150 Foundry Lane\n"
    "Pullman, WA 99163 USA\n"
    "Telephone: +1 509 555 0142\n"
    "Fax: +1 509 555 0143\n"
    "E-mail: support@tavrion.example\n"
    "Web: https://www.tavrion.example\n"
    "Support: https://www.tavrion.example/support";

// ASCII case folding only. The length test comes first, so "HPX-6" never matches "HPX-6C". The
// unsigned char casts keep bytes above 127 valid arguments for std::toupper.
bool SameIgnoringCase(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

const SensorTypeItem* SensorTypeItems(size_t* count) {
  // The count is fixed at compile time; a null count still returns the table.
  if (count != nullptr) *count = sizeof kSensorItems / sizeof kSensorItems[0];
  return kSensorItems;
}

bool SensorTypeFromText(const std::string& text, uint32_t* code) {
  // "260" is tested before the one-character rule and before the captions, so it needs no table
  // entry.
  if (text == "260") {
    *code = kOpxFamily;
    return true;
  }
  // A single character is judged by IsKnownSensorType, not by this table, and its byte value
  // becomes the code: "z" gives 122. Empty text matches no caption and returns false.
  if (text.size() == 1) {
    const auto letter = static_cast<unsigned char>(text[0]);
    if (!IsKnownSensorType(letter)) return false;
    *code = letter;
    return true;
  }
  // Only captions are matched here, not the component names such as "N7QA1".
  for (const SensorTypeItem& item : kSensorItems) {
    if (SameIgnoringCase(text, item.caption)) {
      *code = item.code;
      return true;
    }
  }
  return false;
}

std::string SensorTypeCaptions() {
  std::string list;
  for (const SensorTypeItem& item : kSensorItems) {
    // The separator goes before every item but the first. Every item is listed, including the one
    // with shown false.
    if (!list.empty()) list += ", ";
    list += item.caption;
  }
  return list;
}

int SelectSensorType(AppState& app, uint32_t code) {
  // sensorType is set even for a code with no item. versionFinderPath then keeps its earlier
  // value, and the result is -1.
  app.sensorType = code;
  int checked = -1;
  for (size_t i = 0; i < sizeof kSensorItems / sizeof kSensorItems[0]; ++i) {
    if (kSensorItems[i].code == code) {
      checked = static_cast<int>(i);
      app.versionFinderPath = kSensorItems[i].versionFinderPath;
      break;
    }
  }
  char name[kSensorNameSize];
  // instrumentName comes from SensorTypeName for the code, not from the item's caption.
  SensorTypeName(code, name, sizeof name);
  app.instrumentName = name;
  app.userText1 = "This utility updates " + app.instrumentName + " firmware to";
  return checked;
}

int CheckedSensorItem(const AppState& app) {
  for (size_t i = 0; i < sizeof kSensorItems / sizeof kSensorItems[0]; ++i) {
    if (kSensorItems[i].code == app.sensorType) return static_cast<int>(i);
  }
  return -1;
}

int OpenFirmwareFile(AppState& app, const std::string& path, UpdateUI& ui) {
  // Only the file name appears in the messages; the loader gets the full path.
  const std::string file = std::filesystem::path(path).filename().string();
  int rc = BSLLoadTIFile(*app.bsl, path.c_str());
  // A negative result leaves every AppState field as it was and reports one of three messages
  // chosen by the code.
  if (rc < 0) {
    std::string text;
    if (rc == kBslInvalidFile) {
      text = "The file \"" + file + "\" is not a valid firmware file.\n" +
             "Please choose a new firmware file to open.";
    } else if (rc == kBslNoMemory) {
      text = "The " + app.caption + " ran out of memory opening \"" + file + "\".\n" +
             "Please restart this application and try again.";
    } else {
      text = "The " + app.caption + " could not opening \"" + file + "\".\n" +
             "Please try again.\nError " + std::to_string(rc);
    }
    ErrorOK(ui, app.log.get(), text, "File Error", MessageKind::kError);
    return rc;
  }
  // The names follow the firmware's target kind, which replaces any name chosen through
  // SelectSensorType.
  const std::string kind = InstrumentTypeName(app.bsl->firmwareTarget);
  app.userText2 = app.bsl->firmwareLabel.data();
  app.userText1 = "This utility updates " + kind + " firmware to";
  app.commLabel = "Connect to " + kind + " with Comm Port";
  app.instrumentName = kind;
  app.lblConnect = "Connect " + kind + " to computer comm port.";
  app.updaterVersion = static_cast<uint32_t>(app.bsl->firmwareVersion);
  app.progressStep = 1;
  // An empty image gives an increment of zero instead of a division by zero.
  app.progressIncrement =
      app.bsl->imageLength > 0 ? kProgressUploadShare / app.bsl->imageLength : 0;
  ui.Beep(MessageKind::kInformation);
  // Start stays disabled while no comm ports are listed.
  app.startEnabled = !app.ports.empty();
  return rc;
}

int DumpFirmwareImage(AppState& app, const std::string& path, UpdateUI& ui) {
  int rc = BSLWriteTIFile(*app.bsl, path.c_str());
  if (rc < 0) {
    ErrorOK(ui, app.log.get(), "Error saving firmware image: " + std::to_string(rc), "Error",
            MessageKind::kWarning);
  }
  return rc;
}

bool ToggleVerboseLog(AppState& app) {
  app.verboseLog = !app.verboseLog;
  // The flag flips even without a log; the level changes only when a log is open.
  if (app.log) LogSetLevel(app.log.get(), app.verboseLog ? LOG_DETAIL : LOG_ERROR);
  return app.verboseLog;
}

bool ToggleFindAllPorts(AppState& app) {
  app.findAllPorts = !app.findAllPorts;
  return app.findAllPorts;
}

bool ToggleDontEraseData(AppState& app) {
  app.dontEraseData = !app.dontEraseData;
  return app.dontEraseData;
}

bool ToggleReplaceSerialNumber(AppState& app) {
  app.replaceSerialNumber = !app.replaceSerialNumber;
  return app.replaceSerialNumber;
}

std::string HelpText(const AppState& app) {
  const std::string& n = app.instrumentName;
  std::string text = "The " + app.caption + " replaces the firmware that operates your " + n +
                     ".\n" + "Following the simple steps will help ensure a successful update.\n\n";
  // Digital sensor builds always use capability row 10, whatever instrumentKind holds.
  const int kind = app.digitalSensorBuild ? 10 : app.instrumentKind;
  const InstrumentCapabilities* row = InstrumentCapabilityRow(kind);
  // A kind without a capability row gets no erase warning.
  if (row != nullptr && row->eraseWarning) {
    text += "WARNING: Updating the firmware in your " + n +
            " will erase any stored measurement data.\n" +
            "Please download any measurement data stored in your" + n +
            " that you want to save.\n\n";
  }
  // The steps and warnings repeat the instrument name throughout, and the text ends with the
  // contact block.
  text +=
      "Before beginning these steps, please make sure your instrument is powered on.\n\n"
      "Step 1. Connect your " +
      n + " to an available serial communication port " + "on your computer.\n\n" +
      "Step 2. Select the correct serial port from the Comm Port control.\n\n" +
      "Step 3. Click the \"Start\" button. The updater shows progress in the Status area.\n\n" +
      "WARNING: Do not disconnect your " + n +
      " from the computer while the updater is running.\n" +
      "An incomplete firmware update could leave your " + n + " unusable.\n\n" +
      "WARNING: Do not quit the " + n + " Firmware Updater while the updater is running.\n" +
      "An incomplete firmware update could leave your " + n + " unusable.\n\n" +
      "Step 4. Once the update is complete, you can disconnect your " + n +
      " from the computer.\n" + "Please verify your " + n + " configuration is correct. " +
      "Enjoy using the updated firmware version.\n\n" + "If you have trouble with this " + n +
      " Firmware Updater, Please contact Tavrion or\n" +
      "an authorized Tavrion Distributor for help:\n\n" + kContactLines;
  return text;
}
