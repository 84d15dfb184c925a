/*
 * Checks whether a device's firmware version lies inside the updater's window, then either lets
 * the user override (extended mode) or shows an error.
 */
#include "app/version_window.h"

#include <cstdio>

std::string VersionWithTwoDecimals(uint32_t version) {
  char text[32];
  // Hundredths split into whole and two-digit fraction: 249 gives "2.49", 5 gives "0.05".
  std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
  return text;
}

bool CheckFirmwareWindow(const InstrumentInfo& info, const GateContext& gate) {
  if (!info.versionWindow) return true;
  uint32_t limit = 0;
  const char* ending = nullptr;
  // Strict comparisons keep both bounds inclusive; a version above the maximum names the maximum
  // as the limit.
  if (info.maxVersion < info.version) {
    limit = info.maxVersion;
    ending = " (or older).";
  } else if (info.version < info.minVersion) {
    limit = info.minVersion;
    ending = " (or newer).";
  } else {
    return true;
  }
  std::string text = "The " + gate.caption + " doesn't support this " + gate.instrumentName +
                     "\nrunning version " + VersionWithTwoDecimals(info.version) +
                     ".\n\nThis updater only works with firmware version " +
                     VersionWithTwoDecimals(limit) + ending;
  if (gate.extendedMode) {
    text += "\n\nClick OK to force the update anyway.";
    text += "\nClick CANCEL to quit the updater.";
    // OK lets the workflow go on despite the mismatch.
    return AskOK(*gate.ui, text, "Wrong Firmware Version");
  }
  ErrorOK(*gate.ui, gate.log, text, "Wrong Firmware Version", MessageKind::kError);
  return false;
}
