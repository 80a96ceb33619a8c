/*
 * Runs real threads through TaskRunner and checks how it starts tasks, stops them and waits for
 * them. Latches hold tasks at known points, so the results don't depend on sleeps or lucky timing.
 * Each test spawns with a callable that receives a stop token, then ends the runner by shutdown or
 * by its destructor and looks at what the tasks left behind.
 */
#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log_capture.h"
#include "core/thread.h"

namespace orvek::app {
namespace {

TEST(TaskRunnerTest, TasksRunAtOnceOnNamedThreadsOfTheirOwn) {
  constexpr int kTasks = 4;
  TaskRunner runner;
  // If the runner queued tasks one behind another, the first would wait here for good and the test
  // would hang.
  std::latch all_inside(kTasks);
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread::id> ids;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(runner.spawn([&](std::stop_token) {
      {
        // Held only for the two pushes. Keeping it while waiting on the latch would shut out the
        // other tasks, and the latch would never open.
        std::lock_guard lock(mutex);
        names.push_back(core::current_thread_name());
        ids.push_back(std::this_thread::get_id());
      }
      // Only returns when every task is inside at the same time.
      all_inside.arrive_and_wait();
    }));
  }
  // Joins the tasks, so the vectors can be read below without the mutex.
  runner.shutdown();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kTasks));
  for (const std::string& name : names) EXPECT_EQ(name, "orvek-task");
  // std::unique only finds neighbouring duplicates, hence the sort.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each task has its own thread";
  EXPECT_EQ(std::find(ids.begin(), ids.end(), std::this_thread::get_id()), ids.end()) << "not on the caller's thread";
}

TEST(TaskRunnerTest, ShutdownStopsAWaitingTaskAndJoinsIt) {
  TaskRunner runner;
  std::latch inside(1);
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(runner.spawn([&](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    inside.count_down();
    // The predicate is false every time, so only the stop request can end this wait.
    never.wait(lock, stop, [] { return false; });
    saw_stop = stop.stop_requested();
    ended = true;
  }));
  // Makes sure the task is running before it is counted and told to stop.
  inside.wait();
  EXPECT_EQ(runner.unfinished(), 1u);
  runner.shutdown();
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(ended) << "shutdown returned before the task ended";
  EXPECT_EQ(runner.unfinished(), 0u);
}

TEST(TaskRunnerTest, ShutdownWaitsForATaskThatIgnoresTheStopRequest) {
  auto runner = std::make_unique<TaskRunner>();
  std::latch inside(1);
  std::latch release(1);
  std::atomic<bool> ended{false};
  ASSERT_TRUE(runner->spawn([&](std::stop_token) {
    inside.count_down();
    release.wait();
    ended = true;
  }));
  inside.wait();
  // Set up before the closer thread starts, so the waiting message can't be missed.
  log::LogCapture capture;
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ended_when_destroyed{false};
  std::thread closer([&] {
    runner.reset();  // the destructor shuts down
    // Read straight after the destructor returns: true only if the destructor waited for the task.
    ended_when_destroyed = ended.load();
    destroyed = true;
  });
  // Release the task only once the shutdown is waiting for it.
  while (!capture.contains("[TASK] waiting for 1 running task(s) to end")) std::this_thread::yield();
  EXPECT_FALSE(destroyed);
  release.count_down();
  closer.join();
  EXPECT_TRUE(ended_when_destroyed);
}

TEST(TaskRunnerTest, AfterShutdownNothingMoreStarts) {
  TaskRunner runner;
  runner.shutdown();
  bool ran = false;
  const Status started = runner.spawn([&](std::stop_token) { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "runner_stopped");
  runner.shutdown();  // a second time is harmless
  EXPECT_FALSE(ran);
}

TEST(TaskRunnerTest, AThrowingTaskEndsLikeAnyOtherAndTheRunnerGoesOn) {
  // The panic count lives outside the runner, so earlier tests could have raised it.
  core::reset_thread_panics_for_test();
  TaskRunner runner;
  std::latch thrown(1);
  ASSERT_TRUE(runner.spawn([&](std::stop_token) {
    thrown.count_down();
    throw std::runtime_error("bad task");
  }));
  // The latch opens just before the throw, so the second task may start while the first is still
  // unwinding. The panic count is therefore read only after shutdown has joined both.
  thrown.wait();
  std::latch second_ran(1);
  ASSERT_TRUE(runner.spawn([&](std::stop_token) { second_ran.count_down(); }));
  second_ran.wait();
  runner.shutdown();
  EXPECT_EQ(core::thread_panic_count(), 1u);
  EXPECT_EQ(runner.unfinished(), 0u);
}

}  // namespace
}  // namespace orvek::app
