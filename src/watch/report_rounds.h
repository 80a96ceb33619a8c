#pragma once
// The rows of the end-of-match report: the process-wide list of round rows
// (the AI answers delivered for the match's rounds and the rows recorded for
// rounds without one), the row builder, the score-text parsers every report
// step reads a row's score with, the repair of the newest row's score and the
// end screen's override of a row's result.
//
// Only the list is shared; it is locked for one append or one copy and never
// held while another lock is taken. A damaged list reads as empty.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coach/answer_formats.h"
#include "core/guarded.h"

namespace orvek::watch {

using coach::RoundFeedback;

class ReportRoundList {
 public:
  [[nodiscard]] static ReportRoundList& instance();

  /// Appends `row` stamped with the current match generation. A row tagged
  /// with an epoch (`report_epoch` not 0) other than the list's is refused:
  /// it belongs to a match the between-match reset already dropped.
  /// False when refused.
  bool push_round_record(RoundFeedback row);
  /// The list's epoch: it moves on at each `drop_all`, never 0.
  [[nodiscard]] std::uint32_t epoch() const { return epoch_.load(); }
  /// Empties the list and moves the epoch on, under one hold of the lock;
  /// the rows dropped. Nothing while damaged: the list is left as it is.
  std::optional<std::size_t> drop_all();
  /// A deep copy of the rows, oldest first; empty while damaged.
  [[nodiscard]] std::vector<RoundFeedback> copy() const { return rows_.read(); }
  /// 0 while damaged.
  [[nodiscard]] std::size_t size() const;
  /// Runs `fn(std::vector<RoundFeedback>&)` under the lock.
  template <typename Fn>
  decltype(auto) edit(Fn&& fn) {
    // Moved on once the edit is done, so a reader that sees the new revision copies the edited rows.
    struct Bump {
      std::atomic<std::uint64_t>& revision;
      ~Bump() { revision.fetch_add(1); }
    } bump{revision_};
    return rows_.write(std::forward<Fn>(fn));
  }
  void clear() {
    rows_.assign({});
    revision_.fetch_add(1);
  }
  /// Moves on with every append, edit and drop, so a reader can tell that
  /// the rows may have changed since it last looked.
  [[nodiscard]] std::uint64_t revision() const { return revision_.load(); }
  [[nodiscard]] bool is_damaged() const { return rows_.is_damaged(); }

  void reset_for_test() { rows_.reset_for_test(); }
  void poison_for_test() { rows_.poison_for_test(); }

 private:
  ReportRoundList() = default;
  core::Guarded<std::vector<RoundFeedback>> rows_;
  std::atomic<std::uint32_t> epoch_{1};  // written only under the rows' lock
  std::atomic<std::uint64_t> revision_{0};
};

[[nodiscard]] inline ReportRoundList& report_round_list() { return ReportRoundList::instance(); }

/// A row without an answer: `result` "loss" (0), "win" (1) or "unknown" (2
/// and anything else), every other field empty and generation 0.
[[nodiscard]] RoundFeedback new_report_round(std::uint32_t round, std::string score, std::uint8_t result_kind);

/// "A-B" with exactly one "-", each side a decimal u32 after trimming, one
/// leading "+" allowed: A + B. Anything else: nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_score_dash_pair(std::string_view text);
/// The same parse, both numbers.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_score_pair(std::string_view text);
/// Every maximal run of ASCII digits, in order; runs past 32 bits left out.
[[nodiscard]] std::vector<std::uint32_t> parse_number_runs(std::string_view text);
[[nodiscard]] std::string format_u32(std::uint32_t value);

struct FinalScoreRepair {
  std::optional<std::string> new_score;
  /// The repair used an anchor recorded before the last full match reset.
  bool stale_anchor = false;
  friend bool operator==(const FinalScoreRepair&, const FinalScoreRepair&) = default;
};

/// Repairs the newest row's score: a readable `candidate` with a larger total
/// wins (unless `desync`), else an unreadable newest score takes the newest
/// readable one before it.
FinalScoreRepair fill_final_round_score(std::vector<RoundFeedback>& rows, const std::optional<std::string>& candidate,
                                        bool desync);

struct VictoryOverride {
  std::string result;  // "won" or "lost"
  std::optional<std::string> score;
  friend bool operator==(const VictoryOverride&, const VictoryOverride&) = default;
};

/// The result and score a row takes from the end screen; nothing with `desync`.
/// A count already at `threshold` (overtime) is not raised.
[[nodiscard]] std::optional<VictoryOverride> victory_screen_override(bool is_win, std::string_view row_score,
                                                                     std::string_view committed_score,
                                                                     std::uint32_t threshold, bool desync);

}  // namespace orvek::watch
