// Logged-in links on simulated loggers, for the settings tests.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "console/settings.h"
#include "console_test_support.h"

namespace settingstest {

// A link logged in by cable on `port` (ConnectDevice at 9600: type, version and capabilities
// known), with `tries` attempts per command.
inline std::unique_ptr<DeviceLink> Connect(const char* port, LogChannel* log, uint32_t tries = 3) {
  auto link = DeviceLinkCreate(log);
  LinkOptions options;
  options.serialTries = tries;
  EXPECT_EQ(LinkConfigure(*link, options, true), 1);
  ConnectRequest request;
  CopyText(request.portName, port);
  request.linkType = kLinkCable;
  request.baudCode = kBaudCode9600;
  EXPECT_EQ(ConnectDevice(*link, &request), 1) << port;
  return link;
}

// The lines a console has heard since `from` lines.
inline std::vector<std::string> HeardSince(consoletest::ServedConsole& console, size_t from) {
  auto all = console.Heard();
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// A snapshot of a new-console Rx70 with every capability and a radio and a modem fitted, for
// links whose device is a script rather than a simulated logger.
inline SettingsSnapshot EverythingRx70() {
  SettingsSnapshot s;
  s.typeCode = kConsoleTypeRx70;
  s.newFirmware = 1;
  s.version = 205;
  CopyText(s.versionText, "RX70 2.05");
  s.capabilities = 0xFFFFFFFFu & ~(kCapAdcShort | kCapTavoSeconds);
  s.trait = kTraitKnown | kTraitRadio | kTraitModem;
  return s;
}

// Sets the process's time zone (TZ) for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace settingstest
