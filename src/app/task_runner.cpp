/*
 * Runs each task on its own thread and tracks it by a shared finished flag. The thread sets the
 * flag as the task body ends; spawn uses it to collect ended threads, and shutdown to log how many
 * it must wait for. The mutex guards the list and stopped_, while these joins happen after it is
 * released, so a slow one does not hold up other callers.
 */
#include "app/task_runner.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "core/log.h"
#include "core/thread.h"

namespace orvek::app {

namespace {

constexpr const char* kTaskThreadName = "orvek-task";

/// Marks the task as ended however its body leaves (also by an exception,
/// which the thread's own catch-all then reports).
class FinishedMark {
 public:
  explicit FinishedMark(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  // The flag tells that the body has left, not that the thread has ended; the join settles that.
  ~FinishedMark() { flag_->store(true); }
  FinishedMark(const FinishedMark&) = delete;
  FinishedMark& operator=(const FinishedMark&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace

TaskRunner::~TaskRunner() { shutdown(); }

std::vector<TaskRunner::Running> TaskRunner::take_finished_locked() {
  // Unfinished entries stay in front in their start order; a task that ends just after its check
  // is left for a later pass.
  const auto split =
      std::stable_partition(running_.begin(), running_.end(), [](const Running& r) { return !r.finished->load(); });
  std::vector<Running> done(std::make_move_iterator(split), std::make_move_iterator(running_.end()));
  running_.erase(split, running_.end());
  return done;
}

Status TaskRunner::spawn(Task task) {
  std::vector<Running> done;
  Status started;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return fail("runner_stopped", "the task runner has shut down");
    done = take_finished_locked();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      // Registered under the same lock that shutdown() takes, so a task is
      // either refused or certain to be joined.
      std::jthread thread = core::start_thread(kTaskThreadName, [task = std::move(task), finished](std::stop_token stop) {
        const FinishedMark mark(finished);
        task(stop);
      });
      running_.push_back(Running{std::move(finished), std::move(thread)});
    } catch (const std::system_error& e) {
      log::error("task", "could not start a task thread: {}", e.what());
      started = fail("thread_start_failed", e.what());
    }
  }
  done.clear();  // joins the ended threads, outside the lock
  return started;
}

void TaskRunner::shutdown() {
  std::vector<Running> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    all.swap(running_);
  }
  // All stops are requested before the first join, so tasks wind down side by side: three that
  // need 2 s each take about 2 s, not 6.
  for (Running& r : all) r.thread.request_stop();
  const auto unfinished = std::count_if(all.begin(), all.end(), [](const Running& r) { return !r.finished->load(); });
  if (unfinished > 0) log::info("task", "waiting for {} running task(s) to end", unfinished);
  for (Running& r : all) r.thread.join();
}

std::size_t TaskRunner::unfinished() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(running_.begin(), running_.end(), [](const Running& r) { return !r.finished->load(); }));
}

}  // namespace orvek::app
