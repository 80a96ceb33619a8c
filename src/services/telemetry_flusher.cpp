/*
 * Decides when queued telemetry is uploaded and on which thread: a long-lived thread that ticks,
 * short threads at match end, and one joined thread before an update. Each flush is preceded by
 * setting the telemetry user from the same token. The ticking thread keeps its progress in a local
 * state that needs no lock, while the list of short threads is shared and guarded by a mutex.
 */
#include "services/telemetry_flusher.h"

#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/thread.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"

namespace orvek::services {

TelemetryFlusher::TelemetryFlusher(TelemetryUploader& uploader, PendingEventsFile& file, TokenSource token,
                                   PlainLineWriter write_line)
    : uploader_(uploader), file_(file), token_(std::move(token)), write_line_(std::move(write_line)) {}

// Takes the list out under the lock and joins without it. Unlike wait_for_match_end_flushes, this
// asks running flushes to stop. The threads use `this`, so they must end before the members go.
TelemetryFlusher::~TelemetryFlusher() {
  std::vector<ShortThread> threads;
  {
    std::lock_guard lock(short_threads_mutex_);
    threads = std::move(short_threads_);
  }
  threads.clear();  // each jthread requests stop and joins
}

void TelemetryFlusher::spawn_telemetry_flusher() {
  // exchange returns the old value, so of several simultaneous callers just one starts the thread.
  if (spawned_.exchange(true)) return;
  flusher_ = core::start_thread("orvek-telemetry", [this](std::stop_token stop) { run(stop); });
}

void TelemetryFlusher::run(std::stop_token stop) {
  if (!core::sleep_for(kFlusherFirstWait, stop)) return;
  FlusherState state;
  state.last_flush_ms = core::monotonic_ms();
  do {
    tick(state, stop);
  } while (core::sleep_for(kFlusherTick, stop));
}

void TelemetryFlusher::tick(FlusherState& state, std::stop_token stop) {
  const std::string token = token_();
  // Returns with the state untouched, so the pending file is still loaded once a token appears.
  if (token.empty()) return;
  set_telemetry_user(token);

  if (!state.pending_loaded) {
    const std::size_t loaded = file_.load_at_start(user_hash_from_token(token));
    if (loaded > 0) write_line_(fmt::format("[TELEMETRY] önceki oturumdan {} bekleyen olay yüklendi", loaded));
    // Set even when nothing was loaded: the file gets one try per flusher thread.
    state.pending_loaded = true;
  }

  // Until a first delivery succeeds, this interval does not hold back a tick; afterwards it spaces
  // the flushes.
  if (state.delivered_once && core::monotonic_ms() - state.last_flush_ms < kFlushIntervalAfterDeliveryMs) return;

  // An expired token delays the flush but does not block it for good. If the limit were 3, three
  // ticks would be skipped, the fourth would flush anyway, and the count would restart at 0.
  if (token_expired(token, core::wall_clock_ms()) && state.postponed < kMaxExpiredPostponements) {
    if (state.postponed == 0) {
      write_line_(fmt::format("[TELEMETRY] token dolmuş — flush ertelendi (en fazla {} tik, sonra yine denenir)",
                              kMaxExpiredPostponements));
    }
    ++state.postponed;
    return;
  }

  const std::uint64_t delivered = uploader_.flush_telemetry(token, stop);
  state.last_flush_ms = core::monotonic_ms();
  if (delivered > 0) state.delivered_once = true;
  state.postponed = 0;
}

void TelemetryFlusher::reap_finished_short_threads() {
  std::vector<ShortThread> finished;
  {
    std::lock_guard lock(short_threads_mutex_);
    std::vector<ShortThread> running;
    for (ShortThread& entry : short_threads_) (entry.done->load() ? finished : running).push_back(std::move(entry));
    short_threads_ = std::move(running);
  }
  // Joined outside the lock; they have finished, so this does not wait.
}

void TelemetryFlusher::start_match_end_flush(std::string token) {
  reap_finished_short_threads();
  // Shared by the thread and its list entry, because the flush may finish before the entry is
  // stored.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread = core::start_thread(
      "orvek-telemetry-match-end", [this, token = std::move(token), done](std::stop_token stop) {
        // The destructor raises the flag on leaving the lambda, after the flush, so reaping does
        // not pick a thread that is still uploading.
        struct MarkDone {
          std::atomic<bool>& flag;
          ~MarkDone() { flag.store(true); }
        } mark{*done};
        flush_telemetry_at_match_end(token, stop);
      });
  std::lock_guard lock(short_threads_mutex_);
  short_threads_.push_back(ShortThread{std::move(done), std::move(thread)});
}

void TelemetryFlusher::wait_for_match_end_flushes() {
  std::vector<ShortThread> threads;
  {
    std::lock_guard lock(short_threads_mutex_);
    threads = std::move(short_threads_);
    // Move assignment leaves the source vector valid but with unspecified contents; clear makes it
    // surely empty.
    short_threads_.clear();
  }
  for (ShortThread& entry : threads) entry.thread.join();  // join, not stop: let each finish its flush
}

std::uint64_t TelemetryFlusher::flush_telemetry_at_match_end(std::string_view token, std::stop_token stop) {
  set_telemetry_user(token);
  const std::uint64_t sent = uploader_.flush_telemetry(token, stop);
  if (sent > 0) log::info("watch", "maç-sonu telemetri flush: {} event", sent);
  return sent;
}

// Order matters: the error code is queued first so the flush can carry it, and the save then
// stores what is still queued, even without a token. Capturing locals by reference works because
// the thread is joined before they go out of scope.
UpdateFlushResult TelemetryFlusher::run_update_flush(std::string token, bool first_update) {
  UpdateFlushResult result;
  std::jthread thread = core::start_thread("orvek-telemetry-update", [&](std::stop_token stop) {
    if (first_update) record_error_code("update_started");
    if (!token.empty()) {
      set_telemetry_user(token);
      result.sent = uploader_.flush_telemetry(token, stop);
    }
    result.saved = file_.save_pending_events();
  });
  thread.join();
  return result;
}

}  // namespace orvek::services
