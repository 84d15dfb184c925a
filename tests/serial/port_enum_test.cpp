/*
 * CommPortEnum is tested against a fake sysfs and /dev built in a temporary folder. PortTree lays
 * out tty class entries whose device links lead to UART, serial-base or USB parents, with plain
 * files as device nodes. Holder takes the same exclusive flock TSOpen takes, so a port reads as
 * busy. Enumerate wraps the call and trims the table to the reported count, and Displays extracts
 * the display names for order checks.
 */
#include "serial/port_enum.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tavotest::TempDir;
using tavotest::WriteFile;

// A small sysfs and /dev in a temporary folder. Device nodes are plain files: the exclusivity
// test opens and locks them like a tty.
class PortTree {
 public:
  // Every root lies inside the temporary folder, and all three are created up front so an empty
  // tree can still be walked.
  PortTree() {
    roots_.sysClassTty = dir_.File("sys/class/tty");
    roots_.dev = dir_.File("dev");
    roots_.simLinks = dir_.File("run/tavosim");
    for (const auto& p : {roots_.sysClassTty, roots_.dev, roots_.simLinks}) {
      fs::create_directories(p);
    }
  }
  const PortRoots& roots() const { return roots_; }
  std::string Dev(const std::string& name) const { return roots_.dev + "/" + name; }

  // A tty on a driver without USB parent (a UART); `type` "0" makes it a phantom 8250 port.
  void Uart(const std::string& name, const std::string& type = "4") {
    std::string device = dir_.File("sys/devices/platform/serial8250/" + name);
    fs::create_directories(device);
    fs::create_directories(dir_.File("sys/bus/drivers/serial8250"));
    // The driver link ends in the directory whose name the expected display text uses, e.g.
    // "serial8250 (/dev/ttyS1)".
    fs::create_directory_symlink(dir_.File("sys/bus/drivers/serial8250"), device + "/driver");
    Tty(name, device);
    // The type file decides whether the UART is real: "0" makes a phantom that the listing must
    // skip.
    WriteFile(roots_.sysClassTty + "/" + name + "/type", type + "\n");
  }

  // A UART as newer kernels lay it out: the tty's device is a serial-base "port" under a
  // "ctrl", under the device that has the real driver (`driver`, on the pnp bus).
  void BasePortUart(const std::string& name, const std::string& driver, const std::string& type) {
    // substr(4) takes what follows "ttyS", so "ttyS2" gives the pnp device "00:02".
    const std::string uart = dir_.File("sys/devices/pnp0/00:0" + name.substr(4));
    const std::string ctrl = uart + "/" + name + "-ctrl";
    const std::string port = ctrl + "/" + name + "-port";
    fs::create_directories(port);
    for (const char* base : {"port", "ctrl"}) {
      fs::create_directories(dir_.File(std::string("sys/bus/serial-base/drivers/") + base));
    }
    fs::create_directories(dir_.File("sys/bus/pnp/drivers/" + driver));
    // The port and ctrl levels get serial-base drivers and the uart above them gets the real
    // driver. The listing must name the real driver, as in "serial (/dev/ttyS0)".
    fs::create_directory_symlink(dir_.File("sys/bus/serial-base/drivers/port"), port + "/driver");
    fs::create_directory_symlink(dir_.File("sys/bus/serial-base/drivers/ctrl"), ctrl + "/driver");
    fs::create_directory_symlink(dir_.File("sys/bus/pnp/drivers/" + driver), uart + "/driver");
    Tty(name, port);
    WriteFile(roots_.sysClassTty + "/" + name + "/type", type + "\n");
  }

