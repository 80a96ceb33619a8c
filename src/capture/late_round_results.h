#pragma once
// Round results learned late. A later score reading sometimes shows who won a
// round whose card was already drawn with its result unknown; the detection
// rules queue such results. Each watch tick moves them into a list here and
// writes them into the card still waiting for its AI answer and into the
// match's round rows whose result is still open, so the match report gets the
// right result. A result that finds no row within three minutes is dropped.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvek::capture {

/// One entry of the detection rules' queue.
struct PendingRoundResult {
  std::uint32_t round = 0;
  bool won = false;
  std::string score_text;
};

/// The fields of the waiting card that a late result changes, seen under the
/// card slot's lock.
struct WaitingCardView {
  std::uint32_t round = 0;
  std::string& result_text;  // "win", "loss", "unknown" or ""
  bool& won;
  std::string& score_text;
};

/// One round row of the current match, seen under the rows' lock.
struct RoundRowView {
  std::uint32_t round = 0;
  std::string& result_text;
};

/// The records of the detection rules, the watch loop and the watch session
/// that late results reach, each behind its owner's lock.
class LateResultPeers {
 public:
  LateResultPeers() = default;
  virtual ~LateResultPeers() = default;
  LateResultPeers(const LateResultPeers&) = delete;
  LateResultPeers& operator=(const LateResultPeers&) = delete;

  /// Takes the queued late results in queue order (empty when the queue's lock
  /// is damaged).
  [[nodiscard]] virtual std::vector<PendingRoundResult> take_pending_rows() = 0;
  /// Runs `edit` under the waiting-card lock, with nullptr when no card waits.
  /// False, without running it, when that lock is damaged.
  virtual bool edit_held_card(const std::function<void(WaitingCardView*)>& edit) = 0;
  /// Runs `edit` under the round-row lock with the rows in match order.
  /// False, without running it, when that lock is damaged.
  virtual bool edit_round_rows(const std::function<void(std::span<RoundRowView>)>& edit) = 0;
};

struct LateRoundResult {
  std::string score_text;
  std::uint32_t round = 0;
  bool won = false;
  /// monotonic_ms when it entered the list.
  std::uint64_t queued_at_ms = 0;

  friend bool operator==(const LateRoundResult&, const LateRoundResult&) = default;
};

/// Process-wide list of late results; one per program, built by the app.
class LateRoundResults {
 public:
  static constexpr std::uint64_t kMaxAgeMs = 180'000;

  explicit LateRoundResults(LateResultPeers& peers) : peers_(peers) {}

  /// One pass; called by the watch loop on its ticks, on the watch thread.
  /// Lock order: this list, then the rules' queue, the waiting card and the
  /// round rows one after another, each released before the next.
  void apply_score_retro_results(std::uint64_t now_ms);

  /// The between-match reset.
  void clear() { results_.assign({}); }

  [[nodiscard]] std::vector<LateRoundResult> pending() const { return results_.read(); }

  void poison_for_test() { results_.poison_for_test(); }
  void reset_for_test() { results_.reset_for_test(); }

 private:
  LateResultPeers& peers_;
  core::Guarded<std::vector<LateRoundResult>> results_;
};

}  // namespace orvek::capture
