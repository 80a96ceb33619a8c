#pragma once
// The watch threads of this process. A session's thread outlives its
// session by up to a few seconds (it finishes the stage it is in and may
// hold the final card), so a new start never waits for the old thread: the
// threads are kept here, the finished ones are joined at each new start,
// and the program's exit asks the rest to stop and joins them. The match
// report threads, the match-end telemetry flushes and the warm-up requests
// are kept the same way in lists of their own.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/result.h"

namespace orvek::watch {

class WatchThreads {
 public:
  [[nodiscard]] static WatchThreads& instance();
  /// The match report threads ("orvek-report").
  [[nodiscard]] static WatchThreads& reports();
  /// The match-end telemetry flushes ("orvek-flush").
  [[nodiscard]] static WatchThreads& flushes();
  /// The warm-up requests ("orvek-warmup"); a stop abandons the request.
  [[nodiscard]] static WatchThreads& warm_ups();

  /// Starts a thread of this list's name running `body`; an error
  /// ("thread_spawn_failed") when the system refused to create it.
  [[nodiscard]] Status start(std::function<void(std::stop_token)> body);
  /// Joins the threads whose body has returned.
  void join_finished();
  /// Asks every thread to stop and joins them all.
  void stop_and_join_all();
  /// Joins every thread once its body has returned by itself; no stop is asked.
  void join_all();
  [[nodiscard]] std::size_t live_count() const;

  void reset_for_test() {
    stop_and_join_all();
    refuse_starts_for_test_.store(false);
  }
  /// Every later start fails as a refused thread creation would.
  void refuse_starts_for_test() { refuse_starts_for_test_.store(true); }

 private:
  explicit WatchThreads(const char* name) : name_(name) {}
  const char* name_;
  std::atomic<bool> refuse_starts_for_test_{false};
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  mutable std::mutex mutex_;  // the list only; never held while joining
  std::vector<Entry> threads_;
};

}  // namespace orvek::watch
