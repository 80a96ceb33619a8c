#pragma once
// The suspended match: when the game closes mid-match and nothing proves the
// match had ended, the player may be reconnecting. The match's summary is
// frozen in one process-wide slot while its report rows and its match id
// stay where they are; the match is later resumed (the slot is discarded),
// reported as unfinished, or queued at a restart or at exit.
//
// The slot's lock is held for one read, store or take and never while
// finalisation runs, so two paths racing for the same match find it once:
// the first takes and reports it, the second finds the slot empty.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/guarded.h"
#include "watch/finalize_request.h"
#include "watch/match_summary.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

class WatchPorts;

/// A suspended match whose game has not come back for this long is reported.
inline constexpr std::uint64_t kReturnTimeoutMs = 720'000;
/// The same limit as the logs print it.
inline constexpr std::uint32_t kReturnTimeoutMinutes = 12;

struct PendingMatch {
  /// Taken when the game closed, stored with from_live_state false.
  MatchSummary summary;
  /// Program-clock ms of the last change (at least 1; 0 means unset).
  std::uint64_t activity_ms = 0;
  /// The score total when the game closed: tells the same match from a new one on the return.
  std::uint32_t score_total_at_exit = 0;
  /// The return time-out runs (the game is closed).
  bool timer_armed = false;
  /// The match generation the match's report rows carry: rows stamped later
  /// belong to whatever the player did after the return.
  std::uint32_t rows_generation = 0;
  friend bool operator==(const PendingMatch&, const PendingMatch&) = default;
};

/// Program-clock ms as the slot stores them: values below 2 as 1.
[[nodiscard]] std::uint64_t activity_stamp(std::int64_t monotonic_ms) noexcept;

class SuspendedMatch {
 public:
  [[nodiscard]] static SuspendedMatch& instance();

  /// A damaged slot answers false.
  [[nodiscard]] bool has_pending_match() const;
  struct Status {
    bool held = false;
    std::uint32_t round_count = 0;
  };
  /// A damaged slot answers not held.
  [[nodiscard]] Status pending_match_status() const;
  /// A copy of the held match; nothing while damaged.
  [[nodiscard]] std::optional<PendingMatch> copy() const;

  /// Drops any match held and stores `match`; a damaged slot stores nothing (false).
  bool suspend(PendingMatch match);
  /// The game closed again while a match is held: timer armed, activity
  /// restamped, the first closing's picture kept. False when nothing is held.
  bool rearm(std::uint64_t now_ms);
  /// The game is back: timer disarmed, activity restamped; the score total
  /// at exit when a match is held.
  std::optional<std::uint32_t> disarm(std::uint64_t now_ms);
  /// Held, armed, and `kReturnTimeoutMs` since its last activity (saturating); a damaged slot never times out.
  [[nodiscard]] bool return_timed_out(std::uint64_t now_ms) const;
  /// Moves the match out, leaving the slot empty; a damaged slot is left as it is.
  [[nodiscard]] std::optional<PendingMatch> take();
  /// Runs `fn(std::optional<PendingMatch>&)` under the lock, for the
  /// return decision's short reads and writes; nothing runs while damaged
  /// (`fallback` is answered).
  template <typename Fn, typename R>
  R edit(Fn&& fn, R fallback) {
    if (slot_.is_damaged()) return fallback;
    return slot_.write(std::forward<Fn>(fn));
  }

  void reset_for_test() { slot_.reset_for_test(); }
  void poison_for_test() { slot_.poison_for_test(); }

 private:
  SuspendedMatch() = default;
  core::Guarded<std::optional<PendingMatch>> slot_;
};

[[nodiscard]] inline SuspendedMatch& suspended_match_slot() { return SuspendedMatch::instance(); }

/// The game is back: a held match stops counting its return time-out and
/// waits for the loop's decision; logged with its score total at exit.
void note_game_reopened();

/// Empties the slot without reporting; logs the reason when a match was held.
void discard_pending_match(std::string_view reason);

/// What reporting the suspended match came to: no outcome when nothing was
/// held; the round count kept in its summary otherwise.
struct PendingReport {
  std::optional<FinalizeOutcome> outcome;
  std::uint32_t round_count = 0;
};

/// Takes the match out and finalises it with end reason "valorant_exit".
PendingReport report_pending_match(WatchPorts& ports, app::AppHandle& app, std::string_view reason, bool detached,
                                   bool no_ui_events);

/// Reports the suspended match as a match of its own while the watch goes on
/// with a new one: its rows leave the shared list with it (the new match's
/// rows stay), then the between-match state and the old report identity are
/// cleared. False when nothing was held. `loop_gen` is the asking loop's
/// generation: a session started while finalisation waited keeps its records.
bool resolve_pending_match(WatchPorts& ports, app::AppHandle& app, std::string_view reason, std::uint64_t loop_gen);

}  // namespace orvek::watch
