// Port enumeration: the serial ports a user can pick for an update, in the order the list shows
// them, with a display text, adapter marks and a busy mark.
//
// On Linux the ports are the tty devices that have a driver under /sys/class/tty (phantom 8250
// ports without hardware are skipped), the /dev/ttyS0-15 probe when asked for, and the links
// that the simulator publishes in its default link folder. Every root is injectable so tests walk
// a fixture tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/serial.h"

struct LogChannel;

inline constexpr size_t kPortDisplaySize = 96;  // display text, terminator excluded
inline constexpr size_t kPortTableSize = 16;    // entries the port list keeps

// One entry of the port list.
struct CommPort {
  std::array<char, kPortNameSize + 1> portName{};        // the device path given to TSOpen
  std::array<char, kPortDisplaySize + 1> displayName{};  // "FT232R USB UART (/dev/ttyUSB0)"
  uint32_t number = 0;      // the digits that end the device name (ttyUSB3 is 3)
  uint8_t wired = 1;        // 0 for a radio modem package (shown as "Tavrion USB Rq1")
  uint8_t genericPort = 1;  // 0 for the maker's UKX USB cable adapter
  uint8_t busy = 0;         // 1 when the port could not be opened during enumeration
};

// Where CommPortEnum looks. Empty fields take the defaults of DefaultPortRoots().
struct PortRoots {
  std::string sysClassTty;  // /sys/class/tty
  std::string dev;          // /dev
  std::string simLinks;     // $XDG_RUNTIME_DIR/tavosim (empty: no simulated ports)
};

// The enumerator context: the log channel and the roots.
struct CommPortEnumContext {
  LogChannel* log = nullptr;  // not owned; one summary line at LOG_DETAIL under "TavoSerial"
  PortRoots roots;
};

// The real system's roots; the simulator's folder is $XDG_RUNTIME_DIR/tavosim, or
// /tmp/tavosim-<uid> when XDG_RUNTIME_DIR is not set (the same rule tavosim --publish follows).
PortRoots DefaultPortRoots();

// Fills `table` (capacity *count on entry) and sets *count to the entries filled. Ports with a
// driver are sorted by family (the device name without its digits) and then by number; the
// simulator's links follow, then with `findAll` the probed /dev/ttyS0-15 the walk did not list.
// A port that cannot be opened exclusively (the test TSOpen applies) gets busy and " (busy)",
// or " (no permission: dialout group)" when the user may not open it.
// Returns -10 for a null table or count, -11 for a capacity of 0 (nothing changed); otherwise
// the number of ports the sysfs walk found, or 1 when the probe or the simulator added ports.
int CommPortEnum(const CommPortEnumContext& context, CommPort* table, uint32_t* count,
                 bool findAll);

// Pure helpers of the walk, exposed for tests.
//
// The display text of a port: `friendly` cut before a "(" that starts the port's own name or a
// "(COM", then "NAME (PATH)"; an empty or unusable name gives "PATH Communications Port".
std::string PortDisplayText(const std::string& path, const std::string& friendly);
// Applies the adapter marks to an entry whose display text is set: "Tavrion UKX" clears
// genericPort; a "MaxStream PKG-U" or "Digi PKG-U" package becomes "PATH Tavrion USB Rq1"
// (keeping a " (busy)" mark) with wired cleared.
void MarkAdapter(CommPort& port);
