// The version check: asks the version service which firmware package is the newest for the kind
// this updater serves and tells the user whether it is newer than the one built in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/web.h"

// What the version service's document says: "X.YZ <link>" (version text, one character, link).
struct VersionAnswer {
  int result = kWebParseError;  // the found version (> 0), or kWebParseError
  unsigned version = 0;         // found version in hundredths (4.10 is 410)
  std::string link;             // the package's page or download link
  bool download = false;        // the link names an installer (".exe")
};

// Reads a version document. The link starts at the first "http" and is cut at the first white
// space; it must be an http or https URL with a host. The version text is everything before the
// character in front of "http", trimmed: an integer of 10 or more is the version as it stands;
// otherwise the text is read as a number (a dot as decimal point), scaled by 100 when under 100
// and rounded half up ("4.10" is 410, "4" is 400, "0.5" is 50, "12" is 12). A text that is no
// number, a version of 0 or below or beyond the int range, or a missing or bad link gives
// kWebParseError. Pure.
VersionAnswer ParseVersionAnswer(std::string_view body);

// Outcome of one check.
struct VersionCheck {
  int result = 0;        // 0 nothing asked, the found version, kWebConnectError or kWebParseError
  unsigned current = 0;  // the version this updater installs, in hundredths
  VersionAnswer answer;  // valid when result > 0
  std::string error;     // the client's reason for kWebConnectError
};

// GETs `path` from `server` (the version service's base URL) and reads the answer. Nothing is
// asked (result 0) when the path is empty or `current` is 0. Uses kVersionCheckTimeouts;
// `progress` returning false ends the request early (a program that is closing), which counts
// as a failed connection.
VersionCheck CheckVersion(WebClient& client, const std::string& server, unsigned current,
                          const std::string& path, const WebProgressHook& progress = {});

// True when the check found a version newer than the current one.
bool IsNewerVersion(const VersionCheck& check);

// The dialog to show after a check, or nothing: errors and "up to date" answers only for a
// check the user asked for (`quiet` false), a newer version always. `title` is the product
// title ("7QA Sensor Firmware Updater"). When the user answers Yes to a newer version, the
// caller opens `check.answer.link` in the web browser.
std::optional<WebMessage> VersionCheckMessage(const VersionCheck& check, std::string_view title,
                                              bool quiet);

// The warning shown when the web browser could not be started on `link`.
WebMessage BrowserLaunchErrorMessage(std::string_view title, std::string_view link);

// "4.10" for 410.
std::string WebVersionText(unsigned version);
