// Start-up, the port list and the options.
#include "app/app_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/menu.h"
#include "session/instrument_types.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataSubfolder = "Tavrion/TavoBSL";
constexpr mode_t kPrivateFolder = 0700;

// Creates `path` and its missing parents; the last level gets 0700. True when it is a folder
// this user can write to afterwards.
bool MakePrivateFolder(const fs::path& path) {
  // Errors are ignored here; mkdir below reports the level that matters.
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The 0700 mode, less the umask, applies only to a folder created now; an existing folder is
  // accepted with the mode it has and then checked for access.
  if (mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
  // access uses the real user id and requires both writing and entering the folder.
  return fs::is_directory(path, ec) && access(path.c_str(), W_OK | X_OK) == 0;
}

void FillPortList(AppState& app) {
  CommPortEnumContext context;
  context.log = app.log.get();
  context.roots = app.portRoots;
  std::vector<CommPort> table(kPortTableSize);
  uint32_t count = kPortTableSize;
  int rc = CommPortEnum(context, table.data(), &count, app.findAllPorts);
  // `count` goes in as the table's capacity and comes back as the number of entries filled; a
  // negative result leaves an empty list.
  if (rc < 0) count = 0;
  table.resize(count);
  app.ports = std::move(table);
  app.portListTexts.clear();
  // The texts stay index-aligned with `ports`, so one selected index serves both while ports
  // exist.
  for (const auto& port : app.ports) app.portListTexts.push_back(port.displayName.data());
}

}  // namespace

// Tries XDG_DATA_HOME, else HOME plus ".local/share", with "Tavrion/TavoBSL" appended: with
// HOME=/home/u and no XDG_DATA_HOME that is /home/u/.local/share/Tavrion/TavoBSL.
std::string MakeDataFolder(const std::string& dataHome, const std::string& home,
                           std::string* note) {
  fs::path base = dataHome;
  if (base.empty() && !home.empty()) base = fs::path(home) / ".local/share";
  if (!base.empty()) {
    fs::path folder = base / kDataSubfolder;
    if (MakePrivateFolder(folder)) return folder.string();
  }
  // Never the program's own folder: a per-user folder that only this user can enter.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::vector<fs::path> fallbacks;
  // An empty XDG_RUNTIME_DIR counts as unset.
  if (runtime != nullptr && runtime[0] != '\0') fallbacks.push_back(fs::path(runtime) / "TavoBSL");
  // The user id in the name keeps users sharing the temporary folder apart, such as "TavoBSL-1000"
  // for uid 1000.
  fallbacks.push_back(fs::temp_directory_path() / ("TavoBSL-" + std::to_string(getuid())));
  for (const auto& folder : fallbacks) {
    struct stat st {};
    // lstat does not follow links, so a symlink at this path fails the folder test, and a folder
    // owned by another user is skipped.
    if (MakePrivateFolder(folder) && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == getuid()) {
      if (note != nullptr) {
        *note = "The data folder " + (base / kDataSubfolder).string() +
                " could not be created; the log and settings files go to " + folder.string() + ".";
      }
      return folder.string();
    }
  }
  // Callers get an empty folder; the log path built from it is then only a file name, relative to
  // the working folder.
  if (note != nullptr) *note = "No data folder could be created.";
  return {};
}

// Codes -60 and -101 get their own texts; any other code is shown as a number.
std::string ConstructorErrorText(const std::string& caption, int constructError) {
  switch (constructError) {
    case -60:
      return "The " + caption + " ran out of memory while allocating internal buffers.\n\n" +
             "Please restart this application and try again.";
    case -101:
      return "The internal firware file for this " + caption + " is corrupt.\n\n" +
             "Please restart this application and try again.";
    default:
      return "The " + caption + " got an unexpected error starting up.\n" +
             "[Error: " + std::to_string(constructError) + "]\n\n" +
             "Please restart this application and try again.";
  }
}

