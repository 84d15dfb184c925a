// Template part of gui_thread.h.
#pragma once

#include <QThread>
#include <chrono>
#include <future>

namespace ui {

template <class R>
R CallOnWindow(QObject* context, std::function<R()> call, R fallback,
               const std::atomic<bool>& abandon) {
  if (context == nullptr) return fallback;
  // On the window's own thread a queued call could not run until this function returned, so it
  // runs directly instead of waiting on itself.
  if (QThread::currentThread() == context->thread()) return call();
  // The promise is shared, so the posted call can still set a value after a fallback return has
  // dropped the future.
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  PostToWindow(context, [promise, call = std::move(call)] { promise->set_value(call()); });
  QPointer<QObject> alive(context);
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (abandon.load() || alive.isNull()) return fallback;
  }
  return answer.get();
}

}  // namespace ui
