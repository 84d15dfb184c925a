// Ctrl-C for the writing subcommands: instead of ending the program in the middle of a
// command, it sets a flag the subcommand checks at its safe points (between bootloader blocks,
// between settings, before a clock is set), so it can stop there and say what was done.
#pragma once

#include <signal.h>

namespace cli {

// Catches SIGINT for the life of the object; the flag is cleared at its start. SIGINT is also
// unblocked for that time, so a Ctrl-C the caller held back (or that came while the program
// started) is seen at once.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
  sigset_t previousMask_{};
};

// True once Ctrl-C was pressed while a guard was alive.
bool StopRequested();

}  // namespace cli
