// Time helpers on POSIX clocks.
#include <time.h>

#include <algorithm>
#include <utility>

#include "serial/serial.h"

namespace {

constexpr uint32_t kPumpThresholdMs = 170;  // shorter waits just sleep
constexpr uint32_t kPumpSliceMs = 10;       // longest sleep between two calls of the hook

// The calling thread's pump: each run installs its own through PumpScope.
thread_local PumpHook tPump;

void SleepMs(uint32_t ms) {
  struct timespec t {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

uint32_t MsClock() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

PumpScope::PumpScope(PumpHook hook) : previous_(std::move(tPump)) {
  tPump = std::move(hook);
}

PumpScope::~PumpScope() {
  tPump = std::move(previous_);
}

int WaitPumping(uint32_t ms) {
  // A copy, so a hook that replaces or removes itself is not destroyed while it runs.
  const PumpHook hook = tPump;
  if (ms < kPumpThresholdMs || !hook) {
    SleepMs(ms);
    return 0;
  }
  uint32_t start = MsClock();
  for (;;) {
    uint32_t elapsed = MsClock() - start;
    if (elapsed >= ms) break;
    uint32_t remaining = ms - elapsed;
    hook(remaining);
    elapsed = MsClock() - start;
    if (elapsed >= ms) break;
    // The hook may return at once when nothing is pending: sleep a slice instead of spinning.
    SleepMs(std::min(kPumpSliceMs, ms - elapsed));
  }
  return 0;
}

int32_t LocalUtcOffset() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}
