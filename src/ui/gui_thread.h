// Bridges between a worker thread that runs device work and the window's thread.
//
// The window's thread never waits inside a device exchange: a run goes on a worker thread, and
// what the run tells the window reaches it as queued calls. Status and progress are posted and
// the worker goes on; messages and questions wait for the user's answer.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ui {

// Queues `call` to run on the thread of `context`; dropped when `context` is gone by then.
void PostToWindow(QObject* context, std::function<void()> call);

// Runs `call` on the thread of `context` and waits for its result. On that thread itself the
// call runs at once. When `context` goes away or `abandon` becomes true before the call has run,
// the wait ends with `fallback` (checked every 50 ms), so a closing window never deadlocks a
// worker waiting for an answer.
template <class R>
R CallOnWindow(QObject* context, std::function<R()> call, R fallback,
               const std::atomic<bool>& abandon);

// One worker thread for one run at a time. `Start` refuses (false) while a run is going;
// `done` is posted to `context`'s thread with the run's result. The destructor waits for the
// worker, so the owner must first make the run stop (its cancel check) and stop answering.
class RunWorker {
 public:
  RunWorker() = default;
  ~RunWorker();
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;

  bool Start(QObject* context, std::function<int()> run, std::function<void(int)> done);
  bool Running() const { return running_.load(); }
  // Waits for the worker thread to end (nothing when none was started).
  void Join();

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ui

#include "ui/gui_thread_impl.h"