  // A tty behind a USB device with the given identity strings.
  void Usb(const std::string& name, const std::string& maker, const std::string& product,
           const std::string& idProduct = "6001", const std::string& serial = "A1") {
    // The identity files sit on the USB device two levels above the tty. An empty maker or product
    // leaves its file absent, and such a port is expected to show as "<node> Communications Port".
    std::string usb = dir_.File("sys/devices/usb1/1-" + name);
    std::string device = usb + "/1-1:1.0/" + name;
    fs::create_directories(device);
    if (!maker.empty()) WriteFile(usb + "/manufacturer", maker + "\n");
    if (!product.empty()) WriteFile(usb + "/product", product + "\n");
    WriteFile(usb + "/idVendor", "0403\n");
    WriteFile(usb + "/idProduct", idProduct + "\n");
    WriteFile(usb + "/serial", serial + "\n");
    Tty(name, device);
  }

  // A terminal without a device (a virtual console): never listed.
  void Virtual(const std::string& name) { fs::create_directories(roots_.sysClassTty + "/" + name); }

  // Device nodes are empty regular files, which open() and flock() accept like a tty.
  void Node(const std::string& name) { WriteFile(Dev(name), ""); }

 private:
  // A listed tty needs a class folder with a device link and a node in dev. A virtual terminal
  // gets only the folder.
  void Tty(const std::string& name, const std::string& device) {
    fs::create_directories(roots_.sysClassTty + "/" + name);
    fs::create_directory_symlink(device, roots_.sysClassTty + "/" + name + "/device");
    Node(name);
  }

  TempDir dir_;
  PortRoots roots_;
};

