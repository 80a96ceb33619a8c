/*
 * Keeps each started thread in a locked list next to a shared flag that its body sets on the way
 * out, so finished threads can be joined without waiting for running ones. The joining calls move
 * entries out under the lock and join after releasing it, so a slow body does not block start or
 * live_count.
 */
#include "watch/watch_threads.h"

#include <system_error>

#include "core/thread.h"

namespace orvek::watch {

WatchThreads& WatchThreads::instance() {
  static WatchThreads threads("orvek-watch");
  return threads;
}

WatchThreads& WatchThreads::reports() {
  static WatchThreads threads("orvek-report");
  return threads;
}

WatchThreads& WatchThreads::flushes() {
  static WatchThreads threads("orvek-flush");
  return threads;
}

WatchThreads& WatchThreads::warm_ups() {
  static WatchThreads threads("orvek-warmup");
  return threads;
}

Status WatchThreads::start(std::function<void(std::stop_token)> body) {
  if (refuse_starts_for_test_.load()) return fail("thread_spawn_failed", "Resource temporarily unavailable");
  // Shared by the list entry and the body, so it stays valid whichever of them goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    thread = core::start_thread(name_, [body = std::move(body), done](std::stop_token stop) {
      // Marked done however the body ends, so the next start can join it.
      struct DoneMark {
        std::atomic<bool>& done;
        ~DoneMark() { done.store(true); }
      } mark{*done};
      body(stop);
    });
  } catch (const std::system_error& error) {
    return fail("thread_spawn_failed", error.what());
  }
  std::lock_guard lock(mutex_);
  threads_.push_back({std::move(done), std::move(thread)});
  return {};
}

void WatchThreads::join_finished() {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The jthreads join as `finished` goes out of scope, outside the lock.
}

void WatchThreads::stop_and_join_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  // All are asked before the first is joined, so they wind down side by side; the jthread
  // destructors join as `all` goes.
  for (auto& entry : all) entry.thread.request_stop();
}

void WatchThreads::join_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  // Joined by hand because a jthread's destructor would ask for a stop first.
  for (auto& entry : all) entry.thread.join();
}

std::size_t WatchThreads::live_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace orvek::watch
