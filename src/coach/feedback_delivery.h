#pragma once
// How a round's advice reaches the player. One delivery step feeds every
// surface: the match's round list, the main window, the overlay window and
// the local bridge (which the native overlay host and the widget poll).
//
// A death-time answer arrives while its round is still being played, and
// showing it then would coach the player on a round whose result is not
// known. It is parked instead, and released when the round closes, when a
// newer answer displaces it, when it has waited too long while the game
// moved on, or at the end of the match.
//
// The parked answer and the held round close live in one record under one
// lock, and each side decides in one hold of it: the dispatch between
// "deliver now" and "park", the watch loop's round close between "take the
// parked answer" and "hold the close". So an answer can never sit parked
// beside a held close of its own round, whichever side comes first.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "coach/answer_formats.h"
#include "core/guarded.h"
#include "core/json.h"

namespace orvek::coach {

inline constexpr std::int64_t kParkedAnswerTtlMs = 90'001;
inline constexpr std::uint64_t kMaxLatencySentMs = 600'000;

/// What one delivery asks of the surfaces outside this subsystem. Every call
/// may fail on its own; a failure never stops the other surfaces.
class DeliveryPorts {
 public:
  virtual ~DeliveryPorts() = default;
  /// Emits to a window; a missing window or a refused event is ignored.
  virtual void emit_to(std::string_view window, std::string_view event, const core::Json& payload) = 0;
  /// The epoch of the match's round list now; an answer taken in another
  /// epoch belongs to a match the between-match reset already dropped. 0:
  /// not known, every answer counts as current.
  [[nodiscard]] virtual std::uint32_t current_report_epoch() { return 0; }
  /// Asks the web-view overlay window to show itself once painted.
  virtual void show_overlay_when_painted() = 0;
  /// Appends a copy to the match's round list (the match report is built from it).
  virtual void push_round_record(RoundFeedback feedback) = 0;
  /// Counts one more card in the watch health record.
  virtual void count_card_in_watch_health() = 0;
  /// The windows' state for the log, when there is something to say.
  [[nodiscard]] virtual std::optional<std::string> describe_card_window_state() = 0;
};

struct ParkedAnswer {
  RoundFeedback feedback;
  std::uint64_t dispatch_id = 0;
  std::uint64_t since_ms = 0;  // the snapshot's time stamp, Unix ms
  std::uint32_t round = 0;
  std::uint32_t death_seq = 0;
  std::int32_t death_snapshot_gen = 0;
  bool won = false;
  bool result_known = false;
  bool died = false;
};

/// A round close that came while that round's death-time call was in flight.
struct HeldRoundClose {
  std::string result;
  std::int32_t round = 0;
  std::uint8_t flags = 0;
  std::string score;
  bool by_banner = false;  // closed by its banner, not without one
};

/// Whom a held close waits for: the death-time dispatch, the round that
/// closed (the close's `round` may be an earlier label) and its death. If
/// that dispatch ends without an answer, it gives the close up and the round
/// still gets its placeholder card. A close held without it (0) is never
/// given up.
struct HeldCloseWait {
  std::uint64_t awaited_dispatch = 0;
  std::uint32_t closed_round = 0;
  std::uint32_t death_seq = 0;
  bool given_up = false;
};

struct OrphanedClose {
  HeldRoundClose close;
  HeldCloseWait wait;
};

/// Whether an answer taken in `answer_epoch` still belongs to the match of
/// `current_epoch` (either 0: not known, it does).
[[nodiscard]] constexpr bool is_current_epoch(std::uint32_t answer_epoch, std::uint32_t current_epoch) noexcept {
  return answer_epoch == 0 || current_epoch == 0 || answer_epoch == current_epoch;
}

/// The parking slot and the held close, behind one lock.
class FeedbackSlots {
 public:
  [[nodiscard]] static FeedbackSlots& instance();

  /// The watch loop: a close while the death-time call is still in flight.
  void hold_round_close(HeldRoundClose close);
  /// The watch loop at a round close, match end and finalisation: the parked answer, taken out.
  [[nodiscard]] std::optional<ParkedAnswer> take_parked();
  /// Takes the parked answer out unless it belongs to `dispatch_id`.
  [[nodiscard]] std::optional<ParkedAnswer> take_parked_unless(std::uint64_t dispatch_id);
  /// Takes it out when it is `kParkedAnswerTtlMs` old and the round counter moved past its round.
  [[nodiscard]] std::optional<ParkedAnswer> take_parked_if_expired(std::uint64_t now_ms, std::uint32_t round_count);
  [[nodiscard]] bool has_parked() const;
  /// The death (seq, round) the parked answer belongs to, left in place.
  struct ParkedDeath {
    std::uint32_t death_seq = 0;
    std::uint32_t round = 0;
  };
  [[nodiscard]] std::optional<ParkedDeath> parked_death() const;
  /// The watch loop's death close, in one hold of the lock: the parked
  /// answer when `accept(const ParkedAnswer&)` holds; otherwise, when a
  /// `close` is given (the round's own death-time call is in flight), that
  /// close is held for the answer. While damaged nothing is taken or held.
  struct CloseSettlement {
    std::optional<ParkedAnswer> answer;
    bool held = false;
  };
  template <typename Accept>
  [[nodiscard]] CloseSettlement settle_round_close(Accept&& accept, std::optional<HeldRoundClose> close,
                                                   HeldCloseWait wait) {
    CloseSettlement settled;
    if (record_.is_damaged()) return settled;
    record_.write([&](Record& record) {
      if (record.parked && accept(*record.parked)) {
        settled.answer = std::exchange(record.parked, std::nullopt);
        return;
      }
      if (!close) return;
      record.held = std::move(close);
      record.held_wait = wait;
      // Its dispatch may have ended between the caller's look at the gate and this.
      record.held_wait.given_up = wait.awaited_dispatch != 0 && wait.awaited_dispatch == record.last_ended_dispatch;
      settled.held = true;
    });
    return settled;
  }
  /// The end of dispatch `dispatch_id`: a close still held for it was not
  /// used, as it neither delivered nor parked an answer of its own.
  void give_up_close(std::uint64_t dispatch_id);
  /// The held close, taken out once its dispatch gave it up.
  [[nodiscard]] std::optional<OrphanedClose> take_orphaned_close();
  /// The held close, taken out whether or not its dispatch still runs (the
  /// end of a match, which waits no longer).
  [[nodiscard]] std::optional<OrphanedClose> take_held_close();
  /// Whom the held close waits for; nothing when no close is held.
  [[nodiscard]] std::optional<HeldCloseWait> held_close_wait() const;
  [[nodiscard]] std::optional<HeldRoundClose> held_close() const;
  /// Runs `edit(HeldRoundClose*)` under the lock, with nullptr when no close
  /// is held; false, without running it, while the record is damaged.
  template <typename Edit>
  bool edit_held_close(Edit&& edit) {
    if (record_.is_damaged()) return false;
    record_.write([&](Record& record) { edit(record.held ? &*record.held : nullptr); });
    return true;
  }

