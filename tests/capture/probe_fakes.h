/*
 * Lets a test state what the window list, the process list and the command runner answer, and
 * count or read back the calls made. Setters replace the data under the mutex of their fake, and
 * queries return copies made under the same lock, so a caller holds no reference into it. Failure
 * switches and call counters are atomics outside the lock. Calls without a scripted answer report
 * an error, except foreground_window, which answers id 0.
 */
#pragma once
// Scriptable stand-ins for the window system, the process table and the child
// command runner. Thread-safe, so concurrency tests can share them.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/process_probe.h"
#include "platform/window_finder.h"

namespace orvek::test {

class FakeWindows final : public platform::WindowFinder {
 public:
  /// Windows not listed here answer "destroyed".
  void set(std::vector<platform::TopLevelWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  // The change runs while the lock is held, so it must not call back into this object: std::mutex
  // is not recursive. As a plain function pointer it accepts only lambdas without captures. An id
  // that is not listed changes nothing.
  void update(platform::WindowId id, void (*change)(platform::TopLevelWindow&)) {
    std::lock_guard lock(mutex_);
    for (auto& window : windows_) {
      if (window.id == id) change(window);
    }
  }
  void remove(platform::WindowId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [id](const auto& window) { return window.id == id; });
  }
  void set_failing(bool failing) { failing_ = failing; }
  [[nodiscard]] int list_calls() const { return list_calls_; }

  Result<std::vector<platform::TopLevelWindow>> list_windows() override {
    // Counted before the failure check, so failed calls are included in list_calls.
    ++list_calls_;
    if (failing_) return fail("window_list_failed", "scripted");
    std::lock_guard lock(mutex_);
    return windows_;
  }
  Result<platform::WindowStatus> window_status(platform::WindowId id) override {
    if (failing_) return fail("window_query_failed", "scripted");
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_) {
      if (window.id == id) return platform::WindowStatus{true, window.is_visible, window.is_minimised, window.pid};
    }
    // An unknown id is a successful answer with a default status. Only set_failing turns the query
    // into an error.
    return platform::WindowStatus{};
  }
  Result<platform::WindowId> foreground_window() override { return platform::WindowId{0}; }
  Result<platform::Rect> client_rect_on_screen(platform::WindowId) override {
    return fail("window_query_failed", "not scripted");
  }

 private:
  std::mutex mutex_;
  std::vector<platform::TopLevelWindow> windows_;
  std::atomic<bool> failing_{false};
  std::atomic<int> list_calls_{0};
};

class FakeProcesses final : public platform::ProcessProbe {
 public:
  void set(std::vector<platform::ProcessRecord> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
  }
  /// The next `count` list calls fail (-1: all of them until reset with 0).
  void fail_lists(int count) { failures_left_ = count; }
  // Without a value, own_cpu_time reports an error; this is also the initial state.
  void set_own_cpu(std::optional<std::int64_t> value) {
    std::lock_guard lock(mutex_);
    own_cpu_ = value;
  }
  [[nodiscard]] int list_calls() const { return list_calls_; }

  Result<std::vector<platform::ProcessRecord>> list_processes() override {
    ++list_calls_;
    if (failures_left_ != 0) {
      // Only a positive count is used up. A negative one stays as it is and keeps the calls
      // failing.
      if (failures_left_ > 0) --failures_left_;
      return fail("process_list_failed", "scripted");
    }
    std::lock_guard lock(mutex_);
    return processes_;
  }
  // Not affected by fail_lists: a name can still be looked up while listing fails.
  Result<std::string> image_name(std::uint64_t pid) override {
    std::lock_guard lock(mutex_);
    for (const auto& process : processes_) {
      if (process.pid == pid) return process.image_name;
    }
    return fail("process_not_found", "scripted");
  }
  Result<std::int64_t> own_cpu_time() override {
    std::lock_guard lock(mutex_);
    if (!own_cpu_) return fail("process_query_failed", "scripted");
    return *own_cpu_;
  }
  Result<std::uint32_t> kill_processes_named(std::string_view) override {
    return fail("process_list_failed", "not scripted");
  }

 private:
  std::mutex mutex_;
  std::vector<platform::ProcessRecord> processes_;
  std::optional<std::int64_t> own_cpu_;
  std::atomic<int> failures_left_{0};
  std::atomic<int> list_calls_{0};
};

class FakeRunner final : public platform::CommandRunner {
 public:
  /// Every run answers this (a copy); with measure_cpu the cpu figures are
  /// filled from `cpu_for_next` and the pid counts up.
  void answer(Result<platform::CommandOutput> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  [[nodiscard]] std::vector<platform::Command> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  Result<platform::CommandOutput> run(const platform::Command& command) override {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is looked at, so commands whose scripted result is an error show
    // up as well.
    commands_.push_back(command);
    // The figures below go into this copy, so the scripted answer stays unchanged for the next
    // run.
    auto result = result_;
    if (result && command.measure_cpu) {
      ++next_pid_;
      // The first measured run gets pid 1 with 1'001 and 10, the second pid 2 with 1'002 and 20.
      // Runs without measure_cpu do not advance the pid, and neither do runs answered with an
      // error.
      result->cpu = platform::ChildCpu{next_pid_, 1'000 + next_pid_, 10 * next_pid_};
    }
    return result;
  }

 private:
  // Mutable because the const method commands() has to lock it too.
  mutable std::mutex mutex_;
  Result<platform::CommandOutput> result_ = platform::CommandOutput{};
  std::vector<platform::Command> commands_;
  std::uint64_t next_pid_ = 0;
};

}  // namespace orvek::test
