#pragma once
// One analysed round's trip to the web service, on a thread of its own so
// the watch loop never waits on the network. The watch loop builds the
// snapshot, takes the AI-call gate for the snapshot's dispatch id and hands
// it over; the thread assembles the round's facts, sends the vision request
// and delivers the answer (a round-end dispatch), parks it (a death-time
// dispatch), or leaves a failed-round marker for the watch loop's
// placeholder card. The thread releases the gate only if it still owns it.

#include <atomic>
#include <functional>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture_frame.h"
#include "coach/ai_error.h"
#include "coach/feedback_delivery.h"
#include "coach/vision_facts.h"
#include "coach/vision_request.h"
#include "core/guarded.h"
#include "detection/match_context.h"

namespace orvek::coach {

struct RoundSnapshot {
  std::optional<capture::CaptureFrame> frame;
  std::string score;
  std::string result;  // "win", "loss" or "unknown"
  std::string death_timing;
  std::string banner_type;  // "pending-death" for a death-time dispatch
  std::optional<std::string> frame_kind;
  std::uint64_t dispatch_id = 0;
  std::uint64_t since_ms = 0;  // Unix ms
  std::uint32_t round = 0;
  std::uint32_t death_seq = 0;
  std::int32_t death_snapshot_gen = 0;
  /// The match report list's epoch when the snapshot was taken; the answer carries it.
  std::uint32_t report_epoch = 0;
  bool won = false;
  bool result_known = false;
  bool died = false;
  bool match_point_round = false;
  bool half_end_round = false;
  bool combat_report_visible = false;
  bool score_changed = false;
};

/// The location ages the watch loop keeps for the round.
struct LocationAges {
  std::optional<std::uint32_t> death_location_age_sec;
  std::optional<std::string> last_seen_location;
  std::uint32_t last_seen_location_age_sec = 0;
};

/// What the dispatch asks of the app core, the watch session and the
/// command surface, besides the delivery surfaces. Shared by every dispatch
/// thread, so each call must be safe from any thread.
class DispatchPorts : public DeliveryPorts {
 public:
  [[nodiscard]] virtual bool watching() = 0;
  /// Copies, each under its own lock; a damaged lock gives an empty copy.
  [[nodiscard]] virtual std::string access_token() = 0;
  [[nodiscard]] virtual std::string pattern_context() = 0;
  [[nodiscard]] virtual UiMatchContext ui_match_context() = 0;
  [[nodiscard]] virtual std::string current_match_id() = 0;
  [[nodiscard]] virtual bool feedback_english() = 0;
  /// Asks the web UI for a fresh token when this one has at most `lead_s` left.
  virtual void request_auth_refresh(std::int64_t lead_s, std::int64_t min_interval_ms, std::string_view reason) = 0;
  /// The token's own expiry claim has passed.
  [[nodiscard]] virtual bool token_expired(std::string_view token) = 0;
  /// The login state holds a positive expiry claim.
  [[nodiscard]] virtual bool login_expiry_known() = 0;
  /// Seconds left on the monotonic arm of the login, when it keeps one.
  [[nodiscard]] virtual std::optional<std::int64_t> token_seconds_left() = 0;
  /// The error notice; an expired login also tears the session down.
  virtual void notify_ai_error(const AiError& error) = 0;
  /// A 401 for a token the program has already replaced.
  [[nodiscard]] virtual bool is_stale_token_401(const AiError& error, std::string_view request_token) = 0;
  virtual void write_debug_log_line(std::string_view line) = 0;
  [[nodiscard]] virtual LocationAges location_ages_for_round(bool died, std::int32_t death_snapshot_gen,
                                                            std::string_view death_location,
                                                            const detection::DeathSnapshot& snapshot) = 0;
  /// The service endpoint and the clock-free parts of the call's environment.
  [[nodiscard]] virtual ServiceEndpoint service_endpoint() = 0;
};

/// A round whose AI call ended without an answer it could show (a failed or
/// refused call, a skipped or canned one, a thread that never ran): the
/// watch loop owes it a placeholder card and its report row.
struct FailedRound {
  std::uint64_t key = 0;  // (death_seq << 32) | round
  std::uint64_t since_ms = 0;
  std::uint64_t dispatch_id = 0;
  /// The report list's epoch of the snapshot; 0: not known.
  std::uint32_t report_epoch = 0;
  /// A round-end dispatch: the round's close has already passed.
  bool round_closed = false;
  /// The player died in the round.
  bool died = true;
  /// What the snapshot and the dispatch knew of the round, for the card.
  std::string score;
  std::string result;
  std::string killer;
  std::string location;

