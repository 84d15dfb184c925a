// A progress display for long waits (the radio wake, reading or writing settings): a bar that
// redraws in place on a terminal, otherwise a line at every tenth, for logs and pipes. Nothing
// with -q.
#pragma once

#include <cstdint>
#include <string>

#include "cli/status.h"

namespace cli {

// The percent shown for `done` of `total`: 100 only for a step that is `complete` (ended well),
// so a step that stopped never shows it.
int ProgressPercent(uint64_t done, uint64_t total, bool complete);

// A bar of `percent`, "[#########.....]".
std::string ProgressBar(int percent);

// "12.0 KiB of 31.0 KiB, 3.1 KiB/s, 0:06 left": bytes of image, with the rate once a second has
// passed (`elapsedMs`) and the time left while the step goes on.
std::string TransferDetail(uint64_t done, uint64_t total, uint32_t elapsedMs, bool end);

class ProgressLine {
 public:
  explicit ProgressLine(const Run& run);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `done` of `total` under `label`; a new label starts a new line.
  void Show(const char* label, uint32_t total, uint32_t done);
  // Ends the line drawn on a terminal (also done by the destructor).
  void End();

 private:
  bool shown_;
  bool terminal_;
  std::string label_;
  int percent_ = -1;
  bool open_ = false;
};

}  // namespace cli
