#include "ui/gui_thread.h"

#include <QMetaObject>

namespace ui {

void PostToWindow(QObject* context, std::function<void()> call) {
  if (context == nullptr) return;
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

RunWorker::~RunWorker() {
  Join();
}

bool RunWorker::Start(QObject* context, std::function<int()> run, std::function<void(int)> done) {
  if (running_.load()) return false;
  Join();  // a finished run's thread still needs joining
  running_ = true;
  thread_ = std::thread([this, context = QPointer<QObject>(context), run = std::move(run),
                         done = std::move(done)]() mutable {
    const int result = run();
    // The flag drops before `done` runs, so `done` may start the next run.
    running_ = false;
    if (context) PostToWindow(context, [done = std::move(done), result] { done(result); });
  });
  return true;
}

void RunWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace ui
