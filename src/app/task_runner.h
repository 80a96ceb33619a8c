#pragma once
// Where the commands that must not hold the UI thread run: each task on a
// thread of its own ("orvek-task"), so a watch start that takes seconds never
// delays a second command, and several tasks run at once.
//
// The runner keeps every thread it started. Finished threads are joined at
// the next start; shutdown() (and the destructor) asks every unfinished task
// to stop through its stop token and waits for each to end, so nothing a task
// uses may be destroyed before the runner.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/result.h"

namespace orvek::app {

class TaskRunner {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  /// Starts `task` on a new thread and returns at once. Any thread.
  /// Errors: "runner_stopped" after shutdown(); "thread_start_failed" when no
  /// thread could be created. On an error the task has not run.
  [[nodiscard]] Status spawn(Task task);

  /// Refuses later tasks, requests stop of every unfinished one and waits
  /// until each has ended. Idempotent. Never from a task's own thread.
  void shutdown();

  /// Tasks that have started and not yet ended.
  [[nodiscard]] std::size_t unfinished() const;

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };

  /// Moves the threads whose task has ended out of the list (to be joined
  /// by the caller, outside the lock).
  std::vector<Running> take_finished_locked();

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Running> running_;
};

}  // namespace orvek::app
