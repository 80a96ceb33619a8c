#pragma once
// The threads that send telemetry: the long-running flusher started at
// setup, a short flush thread at each match end, and the update flush that
// the update command waits for. The exit path and the stop of a watch call
// the uploader and the pending file on their own threads.
//
// The flusher waits 15 s, then ticks every 60 s. At its first tick with a
// token it loads what an earlier run saved for that account. It flushes at
// every tick until a flush has delivered something, after that once 1800 s
// have passed since the last flush. While the token has expired it holds a
// flush back for up to five ticks, so the web UI can hand over a fresh one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/telemetry_file.h"
#include "services/telemetry_upload.h"

namespace orvek::services {

/// A copy of the login session's access token; "" when signed out (or its
/// lock is damaged). Called from the telemetry threads.
using TokenSource = std::function<std::string()>;

inline constexpr std::chrono::milliseconds kFlusherFirstWait{15'000};
inline constexpr std::chrono::milliseconds kFlusherTick{60'000};
inline constexpr std::int64_t kFlushIntervalAfterDeliveryMs = 1'800'000;
inline constexpr int kMaxExpiredPostponements = 5;

/// What the flusher carries from one tick to the next.
struct FlusherState {
  std::int64_t last_flush_ms = 0;  // monotonic
  bool delivered_once = false;
  bool pending_loaded = false;
  int postponed = 0;
};

struct UpdateFlushResult {
  std::uint64_t sent = 0;
  std::size_t saved = 0;
};

class TelemetryFlusher {
 public:
  TelemetryFlusher(TelemetryUploader& uploader, PendingEventsFile& file, TokenSource token,
                   PlainLineWriter write_line);
  /// Stops and joins every thread started here; a flush in flight abandons
  /// its request (a batch not yet sent goes back to the queue).
  ~TelemetryFlusher();
  TelemetryFlusher(const TelemetryFlusher&) = delete;
  TelemetryFlusher& operator=(const TelemetryFlusher&) = delete;

  /// Starts the flusher thread on the first call; later calls do nothing.
  void spawn_telemetry_flusher();

  /// One tick of the flusher thread.
  void tick(FlusherState& state, std::stop_token stop = {});

  /// Starts a short thread that flushes with `token` (never empty: the
  /// caller starts it only with a token). The thread is joined here.
  void start_match_end_flush(std::string token);

  /// Waits until the match-end flushes started so far have ended on their own.
  void wait_for_match_end_flushes();

  /// The match-end thread's body: sets the account, flushes, logs the count.
  std::uint64_t flush_telemetry_at_match_end(std::string_view token, std::stop_token stop = {});

  /// Runs the update flush on its own thread and waits for it: counts
  /// "update_started" when `first_update`, flushes when `token` is not
  /// empty, then saves what is left to the pending file.
  UpdateFlushResult run_update_flush(std::string token, bool first_update);

 private:
  void run(std::stop_token stop);
  void reap_finished_short_threads();

  struct ShortThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  TelemetryUploader& uploader_;
  PendingEventsFile& file_;
  TokenSource token_;
  PlainLineWriter write_line_;
  std::atomic<bool> spawned_{false};
  std::mutex short_threads_mutex_;
  std::vector<ShortThread> short_threads_;
  std::jthread flusher_;  // last: stopped and joined before the members it uses go
};

}  // namespace orvek::services
