// Port list building on Linux: the sysfs walk, the simulator's links, the ttyS probe, the sort,
// the adapter and busy marks.
#include "serial/port_enum.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "log/log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "TavoSerial";
constexpr uint32_t kProbeCount = 16;                   // /dev/ttyS0 ... /dev/ttyS15
constexpr int kUsbParentDepth = 5;                     // levels searched upward for the USB device
constexpr const char* kSerialBaseBus = "serial-base";  // the generic port/ctrl drivers' bus
constexpr const char* kUkxProductId = "5c61";
constexpr const char* kUkxSerialMark = "TAVRION_UKX";

// One port found by a walk, before it gets its place in the table.
struct Found {
  std::string path;
  std::string family;
  uint32_t number = 0;
  std::string display;
  bool ukx = false;
};

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Bounded copy into a fixed field, always terminated.
template <size_t N>
void CopyField(std::array<char, N>& field, const std::string& text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field.data(), text.data(), n);
  field[n] = '\0';
}

// Appends `suffix`, cutting the text before it when the field is full, so the mark shows.
template <size_t N>
void AppendMark(std::array<char, N>& field, const char* suffix) {
  size_t used = std::strlen(field.data());
  size_t add = std::strlen(suffix);
  if (add >= N) return;
  if (used + add > N - 1) used = N - 1 - add;
  std::memcpy(field.data() + used, suffix, add + 1);
}

void SplitName(const std::string& name, std::string& family, uint32_t& number) {
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  family = name.substr(0, digits);
  number = digits < name.size()
               ? static_cast<uint32_t>(std::strtoul(name.c_str() + digits, nullptr, 10))
               : 0;
}

// The USB device above a tty's device folder: the first folder upward that has an idVendor.
fs::path UsbParent(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return {};
  for (int i = 0; i < kUsbParentDepth && !dir.empty() && dir != dir.root_path(); ++i) {
    if (fs::exists(dir / "idVendor", ec)) return dir;
    dir = dir.parent_path();
  }
  return {};
}

// The name of the driver behind a tty's device. Newer kernels put the generic serial-base
// drivers ("port", and "ctrl" above it) between a UART's tty and its real driver (serial8250,
// serial): those levels are passed over, up to the first driver of another bus.
std::string DriverName(const fs::path& device) {
  constexpr int kMostLevels = 4;
  std::error_code ec;
  fs::path at = fs::canonical(device, ec);
  if (ec) at = device;
  std::string name;
  for (int level = 0; level < kMostLevels && !at.empty(); ++level, at = at.parent_path()) {
    const fs::path driver = fs::read_symlink(at / "driver", ec);
    if (ec) {
      if (level == 0) return {};
      continue;
    }
    name = driver.filename().string();
    if (driver.parent_path().parent_path().filename() != kSerialBaseBus) return name;
  }
  return name;
}

// The friendly name of a tty: the USB product (or manufacturer) string, else its driver's name.
std::string FriendlyName(const fs::path& ttyDir, bool& ukx) {
  fs::path device = ttyDir / "device";
  fs::path usb = UsbParent(device);
  if (!usb.empty()) {
    std::string product = ReadLine(usb / "product");
    std::string maker = ReadLine(usb / "manufacturer");
    ukx = ReadLine(usb / "idProduct") == kUkxProductId &&
          ReadLine(usb / "serial").find(kUkxSerialMark) != std::string::npos;
    if (ukx) {
      std::string serial = ReadLine(usb / "serial");
      size_t bracket = serial.find('[');
      return bracket == std::string::npos ? "Tavrion UKX" : "Tavrion UKX " + serial.substr(bracket);
    }
    if (!maker.empty() && !product.empty() && product.find(maker) == std::string::npos &&
        (maker == "MaxStream" || maker == "Digi")) {
      return maker + " " + product;  // the radio packages are recognised by both strings
    }
    if (!product.empty()) return product;
    if (!maker.empty()) return maker;
  }
  return DriverName(device);
}

// A phantom 8250 port: the driver registered it but found no UART (type 0).
bool IsPhantom(const fs::path& ttyDir) {
  std::error_code ec;
  if (!fs::exists(ttyDir / "type", ec)) return false;
  return ReadLine(ttyDir / "type") == "0";
}

void WalkSysfs(const PortRoots& roots, std::vector<Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(roots.sysClassTty, ec);
  if (ec) return;
  for (const auto& entry : it) {
    fs::path ttyDir = entry.path();
    if (!fs::exists(ttyDir / "device", ec)) continue;  // virtual terminals, ptys
    if (IsPhantom(ttyDir)) continue;
    Found port;
    std::string name = ttyDir.filename().string();
    port.path = (fs::path(roots.dev) / name).string();
    SplitName(name, port.family, port.number);
    std::string friendly = FriendlyName(ttyDir, port.ukx);
    port.display = port.ukx ? port.path + " " + friendly : PortDisplayText(port.path, friendly);
    found.push_back(std::move(port));
  }
}

