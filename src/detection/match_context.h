#pragma once
// MatchContext: what the detection step has learned about the match in
// progress. One process-wide record behind one reader-writer lock; written on
// the watch thread (and for the ledger by the round dispatch and the
// finalisation), read from any thread through the getters below, which copy
// under the read lock and never call out while holding it.
//
// A damaged lock (a writer threw while holding it) reads as empty and is not
// written: getters give their empty value and writers change nothing. Only the
// full reset (match_reset.h) clears the record.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "detection/record_helpers.h"
#include "detection/round_ledger.h"

namespace orvek::detection {

struct ScorePair {
  std::uint32_t left = 0;   // the player's team
  std::uint32_t right = 0;
  friend bool operator==(const ScorePair&, const ScorePair&) = default;
};

/// A score derived from a strong single-frame banner while the strip had not
/// advanced, waiting for OCR to confirm it.
struct ProvisionalScore {
  std::uint32_t derived_left = 0;
  std::uint32_t derived_right = 0;
  std::uint32_t prior_left = 0;   // the committed score it replaced
  std::uint32_t prior_right = 0;
  std::uint64_t derived_at_ms = 0;  // process clock
  friend bool operator==(const ProvisionalScore&, const ProvisionalScore&) = default;
};

/// How death_location was obtained.
enum class DeathLocationSource : std::uint64_t {
  None = 0,        // or a sample without a time
  DeathFrame = 1,  // the callout read on the death frame
  AliveSample = 2, // an alive-tracker sample with its time
  RingWalk = 3,    // found by walking the recent frames
};

/// One sample of the alive tracker.
struct AliveSample {
  std::string callout;
  std::uint64_t time_ms = 0;  // wall clock
  std::string tag;            // "alive-promote", "alive-confirm" or "death"
  friend bool operator==(const AliveSample&, const AliveSample&) = default;
};

/// Texts are empty when unknown; times of callouts and death samples are
/// wall-clock ms, 0 unset.
struct MatchContext {
  std::optional<ProvisionalScore> provisional_score;
  DeathLocationSource death_location_source = DeathLocationSource::None;
  std::uint64_t death_location_ms = 0;
  std::string map;
  std::string mode;   // "competitive", "unrated", "swiftplay", "spike_rush", ...
  std::string side;   // "attacking" or "defending"
  std::string agent;
  std::vector<std::string> recent_agent_reads;  // the enemy roster, in order first seen
  std::string killer_text;
  std::string death_location;
  std::string spectated_ally;
  std::string alive_location;
  std::string alive_location_candidate;
  std::string last_seen_location;
  std::string death_moment_callout;
  std::string damage_direction;
  std::string death_direction;
  std::string weapon_text;  // the loadout text
  std::string spare_text;   // a second per-round text that no rule fills
  std::vector<std::string> route;  // at most 12, no equal neighbours (push_recent_text)
  std::vector<RoundRecord> round_ledger;
  std::string round_close_source;
  std::string last_banner_kind;
  std::uint64_t alive_candidate_ms = 0;
  std::uint64_t alive_location_ms = 0;
  std::uint64_t last_seen_ms = 0;
  std::optional<ScorePair> committed_score;
  std::optional<ScorePair> previous_score;
  std::uint32_t alive_candidate_misses = 0;
  std::uint32_t damage_direction_tick = 0;  // live_round_ticks of the damage_direction read
  bool death_callout_certain = false;       // read on the death frame itself, not by the ring walk
  // Per-round state of the detection step besides the fields above.
  std::string round_ai_text;           // cleared at the start of a live round
  std::vector<AliveSample> alive_samples;
  std::array<std::uint8_t, 7> round_flags{};  // cleared by a banner confirmation

  friend bool operator==(const MatchContext&, const MatchContext&) = default;
};

/// The combat-report facts of one death.
struct CombatFacts {
  std::uint32_t death_seq = 0;
  std::uint32_t damage_dealt = 0;
  bool kill = false;
  bool assist = false;
  friend bool operator==(const CombatFacts&, const CombatFacts&) = default;
};

/// The record, its two counters and the combat-facts slot.
class MatchContextStore {
 public:
  static MatchContextStore& instance();

  core::SharedGuarded<MatchContext> record;
  /// Incremented at the start of every full reset; stamps report rows of a match.
  std::atomic<std::uint32_t> match_generation{0};
  /// Incremented at the end of every full reset, after the record is cleared.
  std::atomic<std::uint32_t> context_epoch{0};
  /// The combat-report facts of the latest parsed death, behind their own lock.
  core::Guarded<std::optional<CombatFacts>> combat_facts;

  void reset_for_test();

