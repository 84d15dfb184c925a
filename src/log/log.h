// Diagnostic log: one text file that grows a line at a time while the updater runs.
//
// Every layer reports its outcomes here. A line is written only when its level is at or below
// the channel's level; a suppressed line costs one comparison (no formatting, no file access).
// Each line is opened, appended with a single write and closed again, so another process can
// read the file between lines and never sees half a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Verbosity levels; the only values a channel accepts (0 switches the log off).
inline constexpr uint32_t LOG_ERROR = 1;    // failures
inline constexpr uint32_t LOG_INFO = 10;    // outcome of each step of an update
inline constexpr uint32_t LOG_DETAIL = 30;  // ports opened and closed, minor outcomes
inline constexpr uint32_t LOG_TRACE = 40;   // byte counts of every read, write and wait

struct LogChannel {
  std::string path;  // full path of the log file
  uint32_t level = LOG_ERROR;
};

// Makes a channel on `path` ("error.txt" in the working folder when null or empty). A level
// outside {0, 1, 10, 30, 40} is taken as LOG_ERROR. With `startFresh` an existing file is deleted
// at once; otherwise new lines go behind the old ones. The file is created (mode 0600: it can
// hold device passwords) by the first line written.
std::unique_ptr<LogChannel> LogOpen(const char* path, uint32_t level, bool startFresh);

// Ends the channel; the file stays.
void LogClose(std::unique_ptr<LogChannel>& channel);

// Sets the level. Returns false (level unchanged) for a value outside {0, 1, 10, 30, 40}.
bool LogSetLevel(LogChannel* channel, uint32_t level);

// Writes "D Mon YYYY H:MM:SS - TAG: message\r\n" (English month names whatever the locale).
// Returns the number of characters written; 0 when the channel is null, the level suppresses the
// line or the file could not be written. Never reports its own failures.
int LogPrint(LogChannel* channel, uint32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// True when a line of `level` would be written: lets callers skip building costly arguments.
// A channel at level 0 is off and writes nothing at all.
inline bool LogWants(const LogChannel* channel, uint32_t level) {
  return channel != nullptr && channel->level != 0 && level <= channel->level;
}

// Size of the log file in bytes, or the negated errno when it cannot be opened.
long LogFileSize(LogChannel* channel);

// Cuts the file to at most `n` bytes, keeping its tail from the start of a line. True when the
// file is left at most n bytes long (also when it was shorter already); false when it could not
// be read or rewritten, in which case the original file is left as it was.
bool LogKeepTail(LogChannel* channel, long n);

// The stamp of a line for the given broken-down local time: "7 Dec 2026 9:05:03".
std::string LogStamp(const struct tm& local);