// Returns 1 on success or the image holder's negative construction error; the ports and labels are
// filled either way.
int AppStart(AppState& app, const StartupConfig& config, OptionsStore& options, UpdateUI& ui) {
  app.digitalSensorBuild = config.digitalSensorBuild;
  app.instrumentKind = config.instrumentKind;
  // 1-2: the device type and the product names.
  if (app.digitalSensorBuild) {
    SelectSensorType(app, kDefaultSensorType);
    app.productName = "GCD and Digital Sensor";
    app.productShortName = "GCD";
  } else {
    app.versionFinderPath = InstrumentVersionPath(app.instrumentKind);
    app.instrumentName = InstrumentTypeName(app.instrumentKind);
    app.productName = app.instrumentName;
    app.productShortName = app.instrumentName;
  }
  // 3: captions.
  app.caption = app.instrumentName + " Firmware Updater";
  app.appTitle = app.instrumentName + " Updater";
  app.aboutCaption = "About " + app.instrumentName + " Firmware Updater";
  // 4-5: modes.
  for (const auto& arg : config.arguments) {
    // "-factory" turns on rep mode too, whatever the order of the arguments.
    if (arg == "-factory") app.factoryMode = app.repMode = true;
    if (arg == "-rep") app.repMode = true;
  }
  app.openFirmwareEnabled = app.repMode;
  app.factoryItemsVisible = app.factoryMode;
  app.sensorItemsVisible = app.factoryMode && app.digitalSensorBuild;
  // 6: options. Verbose logging always starts on, whatever was stored.
  bool findAll = false;
  // True only when a stored value was read and it is true.
  app.findAllPorts = options.ReadBool(kOptionFindAllComms, &findAll) && findAll;
  app.verboseLog = true;
  app.rememberedPort.clear();
  // Records whether any port was stored, so the name is only matched against the list when it was.
  app.portRemembered = options.ReadString(kOptionCommPort, &app.rememberedPort);
  // 7-9: data folder and error log.
  if (!config.dataFolder.empty()) {
    app.dataFolder = config.dataFolder;
    // The given folder is used even when it cannot be created or written.
    MakePrivateFolder(app.dataFolder);
  } else {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    app.dataFolder =
        MakeDataFolder(dataHome ? dataHome : "", home ? home : "", &app.dataFolderNote);
  }
  app.errorFilePath = !config.logPath.empty()
                          ? config.logPath
                          : (fs::path(app.dataFolder) / (app.caption + ".errors.txt")).string();
  app.log = LogOpen(app.errorFilePath.c_str(), app.verboseLog ? LOG_DETAIL : LOG_ERROR, false);
  // The note was made before the log existed, so it is written only now.
  if (!app.dataFolderNote.empty()) {
    LogPrint(app.log.get(), LOG_ERROR, kFrmMainTag, "%s", app.dataFolderNote.c_str());
  }
  // 10: the image holder.
  app.bsl = std::make_unique<HostBSL>(app.log.get());
  // 11-13: the port list and the remembered port.
  app.portRoots = DefaultPortRoots();
  // Each configured root overrides its default on its own; an empty one keeps the default.
  if (!config.portRoots.sysClassTty.empty())
    app.portRoots.sysClassTty = config.portRoots.sysClassTty;
  if (!config.portRoots.dev.empty()) app.portRoots.dev = config.portRoots.dev;
  if (!config.portRoots.simLinks.empty()) app.portRoots.simLinks = config.portRoots.simLinks;
  // Needs the log and the port roots set above.
  FillPortList(app);
  app.selectedIndex = 0;
  // The first port stays selected when the remembered name is not in the list.
  if (app.portRemembered) {
    for (size_t i = 0; i < app.ports.size(); ++i) {
      if (app.rememberedPort == app.ports[i].portName.data()) {
        app.selectedIndex = static_cast<int>(i);
        break;
      }
    }
  }
  if (!app.ports.empty()) {
    // A remembered name no longer present is replaced by the selected port's name.
    app.rememberedPort = app.ports[app.selectedIndex].portName.data();
    app.startEnabled = true;
  } else {
    // The placeholder has no port behind it; PortListChange treats its index as no port.
    app.portListTexts.push_back(kNoPortsText);
    app.rememberedPort.clear();
    app.startEnabled = false;
  }
  // 14: labels.
  app.userText2 = app.bsl->firmwareLabel.data();
  app.userText1 = "This utility updates " + app.instrumentName + " firmware to";
  app.commLabel = "Connect to " + app.productName + " with Comm Port";
  app.lblConnect = "Connect " + app.productShortName + " to computer comm port.";
  // 15: progress steps.
  app.progressStep = 1;
  // Integer division guarded against an empty image; an image longer than the upload share gives
  // 0.
  app.progressIncrement =
      app.bsl->imageLength > 0 ? kProgressUploadShare / app.bsl->imageLength : 0;
  app.updaterVersion = kBuiltInVersion;
  // 16: kinds whose update erases the logged data warn once the window is up.
  const InstrumentCapabilities* row = InstrumentCapabilityRow(app.instrumentKind);
  // Shown once the window is up, by ShowStartupEraseWarning, and only outside factory and rep
  // modes.
  app.eraseWarningDue = !app.digitalSensorBuild && row != nullptr && row->eraseWarning &&
                        !app.factoryMode && !app.repMode;
  // 17: a damaged image ends the program after telling the user.
  if (app.bsl->constructError < 0) {
    ui.Beep(MessageKind::kError);
    ui.ErrorOK(ConstructorErrorText(app.caption, app.bsl->constructError),
               "Application Launch Error", MessageKind::kError);
    LogPrint(app.log.get(), LOG_ERROR, kFrmMainTag, "HostBSL class got an constructor error (%d)",
             app.bsl->constructError);
    return app.bsl->constructError;
  }
  return 1;
}

