#pragma once
// The watch session's process-wide state: whether a watch runs (WATCHING),
// which watch is the newest (WATCH_GEN) and which one was last stopped
// (STOP_GEN), when it started, the lock that orders start, stop, end-match
// and the capture teardown, the record of the last stop, and the two
// markers of the current match's report.
//
// Every stop path clears `watching` with one atomic exchange and only the
// path that saw it set records the stop, so a watch is reported stopped once
// however many stops race. `session_lock` orders whole operations; the
// last-stop slot has its own lock, held for one copy or swap.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "core/guarded.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

using app::StopReason;

/// The match as it stood when a watch was stopped.
struct LastStop {
  std::uint32_t round_count = 0;
  std::string score;  // "A - B" or "?-?"
  friend bool operator==(const LastStop&, const LastStop&) = default;
};

/// Where the current match's report stands, as end_match_now reports it.
enum class ReportPhase : std::uint8_t { none = 0, pending = 1, sent = 2, failed = 3, skipped = 4 };

class WatchSessionState {
 public:
  [[nodiscard]] static WatchSessionState& instance();

  std::atomic<bool> watching{false};               // WATCHING
  std::atomic<std::uint64_t> watch_gen{0};         // WATCH_GEN; 0 never names a watch
  std::atomic<std::uint64_t> stop_gen{0};          // STOP_GEN
  std::atomic<std::int64_t> watch_started_at{0};   // program clock ms, at least 1; 0 never started
  std::atomic<bool> report_latch{false};           // REPORT_LATCH
  std::atomic<std::uint8_t> report_phase{0};       // REPORT_PHASE (ReportPhase)
  /// The forced-end marker end_match_now leaves for the watch loop.
  std::atomic<bool> forced_end_marker{false};
  /// BLACK_FRAME_RUN: black frames in a row.
  std::atomic<std::uint32_t> black_frame_run{0};

  /// WATCH_SESSION_LOCK. Holders never take it twice; it is released during
  /// the waits the stop and restart paths make.
  std::mutex session_lock;

  /// Replaces the last-stop record; a damaged slot keeps what it had.
  void record_last_stop(std::uint32_t round_count, std::string score);
  /// Moves the record out; a damaged slot reads as empty and stays as it is.
  [[nodiscard]] std::optional<LastStop> take_last_stop();

  /// The current watch is over (STOP_GEN = WATCH_GEN).
  [[nodiscard]] bool current_generation_stopped() const { return stop_gen.load() == watch_gen.load(); }

  void reset_for_test();
  void poison_last_stop_for_test() { last_stop_.poison_for_test(); }

 private:
  WatchSessionState() = default;
  core::Guarded<std::optional<LastStop>> last_stop_;
};

[[nodiscard]] inline WatchSessionState& session_state() { return WatchSessionState::instance(); }

/// The stop record that follows a successful exchange of `watching`: the
/// last-stop record (round count, committed score) and one "watch_stopped"
/// event with the reason's code.
void record_stop(StopReason reason, std::uint32_t round_count);

/// A forced end that the detection step never consumed (its request was
/// dropped by a detection reset) must not label the next match's end as
/// forced: MATCH_END_FORCED follows FORCE_MATCH_END down.
void drop_forced_match_end();

/// Clears `watching`; when it was set, records the stop with ROUND_COUNT and
/// answers true. Touches neither STOP_GEN, the capture nor the report.
bool stop_watch_with_reason(StopReason reason);

/// The guard of a watch thread whose loop threw: stops the watch of
/// `generation` when it is still the current, running one (stop record
/// "watch_panic", STOP_GEN, the "watch_panic" warning); otherwise only logs.
void on_watch_thread_panic(app::AppHandle& app, app::DisplayControl& display, std::uint64_t generation);

/// The current match's id as the report knows it (MatchReportState's id).
class MatchReportState {
 public:
  [[nodiscard]] static MatchReportState& instance();
  [[nodiscard]] std::string match_id() const { return match_id_.read(); }
  void set_match_id(std::string id) { match_id_.assign(std::move(id)); }
  /// Empties the id, also when the slot is damaged.
  void clear_match_id() { match_id_.assign({}); }
  [[nodiscard]] bool is_damaged() const { return match_id_.is_damaged(); }
  void reset_for_test() { match_id_.reset_for_test(); }
  void poison_for_test() { match_id_.poison_for_test(); }

 private:
  MatchReportState() = default;
  core::Guarded<std::string> match_id_;
};

/// The report thread's way to publish its outcome: stored unless the current
/// match id is set and differs from `match_id` (a newer match is running).
void set_report_phase_if_current(std::string_view match_id, ReportPhase phase);

}  // namespace orvek::watch