  /// The death-time answer's decision. Either the held close is for its
  /// round (used up and returned: deliver now with its labels), or the answer
  /// is parked, a held close of another round stays, and whatever parked
  /// answer of another dispatch was there is returned as displaced.
  /// An answer of another epoch than `current_epoch()` (read under the lock,
  /// so a reset either empties the slot after the parking or is seen by it)
  /// is dropped: `stale` set, nothing parked or used up.
  struct Decision {
    std::optional<HeldRoundClose> close_of_this_round;
    std::optional<HeldRoundClose> mismatched_close;
    std::optional<ParkedAnswer> displaced;
    bool parked = false;
    bool stale = false;
  };
  template <typename CurrentEpoch>
  [[nodiscard]] Decision park_or_release(ParkedAnswer answer, CurrentEpoch&& current_epoch) {
    Decision decision;
    if (record_.is_damaged()) return decision;  // the answer is dropped, as on a damaged slot
    record_.write([&](Record& record) {
      if (!is_current_epoch(answer.feedback.report_epoch, current_epoch())) {
        decision.stale = true;
        return;
      }
      if (record.held && record.held->round == static_cast<std::int32_t>(answer.round)) {
        decision.close_of_this_round = std::exchange(record.held, std::nullopt);
        record.held_wait = {};
        return;
      }
      decision.mismatched_close = record.held;
      if (record.parked && record.parked->dispatch_id != answer.dispatch_id) {
        decision.displaced = std::exchange(record.parked, std::nullopt);
      }
      record.parked = std::move(answer);
      decision.parked = true;
    });
    return decision;
  }
  [[nodiscard]] Decision park_or_release(ParkedAnswer answer) {
    return park_or_release(std::move(answer), [] { return std::uint32_t{0}; });
  }

  /// The between-match reset: both emptied.
  void clear();
  /// The expired-login teardown empties each on its own.
  void clear_parked();
  void clear_held_close();
  void reset_for_test() { record_.reset_for_test(); }
  void poison_for_test() { record_.poison_for_test(); }

 private:
  struct Record {
    std::optional<ParkedAnswer> parked;
    std::optional<HeldRoundClose> held;
    HeldCloseWait held_wait;  // meaningful while `held` is set
    std::uint64_t last_ended_dispatch = 0;
  };
  FeedbackSlots() = default;
  core::Guarded<Record> record_;
};

/// Process-wide values the delivery writes for the watch loop.
class DeliveryMarks {
 public:
  [[nodiscard]] static DeliveryMarks& instance();
  std::atomic<std::int32_t> last_delivered_round{-1};  // LAST_DELIVERED_ROUND
  std::atomic<std::int64_t> card_hide_at_ms{0};        // CARD_HIDE_AT_MS; 0 none
  void reset_for_test();

 private:
  DeliveryMarks() = default;
};

/// The round's real close on a death-time answer: its result and score, died.
void set_feedback_labels(RoundFeedback& feedback, std::string_view result, std::string_view score);

/// Delivers one card to every surface; `since_ms` 0 gives no latency.
void deliver_round_feedback(RoundFeedback feedback, std::uint64_t dispatch_id, DeliveryPorts& ports,
                            std::uint64_t since_ms, std::string_view label);

/// Delivers the parked answer unless it belongs to `dispatch_id` ("displaced").
void deliver_displaced_prefetch(DeliveryPorts& ports, std::uint64_t dispatch_id);

/// Once per watch tick: a parked answer that waited too long while the game
/// moved on is delivered without its banner ("prefetch_ttl").
void deliver_expired_prefetch(DeliveryPorts& ports);

/// An answer of a match the between-match reset dropped is neither shown nor parked.
void note_stale_answer(std::uint64_t dispatch_id, std::uint32_t round, std::uint32_t epoch);

/// The parking decision of an accepted death-time answer.
void park_death_answer(ParkedAnswer answer, DeliveryPorts& ports);

}  // namespace orvek::coach