void WalkSimLinks(const PortRoots& roots, std::vector<Found>& found) {
  if (roots.simLinks.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(roots.simLinks, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!entry.is_symlink(ec)) continue;
    if (!fs::exists(entry.path(), ec)) continue;  // a simulator that ended without tidying up
    Found port;
    port.path = entry.path().string();
    port.family = "~sim";  // behind every real family
    port.display = "Simulated " + entry.path().filename().string() + " (" + port.path + ")";
    found.push_back(std::move(port));
  }
}

bool Listed(const CommPort* table, uint32_t used, const std::string& path) {
  for (uint32_t i = 0; i < used; ++i) {
    if (path == table[i].portName.data()) return true;
  }
  return false;
}

void MarkBusy(CommPort& port) {
  int rc = TSProbe(port.portName.data());
  if (rc == 1) return;
  port.busy = 1;
  AppendMark(port.displayName, rc == kPortDenied ? " (no permission: dialout group)" : " (busy)");
}

}  // namespace

PortRoots DefaultPortRoots() {
  PortRoots roots;
  roots.sysClassTty = "/sys/class/tty";
  roots.dev = "/dev";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    roots.simLinks = std::string(runtime) + "/tavosim";
  } else {
    roots.simLinks = "/tmp/tavosim-" + std::to_string(getuid());
  }
  return roots;
}

std::string PortDisplayText(const std::string& path, const std::string& friendly) {
  std::string name = friendly;
  // Names that carry their own port in brackets lose it: the path is added below.
  size_t own = name.find("(" + path);
  if (own == std::string::npos) own = name.find("(COM");
  if (own != std::string::npos) name = name.substr(0, own);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  if (name.empty()) return path + " Communications Port";
  return name + " (" + path + ")";
}

void MarkAdapter(CommPort& port) {
  port.wired = 1;
  port.genericPort = 1;
  std::string display = port.displayName.data();
  if (display.find("Tavrion UKX") != std::string::npos) {
    port.genericPort = 0;
  } else if (display.find("MaxStream PKG-U") != std::string::npos ||
             display.find("Digi PKG-U") != std::string::npos) {
    std::string renamed = std::string(port.portName.data()) + " Tavrion USB Rq1";
    if (port.busy) renamed += display.substr(display.rfind(" ("));
    CopyField(port.displayName, renamed);
    port.wired = 0;
  }
}

int CommPortEnum(const CommPortEnumContext& context, CommPort* table, uint32_t* count,
                 bool findAll) {
  if (table == nullptr || count == nullptr) return -10;
  const uint32_t capacity = *count;
  if (capacity == 0) return -11;
  const uint32_t start = MsClock();
  std::vector<Found> walked;
  std::vector<Found> simulated;
  try {
    WalkSysfs(context.roots, walked);
    WalkSimLinks(context.roots, simulated);
  } catch (const std::bad_alloc&) {
    return -60;
  }
  std::stable_sort(walked.begin(), walked.end(), [](const Found& a, const Found& b) {
    return a.family != b.family ? a.family < b.family : a.number < b.number;
  });
  std::sort(simulated.begin(), simulated.end(),
            [](const Found& a, const Found& b) { return a.path < b.path; });

  std::fill(table, table + capacity, CommPort{});
  uint32_t used = 0;
  auto add = [&](const Found& port) {
    if (used >= capacity || port.path.size() > kPortNameSize) return false;
    CommPort& entry = table[used++];
    CopyField(entry.portName, port.path);
    CopyField(entry.displayName, port.display);
    entry.number = port.number;
    return true;
  };
  const int walkedCount = static_cast<int>(walked.size());
  for (const auto& port : walked) add(port);
  const uint32_t fromWalk = used;
  for (const auto& port : simulated) add(port);
  for (uint32_t i = 0; i < used; ++i) {
    MarkAdapter(table[i]);
    MarkBusy(table[i]);
  }
  // The probe finds ports the walk missed, such as a ttyS whose driver sysfs does not show.
  if (findAll) {
    for (uint32_t n = 0; n < kProbeCount && used < capacity; ++n) {
      std::string path = (fs::path(context.roots.dev) / ("ttyS" + std::to_string(n))).string();
      if (Listed(table, used, path)) continue;
      int rc = TSProbe(path.c_str());
      if (rc != 1 && rc != kPortInUse && rc != kPortDenied) continue;
      Found port;
      port.path = path;
      port.number = n;
      port.display = path + " Communications Port";
      if (!add(port)) break;
      if (rc != 1) {
        table[used - 1].busy = 1;
        AppendMark(table[used - 1].displayName, " (busy)");
      }
    }
  }
  *count = used;
  LogPrint(context.log, LOG_DETAIL, kTag, "CommPortEnum found %d ports (%d ms)",
           static_cast<int>(used), ElapsedSince(start));
  return used > fromWalk ? 1 : walkedCount;
}
