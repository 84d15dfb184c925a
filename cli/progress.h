// A progress display for long waits (the radio wake, reading or writing settings): a bar that
// redraws in place on a terminal, otherwise a line at every tenth, for logs and pipes. Nothing
// with -q.
#pragma once

#include <cstdint>
#include <string>

#include "cli/status.h"

namespace cli {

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
