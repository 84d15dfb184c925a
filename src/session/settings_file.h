// The settings file: an instrument's settings collected before its firmware is replaced
// (TPSaveInfo), kept in a plain text file, and sent back afterwards (TPRestoreInfo).
//
// The file is written byte for byte: the header line "***** Auto-Generated Settings File -- DO
// NOT EDIT *****", an empty line, then one line per setting, KEY="VALUE", every line ending in CR
// LF. Three layouts: field loggers (kinds 2, 3, 4, 18, 19, from the session's snapshot), meters
// and comm devices (kinds 6-9, 11-17, 20, 21, from the meter block and record sets; every line
// always written, a number not collected as an empty value) and digital sensors (kind 10).
// Files are created readable by the user only (0600), written to a temporary file in the same
// folder, flushed and renamed over the old one, so a failed write never leaves half a file.
//
// The reader finds a key only at the start of a line and followed by '='; the value runs from
// the first double quote after it to the last double quote of the line. A value holding a CR, a
// LF or a double quote cannot be sent back safely and is refused (kLinkInvalidArgument).
// Numbers are written and read independently of the locale.
//
// Log lines carry the tag "Tavo_protocol", at LOG_INFO, failures at LOG_ERROR.
#pragma once

#include <cstddef>
#include <string>

#include "session/session.h"

inline constexpr const char* kSettingsHeader =
    "***** Auto-Generated Settings File -- DO NOT EDIT *****";

// Collects the settings of the connected instrument for its kind (loggers through the console's
// snapshot, meters through GetInstInfo; kind 15 first gets "set -sensor 0") and writes them to
// `path`. Sets haveSettings, savedMask and missingMask. Settings that could not be collected do
// not stop the save: the file holds the rest, the result is still 1 and missingMask names them.
// Returns 1; kLinkEmptyName (an uninitialised logger: nothing held, no file); kLinkNotSupported
// (a kind without settings); or the collection's or the file's code.
int TPSaveInfo(TPSession& session, const char* path);

// Sends the held settings back, reading `path` first when the session holds none. A non-null,
// non-empty `newSn` replaces the held serial number (kind 15 also adjusts its config value,
// which carries a sum over the serial number). Loggers whose device ID is held never get their
// serial number written. Returns 1; kLinkPartial (some settings did not go back); the file's
// code; or the upload's code.
int TPRestoreInfo(TPSession& session, const char* path, const char* newSn);

// Writes `text` to a new file beside `path` readable by its owner only (0600: settings hold
// passwords and keys), flushes it and renames it over `path`, so an existing file is replaced
// in one step and a failure leaves it as it was. Returns 1 or the negated error number.
int ReplaceFile(const char* path, const std::string& text);

// Writes the layout of the session's typeCode to `path`. Returns 1, kLinkMissingArgument (no
// path) or the negated error number of the failed create, write, flush or rename.
int WriteInfoFile(TPSession& session, const char* path);

// Reads `path` into the session for its typeCode: the snapshot (loggers), the meter block and
// record sets (meters) or the digital-sensor settings. Returns 1; kLinkMissingArgument;
// kFileMissing, kFileDenied, kFileBadHandle or another negated error number when it cannot be
// opened; kLinkNotSupported (a kind without settings); kLinkBadAnswer (the type line is not the
// kind's); kLinkInvalidArgument (a value that cannot be sent safely); kLinkNoMemory.
int ReadInfoFile(TPSession& session, const char* path);

// One line of text for a code ReadInfoFile returns (its file and content codes); null for a
// negated errno, which strerror describes.
const char* SettingsFileResultText(int code);

// The settings TPSaveInfo asks a meter of `type` for (infoMask bits): `meterVersion` is the
// meter's version number (identity.version), `consoleVersion` the console's (snapshot.version).
// 0 for a kind without meter settings.
uint32_t MeterCollectMask(int type, uint32_t meterVersion, int32_t consoleVersion);

// The value lookup of the reader, on NUL-terminated file text.
// The position just after KEY= of the first line that starts with KEY=, or null.
const char* FindKey(const char* text, const char* key);
// Copies the value into `dest` (`size` bytes, at most size - 1 characters; emptied first).
// Returns 1 for a non-empty value, 0 for a missing key or an empty value, kLinkInvalidArgument
// for a value holding CR, LF or a double quote (dest left empty).
int FindTextValue(const char* text, const char* key, char* dest, size_t size);
// A whole decimal number. Returns 1 (*value set), 0 for a missing key or an empty value (*value
// untouched), kLinkInvalidArgument for a value that is not a number.
int FindNumberValue(const char* text, const char* key, long* value);
// A decimal real number ("+46.12345"); the same results.
int FindRealValue(const char* text, const char* key, double* value);
