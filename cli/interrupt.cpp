#include "cli/interrupt.h"

#include <pthread.h>

#include <csignal>

namespace cli {
namespace {

// The one thing a signal handler may touch.
volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnInterrupt(int) {
  gStopRequested = 1;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  gStopRequested = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, &previousMask_);
}

InterruptGuard::~InterruptGuard() {
  // Back to the caller's mask first: a Ctrl-C held back there stays held back.
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  sigaction(SIGINT, &previous_, nullptr);
}

bool StopRequested() {
  return gStopRequested != 0;
}

}  // namespace cli
