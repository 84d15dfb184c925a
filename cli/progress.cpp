/*
 * Formats progress figures (percent, bar, sizes, rate, time left) and draws a ProgressLine. On a
 * terminal Show redraws one line in place with a carriage return and skips a repeated percent;
 * elsewhere it prints a line whenever the tens digit changes. A new label, End or the destructor
 * closes an open terminal line with a newline.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace cli {
namespace {

constexpr int kBarWidth = 30;
constexpr uint32_t kRateAfterMs = 1000;  // a rate and time left only once there is a second

// "12.3 KiB" style sizes.
std::string Bytes(uint64_t bytes) {
  std::array<char, 32> text{};
  if (bytes < 1024) {
    std::snprintf(text.data(), text.size(), "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    // 12595 bytes gives 12595 / 1024 = 12.3 KiB.
    std::snprintf(text.data(), text.size(), "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return text.data();
}

}  // namespace

int ProgressPercent(uint64_t done, uint64_t total, bool complete) {
  if (complete) return 100;
  // done is capped at total and the result at 99, so 1000 of 1000 not yet complete shows 99.
  const int percent = total == 0 ? 0 : static_cast<int>(std::min(done, total) * 100 / total);
  return std::min(percent, 99);
}

std::string ProgressBar(int percent) {
  std::string bar(kBarWidth, '.');
  for (int i = 0; i < percent * kBarWidth / 100; ++i) bar[static_cast<size_t>(i)] = '#';
  return "[" + bar + "]";
}

std::string TransferDetail(uint64_t done, uint64_t total, uint32_t elapsedMs, bool end) {
  std::string detail = Bytes(done) + " of " + Bytes(total);
  if (elapsedMs >= kRateAfterMs && done > 0) {
    const double rate = static_cast<double>(done) * 1000.0 / elapsedMs;
    detail += ", " + Bytes(static_cast<uint64_t>(rate)) + "/s";
    if (!end && done < total) {
      // Assumes the average rate so far holds: 19 KiB left at 3.1 KiB/s is 6 s, shown as 0:06.
      const uint64_t left = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
      detail += ", " + std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") +
                std::to_string(left % 60) + " left";
    }
  }
  return detail;
}

ProgressLine::ProgressLine(const Run& run)
    : shown_(!run.quiet()), terminal_(isatty(STDOUT_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  End();
}

void ProgressLine::Show(const char* label, uint32_t total, uint32_t done) {
  if (!shown_) return;
  if (label_ != label) {
    End();
    label_ = label;
    percent_ = -1;
  }
  // Widening to 64 bits keeps done * 100 from overflowing; a zero total counts as done.
  int percent = total == 0 ? 100 : static_cast<int>(uint64_t{done} * 100 / total);
  if (percent > 100) percent = 100;
  if (terminal_) {
    if (percent == percent_) return;
    std::array<char, kBarWidth + 1> bar{};
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[static_cast<size_t>(i)] = i < filled ? '#' : '.';
    std::printf("\r%s [%s] %3d%%", label, bar.data(), percent);
    open_ = true;
  } else if (percent_ < 0 || percent / 10 != percent_ / 10) {
    std::printf("%s %d%%\n", label, percent);
  }
  percent_ = percent;
  std::fflush(stdout);
}

void ProgressLine::End() {
  if (open_) {
    std::printf("\n");
    std::fflush(stdout);
  }
  open_ = false;
}

}  // namespace cli
