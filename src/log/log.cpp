#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr const char* kDefaultPath = "error.txt";
constexpr mode_t kUserOnly = 0600;

bool IsValidLevel(uint32_t level) {
  return level == 0 || level == LOG_ERROR || level == LOG_INFO || level == LOG_DETAIL ||
         level == LOG_TRACE;
}

// Writes all of `data` with as few write calls as the kernel allows (one for a regular file).
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<LogChannel> LogOpen(const char* path, uint32_t level, bool startFresh) {
  auto channel = std::make_unique<LogChannel>();
  channel->path = (path != nullptr && *path != '\0') ? path : kDefaultPath;
  channel->level = IsValidLevel(level) ? level : LOG_ERROR;
  if (startFresh) unlink(channel->path.c_str());
  return channel;
}

void LogClose(std::unique_ptr<LogChannel>& channel) {
  channel.reset();
}

bool LogSetLevel(LogChannel* channel, uint32_t level) {
  if (channel == nullptr || !IsValidLevel(level)) return false;
  channel->level = level;
  return true;
}

std::string LogStamp(const struct tm& local) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = kMonths[static_cast<size_t>(local.tm_mon) % kMonths.size()];
  std::array<char, 64> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%d %s %d %d:%02d:%02d", local.tm_mday, month,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp.data();
}

int LogPrint(LogChannel* channel, uint32_t level, const char* tag, const char* format, ...) {
  if (!LogWants(channel, level)) return 0;

  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::string line = LogStamp(local);
  line += " - ";
  line += (tag != nullptr) ? tag : "";
  line += ": ";

  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size > 0) {
    std::vector<char> message(static_cast<size_t>(size) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    line.append(message.data(), static_cast<size_t>(size));
  }
  va_end(args);
  line += "\r\n";

  int fd = open(channel->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kUserOnly);
  if (fd < 0) return 0;
  bool ok = WriteAll(fd, line.data(), line.size());
  close(fd);
  return ok ? static_cast<int>(line.size()) : 0;
}

long LogFileSize(LogChannel* channel) {
  if (channel == nullptr) return -EINVAL;
  int fd = open(channel->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  off_t end = lseek(fd, 0, SEEK_END);
  int err = errno;
  close(fd);
  return end < 0 ? -err : static_cast<long>(end);
}

bool LogKeepTail(LogChannel* channel, long n) {
  if (channel == nullptr || n < 0) return false;
  FILE* in = std::fopen(channel->path.c_str(), "rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  long size = std::ftell(in);
  if (size <= n) {
    std::fclose(in);
    return size >= 0;
  }
  // Keep the tail from the first whole line inside the last n bytes. When no whole line starts
  // in there (one line longer than n, with or without its line feed), the raw tail is kept
  // rather than an empty file.
  std::fseek(in, size - n, SEEK_SET);
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  if (c == EOF || std::ftell(in) >= size) std::fseek(in, size - n, SEEK_SET);
  std::vector<char> tail(static_cast<size_t>(n));
  size_t kept = std::fread(tail.data(), 1, tail.size(), in);
  bool readOk = !std::ferror(in);
  std::fclose(in);
  if (!readOk) return false;

  // Write the tail beside the log and rename it over the log in one step: if anything fails,
  // the original log stays untouched. A copy left by an earlier run is removed first, so the
  // new one is created afresh with our mode instead of reusing another file's (or following a
  // link planted under that name).
  std::string temp = channel->path + ".temp";
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserOnly);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, tail.data(), kept);
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(temp.c_str(), channel->path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}