// Rebuilds the list when the drop-down opens and keeps the selection on the remembered port where
// it can.
void PortListDropDown(AppState& app) {
  FillPortList(app);
  if (app.ports.empty()) {
    app.portListTexts.push_back(kNoPortsText);
    app.selectedIndex = 0;
    return;
  }
  // The entry of the remembered port, wherever the new enumeration put it.
  int byName = -1;
  for (size_t i = 0; i < app.ports.size(); ++i) {
    // Without a break the last entry with a matching name wins.
    if (app.rememberedPort == app.ports[i].portName.data()) byName = static_cast<int>(i);
  }
  if (byName >= 0) {
    app.selectedIndex = byName;
  } else if (app.selectedIndex < 0 || app.selectedIndex >= static_cast<int>(app.ports.size())) {
    app.selectedIndex = 0;
  }
}

void PortListChange(AppState& app, int index) {
  if (index < 0 || index >= static_cast<int>(app.ports.size())) {
    // "No Comm Ports Found" or nothing: there is no port to start on.
    app.startEnabled = false;
    return;
  }
  app.selectedIndex = index;
  app.rememberedPort = app.ports[index].portName.data();
  // An entry with an empty port name leaves the start button as it was.
  if (!app.rememberedPort.empty()) app.startEnabled = true;
}

std::string PortDisplayFor(const AppState& app, const std::string& portName) {
  for (const auto& port : app.ports) {
    if (portName == port.portName.data()) return port.displayName.data();
  }
  // A name not in the list is shown as it stands.
  return portName;
}

void ShowStartupEraseWarning(AppState& app, UpdateUI& ui) {
  if (!app.eraseWarningDue) return;
  // Cleared first so the warning appears at most once.
  app.eraseWarningDue = false;
  ErrorOK(ui, app.log.get(),
          "WARNING: The " + app.caption + " will erase all measurment data\n stored in your " +
              app.instrumentName +
              ".\n\n Please download any data you want to save before "
              "continuing.",
          "Data Erase Warning", MessageKind::kWarning);
}

void AppClose(const AppState& app, OptionsStore& options) {
  options.WriteBool(kOptionFindAllComms, app.findAllPorts);
  options.WriteBool(kOptionVerboseLog, app.verboseLog);
  // Writes an empty port name when no port was found.
  options.WriteString(kOptionCommPort, app.rememberedPort);
}
