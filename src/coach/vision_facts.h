#pragma once
// What one vision request says about a round and the match around it. The
// round dispatch fills the facts from the detection records; the warm-up
// request builds its own with the banner type "warmup".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_sender.h"

namespace orvek::coach {

inline constexpr std::string_view kWarmupBannerType = "warmup";
inline constexpr std::string_view kPendingDeathBannerType = "pending-death";

/// The match context the web UI pushed (map, agent, rank, mode, side, enemy
/// composition; each empty when unknown): the same record a queued report
/// carries back.
using UiMatchContext = services::ReportMatchContext;

/// The combat report's facts of the death.
struct VisionCombatFacts {
  std::uint32_t dealt_damage = 0;
  bool got_kill = false;
  bool got_assist = false;

  friend bool operator==(const VisionCombatFacts&, const VisionCombatFacts&) = default;
};

struct VisionRoundFacts {
  std::string score;
  std::string result;
  std::string death_timing;
  std::string banner_type;
  std::string killer_info;
  std::string death_location;
  std::string death_angle;
  std::string context_text_b;  // kept for the logs, never sent
  std::string economy_type;
  std::string player_route;
  std::optional<std::string> last_seen_location;
  std::uint32_t last_seen_location_age_sec = 0;
  std::optional<std::uint32_t> death_seq;
  std::optional<std::uint32_t> death_location_age_sec;
  std::optional<VisionCombatFacts> combat_facts;
  std::optional<std::string> frame_kind;
  bool match_point_round = false;
  bool half_end_round = false;
  std::uint32_t round = 0;
  bool died = false;
  bool combat_report_visible = false;
  bool score_changed = false;
  std::uint32_t credits = 0;
  std::uint32_t hp_sample_age = 0;  // in units of 6 s
  std::uint32_t round_timer_at_death = 0;
  bool ult_ready = false;
  std::optional<bool> spike_planted;  // nullopt: not known
  std::uint8_t allies_alive = 0;
  std::uint8_t enemies_alive = 0;
  std::uint8_t health_at_death = 0;

  friend bool operator==(const VisionRoundFacts&, const VisionRoundFacts&) = default;
};

[[nodiscard]] inline bool is_warmup(const VisionRoundFacts& facts) noexcept {
  return facts.banner_type == kWarmupBannerType;
}

/// A death request: the round's facts say the player died, and it is not the warm-up.
[[nodiscard]] inline bool is_death_request(const std::optional<VisionRoundFacts>& facts) noexcept {
  return facts && facts->died && !is_warmup(*facts);
}

}  // namespace orvek::coach
