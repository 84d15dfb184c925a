// Calls from a worker thread into the window's thread.
#include "ui/gui_thread.h"

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "ui_test_support.h"

namespace {

TEST(GuiThread, WorkerWaitsForTheWindowsAnswer) {
  QObject window;
  std::atomic<bool> abandon{false};
  std::atomic<int> answer{0};
  std::thread worker([&] {
    answer = ui::CallOnWindow<int>(
        &window, [] { return 7; }, -1, abandon);
  });
  EXPECT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return answer.load() != 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), 7);
}

TEST(GuiThread, GoneWindowReleasesTheWorker) {
  // Nobody runs the window's events while its owner is shutting down; the worker must not
  // wait forever for an answer.
  auto window = std::make_unique<QObject>();
  std::atomic<bool> abandon{false};
  std::atomic<int> answer{0};
  std::thread worker([&] {
    answer = ui::CallOnWindow<int>(
        window.get(), [] { return 7; }, -40, abandon);
  });
  abandon = true;
  worker.join();
  EXPECT_EQ(answer.load(), -40);
}

TEST(GuiThread, RunResultReachesTheWindowThread) {
  QObject window;
  ui::RunWorker worker;
  std::thread::id doneOn;
  int result = 0;
  ASSERT_TRUE(worker.Start(
      &window, [] { return 5; },
      [&](int r) {
        result = r;
        doneOn = std::this_thread::get_id();
      }));
  EXPECT_TRUE(uitest::ModalAnswerer::WaitFor([&] { return result != 0; }));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(doneOn, std::this_thread::get_id());
}

}  // namespace
