#pragma once
// The round ledger: one RoundRecord per round the system learned something
// about, kept in MatchContext (match_context.h) under its lock. Records are
// kept in insertion order, never sorted; a round number appears at most once
// and every lookup uses the first record with that number. A damaged
// MatchContext lock makes every writer here change nothing and answer "no
// change", and every reader answer its empty value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek::detection {

struct RoundRecord {
  std::string side;             // "attacking" / "defending" as the dispatch saw it; empty: not known
  std::string death_position;   // callout of the death; empty: no death or unknown
  std::string killer;           // "killed by {name}"; empty: unknown
  std::string death_direction;  // "none" or empty: unknown
  std::string economy;          // "unknown" or empty: not known
  std::string death_timing;     // "early", "mid", "late"; empty: unknown
  std::string death_type;       // from the AI answer for this round
  std::string death_source;     // "suspect", "combat-report-retro" or empty
  /// Age of death_position when the round was dispatched; set once.
  std::optional<std::uint32_t> death_position_age_sec;
  std::uint32_t round_index = 0;  // the game's round number, from 1
  bool died = false;
  bool won = false;  // only meaningful with result_known
  bool result_known = false;
  bool ult_ready = false;
  std::uint8_t allies_alive = 0;   // 0: not known
  std::uint8_t enemies_alive = 0;  // 0: not known

  friend bool operator==(const RoundRecord&, const RoundRecord&) = default;
};

/// The values of a new ledger row; texts are moved into the record.
struct RoundRecordInput {
  std::uint32_t round_index = 0;
  bool died = false;
  bool won = false;
  bool result_known = false;
  std::string side;
  std::string death_position;
  std::string killer;
  std::string death_direction;
  std::string economy;
  std::uint8_t allies_alive = 0;
  std::uint8_t enemies_alive = 0;
  bool ult_ready = false;
  std::string death_timing;
};

/// Despite its name it only inserts: when the round already has a record the
/// first writer wins and the given texts are dropped. True when it appended.
bool upsert_round_record(RoundRecordInput input);

/// Despite its name it sets the round's death_source (used with "suspect").
void set_round_result(std::uint32_t round_index, std::string_view death_source);

/// Replaces a different death_type; an empty text does nothing.
void set_round_death_type(std::uint32_t round_index, std::string_view death_type);

/// Sets the position age once, only on a died round whose death_position is
/// exactly `position`. True when it set it.
bool set_round_position_age(std::uint32_t round_index, std::string_view position, std::uint32_t seconds);

/// Fills the killer of an existing round that has none; a known killer stays.
void fill_round_killer(std::uint32_t round_index, std::string_view killer);

/// Sets a result that is not yet known; a known result is never overwritten.
/// True when it set it.
bool confirm_round_outcome(std::uint32_t round_index, bool won);

/// Moves a death kept for `from_round` to a new record for `to_round`
/// (result code kRoundLost/kRoundWon/kRoundUnknown). Refuses when the rounds
/// are equal, `to_round` already has a record, or `from_round` has no died record.
bool move_protected_death(std::uint32_t from_round, std::uint32_t to_round, std::uint8_t result_code);

/// "{won} - {lost}" over the records with a known result; absent when both are 0.
[[nodiscard]] std::optional<std::string> count_history_results();

/// The largest round r of `unknown_rounds` with 1 <= r <= target; absent with
/// closed_only while target is beyond round_counter.
[[nodiscard]] std::optional<std::uint32_t> latest_unknown_round(std::uint32_t target, std::uint32_t round_counter,
                                                                const std::vector<std::uint32_t>& unknown_rounds,
                                                                bool closed_only);

/// What the retro killer attribution knows of the previous death of the round.
struct NoPreviousDeath {};
struct PreviousKillerUnread {};
struct PreviousKillerKnown {
  std::string text;
};
using PreviousKiller = std::variant<NoPreviousDeath, PreviousKillerUnread, PreviousKillerKnown>;

[[nodiscard]] bool killer_attribution_allowed(bool died, bool killer_empty, const PreviousKiller& previous,
                                              std::string_view candidate, bool same_round);

/// The suffix of the late-result log lines (empty unless closed_unknown).
[[nodiscard]] std::string late_result_note(bool closed_unknown, std::uint64_t elapsed_ms, bool closed_by_counter);

struct ReconcileOk {
  friend bool operator==(const ReconcileOk&, const ReconcileOk&) = default;
};
struct ReconcileBackfilled {
  std::vector<std::uint32_t> rounds;
  friend bool operator==(const ReconcileBackfilled&, const ReconcileBackfilled&) = default;
};
struct ReconcileConflict {
  std::string reason;
  friend bool operator==(const ReconcileConflict&, const ReconcileConflict&) = default;
};
using ReconcileOutcome = std::variant<ReconcileOk, ReconcileBackfilled, ReconcileConflict>;

/// The live drift candidate of the score policy, quoted in a conflict line.
struct DriftCandidate {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t streak = 0;
};

/// Compares the ledger with the final score; adds the rounds never recorded
/// as unknown, or only logs a conflict. Never removes or rewrites records.
ReconcileOutcome reconcile_round_history(std::uint32_t ours, std::uint32_t theirs,
                                         std::optional<DriftCandidate> live_drift = std::nullopt);

/// The finalisation's observation line comparing the ledger evidence with the report.
struct ReportScore {
  std::uint32_t ours = 0;
  std::uint32_t theirs = 0;
};
[[nodiscard]] std::string log_ledger_observation(std::size_t report_rounds, std::optional<ReportScore> report_score);

/// "Some(true)", "Some(false)" or "None".
[[nodiscard]] std::string_view optional_result_text(std::optional<bool> result) noexcept;

}  // namespace orvek::detection