// Holds the lock TSOpen takes, as another program holding the port would.
class Holder {
 public:
  // LOCK_NB makes the holder fail at once instead of blocking if the node is already locked.
  explicit Holder(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~Holder() { close(fd_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int fd_;
};

struct Listing {
  int result;
  std::vector<CommPort> ports;
};

// For capacity 0 one entry is still allocated so data() is a usable pointer. count goes in as the
// capacity and comes back as the number filled. A negative result empties the table.
Listing Enumerate(const PortRoots& roots, bool findAll, uint32_t capacity = kPortTableSize) {
  CommPortEnumContext context;
  context.roots = roots;
  std::vector<CommPort> table(capacity == 0 ? 1 : capacity);
  uint32_t count = capacity;
  int rc = CommPortEnum(context, table.data(), &count, findAll);
  table.resize(rc < 0 ? 0 : count);
  return {rc, table};
}

std::vector<std::string> Displays(const Listing& listing) {
  std::vector<std::string> out;
  for (const auto& p : listing.ports) out.push_back(p.displayName.data());
  return out;
}

// Expected order is the ttyS family first, then USB ports by number as integers: 3, 4, 10 rather
// than 10, 3, 4. Phantom ttyS0 and device-less tty0 are left out.
TEST(PortEnumTest, SortsByFamilyThenNumberAndSkipsPhantomAndVirtualTerminals) {
  PortTree tree;
  tree.Usb("ttyUSB10", "FTDI", "FT232R USB UART");
  tree.Usb("ttyUSB3", "FTDI", "FT232R USB UART");
  tree.Usb("ttyUSB4", "", "", "6001");
  tree.Uart("ttyS1");
  tree.Uart("ttyS0", "0");
  tree.Virtual("tty0");
  Listing listing = Enumerate(tree.roots(), false);
  EXPECT_EQ(listing.result, 4);
  std::vector<std::string> expected = {
      "serial8250 (" + tree.Dev("ttyS1") + ")",
      "FT232R USB UART (" + tree.Dev("ttyUSB3") + ")",
      tree.Dev("ttyUSB4") + " Communications Port",
      "FT232R USB UART (" + tree.Dev("ttyUSB10") + ")",
  };
  EXPECT_EQ(Displays(listing), expected);
  EXPECT_EQ(listing.ports[3].number, 10u);
  EXPECT_STREQ(listing.ports[3].portName.data(), tree.Dev("ttyUSB10").c_str());
  for (const auto& p : listing.ports) EXPECT_EQ(p.busy, 0);
}

TEST(PortEnumTest, NewerKernelsSerialBasePortIsPassedOverForTheRealDriver) {
  PortTree tree;
  tree.BasePortUart("ttyS0", "serial", "4");
  tree.BasePortUart("ttyS1", "serial8250", "4");
  tree.BasePortUart("ttyS2", "serial8250", "0");  // phantom: registered without a UART
  Listing listing = Enumerate(tree.roots(), false);
  EXPECT_EQ(listing.result, 2);
  const std::vector<std::string> expected = {
      "serial (" + tree.Dev("ttyS0") + ")",
      "serial8250 (" + tree.Dev("ttyS1") + ")",
  };
  EXPECT_EQ(Displays(listing), expected);
}

// The MaxStream and Digi "PKG-U" packages become "Tavrion USB Rq1" with wired 0 and genericPort 1.
// The 5c61 device's serial gives "Tavrion UKX [Bench 2]" with wired 1. The held package keeps
// "(busy)" after renaming.
TEST(PortEnumTest, AdaptersAreRecognisedAndABusyRadioPackageKeepsItsMark) {
  PortTree tree;
  tree.Usb("ttyUSB0", "MaxStream", "PKG-U");
  tree.Usb("ttyUSB1", "Tavrion", "Tavrion USB", "5c61", "TAVRION_UKX[Bench 2]");
  tree.Usb("ttyUSB2", "Digi", "PKG-U");
  Holder held(tree.Dev("ttyUSB2"));
  Listing listing = Enumerate(tree.roots(), false);
  ASSERT_EQ(listing.ports.size(), 3u);
  EXPECT_EQ(Displays(listing), (std::vector<std::string>{
                                   tree.Dev("ttyUSB0") + " Tavrion USB Rq1",
                                   tree.Dev("ttyUSB1") + " Tavrion UKX [Bench 2]",
                                   tree.Dev("ttyUSB2") + " Tavrion USB Rq1 (busy)",
                               }));
  EXPECT_EQ(listing.ports[0].wired, 0);
  EXPECT_EQ(listing.ports[0].genericPort, 1);
  EXPECT_EQ(listing.ports[1].wired, 1);
  EXPECT_EQ(listing.ports[1].genericPort, 0);
  EXPECT_EQ(listing.ports[2].busy, 1);
  EXPECT_EQ(listing.ports[2].wired, 0);
}

// MarkAdapter still recognises the package when the display name already ends in "(busy)", and
// keeps the mark at the end.
TEST(PortEnumTest, MarkingAPackageAfterTheBusyMarkKeepsIt) {
  CommPort port;
  std::snprintf(port.portName.data(), port.portName.size(), "/dev/ttyUSB6");
  std::snprintf(port.displayName.data(), port.displayName.size(),
                "MaxStream PKG-U (/dev/ttyUSB6) (busy)");
  port.busy = 1;
  MarkAdapter(port);
  EXPECT_STREQ(port.displayName.data(), "/dev/ttyUSB6 Tavrion USB Rq1 (busy)");
  EXPECT_EQ(port.wired, 0);
}

// A trailing bracket in the friendly name is replaced by the port path. A name that is only a
// bracket, or empty, falls back to "<port> Communications Port". A leading bracket followed by
// more text is kept whole.
TEST(PortEnumTest, DisplayTextCutsTheNamesOwnPortAndCopesWithABracketFirst) {
  struct Case {
    const char* friendly;
    const char* expected;
  } cases[] = {
      {"FT232R USB UART", "FT232R USB UART (/dev/ttyUSB0)"},
      {"USB Serial Port (COM4)", "USB Serial Port (/dev/ttyUSB0)"},
      {"Bridge (/dev/ttyUSB0)", "Bridge (/dev/ttyUSB0)"},
      {"(COM6)", "/dev/ttyUSB0 Communications Port"},
      {"(weird) name", "(weird) name (/dev/ttyUSB0)"},
      {"", "/dev/ttyUSB0 Communications Port"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortDisplayText("/dev/ttyUSB0", c.friendly), c.expected) << c.friendly;
  }
}

// ttyS2 and ttyS5 have nodes but no class entries, so only findAll lists them, behind the sorted
// ports. Their numbers come from the names, and the held one is marked busy.
TEST(PortEnumTest, FindAllAppendsProbedPortsBehindTheSortedOnesAndMarksHeldOnesBusy) {
  PortTree tree;
  tree.Usb("ttyUSB0", "FTDI", "FT232R USB UART");
  tree.Uart("ttyS1");
  tree.Node("ttyS2");
  tree.Node("ttyS5");
  Holder held(tree.Dev("ttyS5"));
  Listing without = Enumerate(tree.roots(), false);
  EXPECT_EQ(without.ports.size(), 2u);
  Listing with = Enumerate(tree.roots(), true);
  EXPECT_EQ(with.result, 1);
  ASSERT_EQ(with.ports.size(), 4u);
  EXPECT_EQ(Displays(with)[2], tree.Dev("ttyS2") + " Communications Port");
  EXPECT_EQ(Displays(with)[3], tree.Dev("ttyS5") + " Communications Port (busy)");
  EXPECT_EQ(with.ports[3].busy, 1);
  EXPECT_EQ(with.ports[2].number, 2u);
}

// A count of 0 gives -11 with the table untouched, and a null table or count gives -10. With room
// for two of three ports the call returns 3 but leaves count at 2, holding ttyS1 and ttyS2.
TEST(PortEnumTest, ArgumentsAndCapacity) {
  PortTree tree;
  tree.Uart("ttyS1");
  tree.Uart("ttyS2");
  tree.Uart("ttyS3");
  CommPortEnumContext context;
  context.roots = tree.roots();
  CommPort table[2];
  std::snprintf(table[0].displayName.data(), table[0].displayName.size(), "untouched");
  uint32_t count = 0;
  EXPECT_EQ(CommPortEnum(context, table, &count, false), -11);
  EXPECT_STREQ(table[0].displayName.data(), "untouched");
  EXPECT_EQ(CommPortEnum(context, nullptr, &count, false), -10);
  EXPECT_EQ(CommPortEnum(context, table, nullptr, false), -10);
  count = 2;
  EXPECT_EQ(CommPortEnum(context, table, &count, true), 3);  // the walk found three
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(table[1].portName.data(), tree.Dev("ttyS2").c_str());
}

// A link in the simulator folder to a live port is listed after the real ports as "Simulated
// <name> (<link>)". A link to a nonexistent path is skipped.
TEST(PortEnumTest, ListsTheSimulatorsPublishedLinksAndSkipsStaleOnes) {
  PortTree tree;
  tree.Usb("ttyUSB0", "FTDI", "FT232R USB UART");
  tavotest::Served<> gcd(tavotest::ScriptModel::Script{});
  fs::create_symlink(gcd.port(), tree.roots().simLinks + "/gcd");
  fs::create_symlink("/dev/tavo-gone", tree.roots().simLinks + "/rx70");
  Listing listing = Enumerate(tree.roots(), false);
  EXPECT_EQ(listing.result, 1);
  std::string link = tree.roots().simLinks + "/gcd";
  ASSERT_EQ(listing.ports.size(), 2u);
  EXPECT_EQ(Displays(listing)[1], "Simulated gcd (" + link + ")");
  EXPECT_EQ(listing.ports[1].busy, 0);

  // While the updater holds the simulated port, the list says so.
  SerialPort port;
  // While TSOpen holds the simulated port through the link, the same entry gets "(busy)".
  ASSERT_EQ(TSOpen(port, link.c_str(), 9600), 1);
  Listing held = Enumerate(tree.roots(), false);
  EXPECT_EQ(Displays(held)[1], "Simulated gcd (" + link + ") (busy)");
  TSClose(port);
}

}  // namespace
