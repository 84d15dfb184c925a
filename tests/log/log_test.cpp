/*
 * Tests the log channel: level filtering, the line stamp and ending, file creation with owner-only
 * permissions, appending versus starting fresh, and trimming a large log to its last whole lines.
 * Each test opens a channel on a file in its own temporary folder and then checks what that file
 * holds. LogKeepTail is exercised on short files, long files, a last line longer than the tail, a
 * stale ".temp" copy and a copy that cannot be created.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using tavotest::ReadFile;
using tavotest::TempDir;
using tavotest::WriteFile;

// A line goes out only when the channel is on and the line's level is at or below the channel's.
// LogPrint returns the bytes written, or zero.
TEST(LogTest, WritesOnlyLinesAtOrBelowTheChannelLevel) {
  struct Case {
    uint32_t channel;
    uint32_t line;
    bool written;
  };
  const Case cases[] = {
      {LOG_DETAIL, LOG_TRACE, false},
      {LOG_DETAIL, LOG_DETAIL, true},
      {LOG_DETAIL, LOG_ERROR, true},
      {LOG_ERROR, LOG_INFO, false},
      {LOG_TRACE, LOG_TRACE, true},
      {0, LOG_ERROR, false},
      {0, 0, false},  // a channel that is off writes nothing, whatever the line's level
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto log = LogOpen(dir.File("e.txt").c_str(), c.channel, false);
    int n = LogPrint(log.get(), c.line, "TavoBSL", "value %d", 42);
    SCOPED_TRACE("channel " + std::to_string(c.channel) + " line " + std::to_string(c.line));
    if (c.written) {
      std::string text = ReadFile(log->path);
      // The file was new, so its whole size must equal the count LogPrint returned.
      EXPECT_EQ(n, static_cast<int>(text.size()));
      EXPECT_NE(text.find(" - TavoBSL: value 42\r\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(n, 0);
      // A suppressed line touches no file: it is not even created.
      EXPECT_FALSE(std::filesystem::exists(log->path));
    }
  }
}

// An unknown level given at open falls back to LOG_ERROR, while LogSetLevel refuses it and keeps
// the current level.
TEST(LogTest, UnknownLevelsFallBackOrAreRefused) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), 5, false);
  EXPECT_EQ(log->level, LOG_ERROR);
  ASSERT_TRUE(LogSetLevel(log.get(), LOG_DETAIL));
  EXPECT_FALSE(LogSetLevel(log.get(), 5));
  EXPECT_EQ(log->level, LOG_DETAIL);
  EXPECT_FALSE(LogSetLevel(nullptr, LOG_DETAIL));
  // A null channel is tolerated: setting its level gives false, and printing writes nothing.
  EXPECT_EQ(LogPrint(nullptr, LOG_ERROR, "x", "nothing"), 0);
}

// With zero-based months, tm_mon 11 gives "Dec". Day and hour are not padded, while minutes and
// seconds are.
TEST(LogTest, StampUsesEnglishMonthAndUnpaddedDayAndHour) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(LogStamp(t), "7 Dec 2026 9:05:03");
}

TEST(LogTest, LineStartsWithTodaysStampAndFileIsPrivate) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), LOG_DETAIL, false);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  ASSERT_GT(LogPrint(log.get(), LOG_INFO, "COM3", "opened"), 0);
  std::string text = ReadFile(log->path);
  std::string day = std::to_string(local.tm_mday) + " ";
  // rfind from position 0 checks that the text starts with today's day number.
  EXPECT_EQ(text.rfind(day, 0), 0u) << text;
  const std::string tail = " - COM3: opened\r\n";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  struct stat st {};
  ASSERT_EQ(stat(log->path.c_str(), &st), 0);
  // Only the owner may read or write the newly created log.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// Without start-fresh, LogOpen keeps the earlier content and appends. With it, the old file is
// gone right at open, before any print.
TEST(LogTest, StartFreshDeletesTheOldFileOtherwiseLinesAreAppended) {
  TempDir dir;
  std::string path = dir.File("e.txt");
  WriteFile(path, "earlier run\r\n");
  {
    auto log = LogOpen(path.c_str(), LOG_ERROR, false);
    LogPrint(log.get(), LOG_ERROR, "t", "second");
    std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("earlier run\r\n", 0), 0u);
    EXPECT_NE(text.find("t: second"), std::string::npos);
  }
  auto fresh = LogOpen(path.c_str(), LOG_ERROR, true);
  EXPECT_FALSE(std::filesystem::exists(path));
  LogPrint(fresh.get(), LOG_ERROR, "t", "third");
  EXPECT_EQ(ReadFile(path).find("earlier"), std::string::npos);
}

// A folder that does not exist makes the print return zero, and LogFileSize reports the negated
// errno.
TEST(LogTest, MissingFolderMakesPrintReturnZeroAndSizeTheError) {
  TempDir dir;
  auto log = LogOpen(dir.File("missing/e.txt").c_str(), LOG_TRACE, false);
  EXPECT_EQ(LogPrint(log.get(), LOG_ERROR, "t", "lost"), 0);
  EXPECT_EQ(LogFileSize(log.get()), -ENOENT);
  EXPECT_FALSE(LogKeepTail(log.get(), 32768));
}

// A file of numbered lines of varying length, `size` bytes in all.
std::string NumberedLines(size_t size) {
  std::string text;
  // Line i carries i mod 37 x's, so line lengths vary across the file.
  for (int i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x') + "\r\n";
  }
  // Cutting to exactly size bytes may leave the final line cut short.
  text.resize(size);
  return text;
}

TEST(LogTest, KeepTailLeavesShortFilesAlone) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), LOG_ERROR, false);
  std::string text = NumberedLines(10000);
  WriteFile(log->path, text);
  // A file within the limit counts as success and is left byte for byte.
  EXPECT_TRUE(LogKeepTail(log.get(), 32768));
  EXPECT_EQ(ReadFile(log->path), text);
  EXPECT_EQ(LogFileSize(log.get()), 10000);
}

TEST(LogTest, KeepTailKeepsWholeLinesFromTheEnd) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), LOG_ERROR, false);
  std::string text = NumberedLines(100000);
  WriteFile(log->path, text);
  ASSERT_TRUE(LogKeepTail(log.get(), 32768));
  std::string kept = ReadFile(log->path);
  ASSERT_LE(kept.size(), 32768u);
  // No generated line reaches 100 bytes, so cutting at a line start can fall short of the limit by
  // less than that.
  ASSERT_GT(kept.size(), 32768u - 100);
  // The kept part is the old file's end and starts right after one of its line feeds.
  size_t start = text.size() - kept.size();
  EXPECT_EQ(text.substr(start), kept);
  EXPECT_EQ(text[start - 1], '\n');
  // The ".temp" copy made during the cut must be gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(log->path + ".temp"));
}

TEST(LogTest, KeepTailWithNoWholeLineInsideKeepsTheRawTail) {
  // The last line is longer than the tail: there is no line start to cut at.
  for (const std::string& end : {std::string(), std::string("\r\n")}) {
    SCOPED_TRACE(end.size());
    TempDir dir;
    auto log = LogOpen(dir.File("e.txt").c_str(), LOG_ERROR, false);
    std::string text = NumberedLines(5000) + std::string(40000, 'y') + end;
    WriteFile(log->path, text);
    ASSERT_TRUE(LogKeepTail(log.get(), 32768));
    // With no line start inside the tail, exactly the last 32768 bytes are kept, even though that
    // starts mid-line.
    EXPECT_EQ(ReadFile(log->path), text.substr(text.size() - 32768));
  }
}

// A leftover ".temp" with wider permissions is replaced, and the trimmed log keeps mode 0600.
TEST(LogTest, KeepTailReplacesAStaleCopyAndKeepsTheLogPrivate) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), LOG_ERROR, false);
  std::string text = NumberedLines(50000);
  WriteFile(log->path, text);
  ASSERT_EQ(chmod(log->path.c_str(), 0600), 0);
  // Left behind by an interrupted earlier cut, readable by everyone.
  std::string temp = log->path + ".temp";
  WriteFile(temp, NumberedLines(40000));
  ASSERT_EQ(chmod(temp.c_str(), 0644), 0);
  ASSERT_TRUE(LogKeepTail(log.get(), 32768));
  std::string kept = ReadFile(log->path);
  ASSERT_LE(kept.size(), 32768u);
  EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
  struct stat st {};
  ASSERT_EQ(stat(log->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(LogTest, KeepTailLeavesTheLogWhenItCannotWriteTheCopy) {
  TempDir dir;
  auto log = LogOpen(dir.File("e.txt").c_str(), LOG_ERROR, false);
  std::string text = NumberedLines(50000);
  WriteFile(log->path, text);
  // A directory at the temporary path blocks creating the copy, so the cut fails and the log is
  // untouched.
  std::filesystem::create_directory(log->path + ".temp");  // the copy cannot be created
  EXPECT_FALSE(LogKeepTail(log.get(), 32768));
  EXPECT_EQ(ReadFile(log->path), text);
}

}  // namespace