  [[nodiscard]] std::uint32_t round() const { return static_cast<std::uint32_t>(key & 0xFFFFFFFFu); }
  [[nodiscard]] std::uint32_t death_seq() const { return static_cast<std::uint32_t>(key >> 32); }
};

/// What the placeholder card of the snapshot's round needs, for its note.
[[nodiscard]] FailedRound failed_round_of(const RoundSnapshot& snapshot, std::string killer = {},
                                          std::string location = {});

/// Process-wide marks of the dispatch.
class DispatchMarks {
 public:
  /// Notes kept at most; the oldest goes first. One call runs at a time, so
  /// more than a couple only pile up behind a watchdog-freed gate.
  static constexpr std::size_t kMaxFailedRounds = 8;

  [[nodiscard]] static DispatchMarks& instance();

  /// A further unanswered round; an earlier note of the same death and round is replaced.
  void note_failed_round(FailedRound failed);
  /// The shortest note, for tests and the round close: round, death, time stamp.
  void set_failed_round(std::uint32_t round, std::uint32_t death_seq, std::uint64_t since_ms);
  /// The oldest note, left in place.
  [[nodiscard]] std::optional<FailedRound> failed_round() const;
  [[nodiscard]] std::vector<FailedRound> failed_rounds() const;
  /// Takes the oldest note `accept(const FailedRound&)` holds for.
  template <typename Accept>
  [[nodiscard]] std::optional<FailedRound> take_failed_round(Accept&& accept) {
    if (failed_.is_damaged()) return std::nullopt;
    return failed_.write([&](std::vector<FailedRound>& notes) -> std::optional<FailedRound> {
      for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (!accept(static_cast<const FailedRound&>(*it))) continue;
        FailedRound taken = std::move(*it);
        notes.erase(it);
        return taken;
      }
      return std::nullopt;
    });
  }
  /// Drops the notes of `round` (a round the player survived after all).
  void drop_failed_rounds_of(std::uint32_t round);
  void clear_failed_round();

  /// A dispatch about to start: its round is owed an answer from it.
  void note_in_flight(FailedRound started);
  /// The dispatch's end: false once a queue path claimed it, and the
  /// dispatch then gives nothing; true otherwise. Each claim answers once.
  [[nodiscard]] bool end_in_flight(std::uint64_t dispatch_id);
  /// The paths that queue a match without waiting for its calls (a restart,
  /// the exit) claim every dispatch still in flight as unanswered.
  [[nodiscard]] std::vector<FailedRound> claim_in_flight();

  /// RETRO_MARKER: (death_seq << 32) | live round; 0 none. Set by the watch loop.
  std::atomic<std::uint64_t> retro_marker{0};

  void reset_for_test();

 private:
  DispatchMarks() = default;
  core::Guarded<std::vector<FailedRound>> failed_;
  struct InFlight {
    std::vector<FailedRound> calls;
    std::vector<std::uint64_t> claimed;  // dispatch ids whose round a queue path settled
  };
  core::Guarded<InFlight> in_flight_;
};

/// How dispatch threads are started: named "orvek-dispatch" and kept, so
/// the program's end can stop them (their request is abandoned) and join
/// them before the statics they use go. Tests replace it to see a start fail.
class DispatchThreadStarter {
 public:
  using Body = std::function<void(std::stop_token)>;
  using Starter = std::function<bool(Body body)>;
  [[nodiscard]] static DispatchThreadStarter& instance();
  /// False when no thread could be started; the body then never runs.
  bool start(Body body);
  /// Asks every dispatch thread to stop and joins them all.
  void stop_and_join_all();
  [[nodiscard]] std::size_t live_count() const;
  void replace_for_test(Starter starter);
  void reset_for_test();

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  DispatchThreadStarter() = default;
  mutable std::mutex mutex_;  // never held while joining
  Starter replacement_;
  std::vector<Running> running_;
};

/// What one dispatch thread owns.
struct DispatchJob {
  std::shared_ptr<DispatchPorts> ports;
  RoundSnapshot snapshot;
  UiMatchContext context;
  std::string pattern_context;
  std::string token;
  /// The thread's stop: the program's end abandons the request.
  std::stop_token stop;
};

/// Copies what the thread needs and starts it ("orvek-dispatch"). The
/// caller holds the gate for `snapshot.dispatch_id`. A thread that cannot be
/// started releases that gate, leaves the failed-round marker and counts
/// "dispatch_spawn_failed"; false then.
bool spawn_round_dispatch(RoundSnapshot snapshot, std::shared_ptr<DispatchPorts> ports);

/// The thread body: gate generation, the work, a catch-all, the gate release.
void dispatch_thread_main(DispatchJob job) noexcept;

/// The work of one dispatch.
void run_round_dispatch(DispatchJob& job);

/// The service's canned failure wording (full Unicode lower-casing).
[[nodiscard]] bool is_ai_failure_text(std::string_view text);
/// Plain substring test.
[[nodiscard]] bool contains_phrase(std::string_view phrase, std::string_view text) noexcept;

}  // namespace orvek::coach
