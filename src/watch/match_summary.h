#pragma once
// A frozen picture of the match at one moment that outlives the next
// detection reset (MatchSummary), the small snapshot the session commands
// decide on (ReportSnapshot), and the test for round-less modes. Plain
// copying under the owners' locks; nothing here changes match state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::watch {

struct LiveScore {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t streak = 0;
  friend bool operator==(const LiveScore&, const LiveScore&) = default;
};

struct MatchSummary {
  std::string mode;
  std::string score;                        // "A - B" or "?-?"
  std::optional<std::string> ledger_score;  // "{won} - {lost}" over the ledger
  std::optional<LiveScore> live_score;
  std::uint32_t round_count = 0;
  std::string map;
  std::string agent;
  std::string side;
  std::vector<std::string> enemy_agents;  // at most 5
  std::uint32_t side_swaps_applied = 0;
  std::uint32_t side_verified_round = 0;
  /// Rounds closed by banner, score, buy, timer, retro, other.
  std::array<std::uint32_t, 6> round_end_causes{};
  std::uint32_t death_seq = 0;
  bool death_latched = false;
  /// Taken from the live state; only then are round_count, death_seq and
  /// death_latched the live values.
  bool from_live_state = false;
  friend bool operator==(const MatchSummary&, const MatchSummary&) = default;
};

/// Each source under its own lock, in field order; the fields may mix two
/// ticks when the detection step runs meanwhile.
[[nodiscard]] MatchSummary summarize_match_state();

struct ReportSnapshot {
  std::uint64_t rounds = 0;
  bool confirmed = false;
  bool match_id_present = false;
  bool latch = false;
  friend bool operator==(const ReportSnapshot&, const ReportSnapshot&) = default;
};

[[nodiscard]] ReportSnapshot snapshot_report_state();

/// Byte-exact: "deathmatch", "team_deathmatch", "gauntlet", "escalation".
[[nodiscard]] bool is_roundless_mode_key(std::string_view mode) noexcept;

}  // namespace orvek::watch