 private:
  MatchContextStore() = default;
};

[[nodiscard]] inline core::SharedGuarded<MatchContext>& match_context() {
  return MatchContextStore::instance().record;
}

/// Runs `fn(MatchContext&)` under the write lock unless the lock is damaged.
/// True when it ran.
template <typename Fn>
bool write_match_context(Fn&& fn) {
  auto& guarded = match_context();
  if (guarded.is_damaged()) return false;
  guarded.write([&](MatchContext& context) { std::forward<Fn>(fn)(context); });
  return true;
}

/// Process-wide score marks read without the MatchContext lock.
class ScoreMarks {
 public:
  static ScoreMarks& instance();

  /// COMMITTED_SCORE_PACKED: the committed pair, packed (pack_score); 0 none.
  std::atomic<std::uint32_t> committed_score_packed{0};
  /// COMMITTED_HIGH_SCORE: max of the committed pair.
  std::atomic<std::uint32_t> committed_high_score{0};
  /// The last stability-confirmed score read (packed), when it was read
  /// (process clock) and ROUND_COUNT at that moment (kNoRound: not recorded).
  std::atomic<std::uint32_t> last_read_packed{0};
  std::atomic<std::uint64_t> last_read_ms{0};
  std::atomic<std::uint32_t> last_read_round_count{kNoRound};
  /// A confirmed read never presented to the score decision (packed); 0 none.
  std::atomic<std::uint32_t> pending_observation{0};
  /// The largest round number read on screen in two reads in a row, and in a single read; 0 none.
  std::atomic<std::uint32_t> round_read_repeated_max{0};
  std::atomic<std::uint32_t> round_read_single_max{0};

  void reset_for_test();

 private:
  ScoreMarks() = default;
};

// ---- getters: copies under the read lock; the empty value when damaged ----
[[nodiscard]] std::string get_match_map();
[[nodiscard]] std::string get_match_mode();
[[nodiscard]] std::string get_match_side();
[[nodiscard]] std::string get_match_agent();
[[nodiscard]] std::string get_killer_text();
[[nodiscard]] std::string get_death_location();
[[nodiscard]] std::string get_match_context_text_a();  // death_direction
[[nodiscard]] std::string get_match_context_text_b();  // weapon_text
[[nodiscard]] std::string get_match_context_text_c();  // spare_text (no rule fills it)
[[nodiscard]] std::string get_match_context_text_d();  // spectated_ally
[[nodiscard]] std::vector<std::string> get_match_context_text_list();  // route
[[nodiscard]] std::vector<RoundRecord> get_round_history();
[[nodiscard]] std::vector<std::string> get_recent_agent_reads();
/// damage_direction when it was read at most 10 live-round ticks before the
/// reference (death_tick when a death is latched, else live_round_ticks); else empty.
[[nodiscard]] std::string get_death_context_text();
/// death_moment_callout, else the fresher alive sample (pick_fresher_sample at wall-clock now).
[[nodiscard]] std::string get_death_location_snapshot();

struct DeathSnapshot {
  bool location_known = false;
  std::uint64_t location_age_ms = 0;
  bool last_seen_known = false;
  std::uint64_t last_seen_age_ms = 0;
  std::string location;
  std::string last_seen_location;
  std::uint32_t context_epoch = 0;
  friend bool operator==(const DeathSnapshot&, const DeathSnapshot&) = default;
};
[[nodiscard]] DeathSnapshot get_death_snapshot();

/// The combat facts stored for that death; none for 0, for another death or a damaged slot.
[[nodiscard]] std::optional<CombatFacts> get_pending_vision_pair(std::uint32_t death_seq);

/// "A - B" from committed_score, or "?-?" when none is committed or the lock is damaged.
[[nodiscard]] std::string format_committed_score();
/// The same text from a record the caller already holds.
[[nodiscard]] std::string format_committed_score(const MatchContext& context);

/// Empties weapon_text and spare_text, the per-round reads; a damaged lock changes nothing.
void clear_recent_reads();

// ---- helpers over a record the caller already holds under its lock ----
/// A copy of the mode.
[[nodiscard]] std::string clone_context_text(const MatchContext& context);
/// 1 when ours advanced from previous_score to committed_score, else 0 when
/// theirs advanced, else 2; 2 when either score is missing.
[[nodiscard]] std::uint8_t round_winner_from_scores(const MatchContext& context);
/// round_close_source is exactly "last_round_death_latch".
[[nodiscard]] bool is_last_round_death_latch(const MatchContext& context);

/// The choice between the confirmed alive callout and the last seen one.
struct FresherSample {
  std::string text;   // empty when neither is usable
  std::string label;  // for the death log line
  std::uint64_t time_ms = 0;
  friend bool operator==(const FresherSample&, const FresherSample&) = default;
};
/// Times are wall-clock ms. `prefer_fresh_seen` is the ORVEK_LOC_FRESH_SEEN rule.
[[nodiscard]] FresherSample pick_fresher_sample(std::string_view confirmed, std::uint64_t confirmed_ms,
                                                std::string_view seen, std::uint64_t seen_ms, std::uint64_t now_ms,
                                                bool prefer_fresh_seen);

}  // namespace orvek::detection
