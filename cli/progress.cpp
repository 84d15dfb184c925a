#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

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
