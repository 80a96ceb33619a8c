// The real readers and rules behind the round stages of the detection step.

#include <cmath>

#include "detection/agent_rules.h"
#include "detection/banner_record_link.h"
#include "detection/combat_facts.h"
#include "detection/death_signal_state.h"
#include "detection/detection_seams.h"
#include "detection/inferred_deaths.h"
#include "detection/late_results.h"
#include "detection/match_context.h"
#include "detection/round_timer_rules.h"
#include "detection/score_policy.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/region_image.h"
#include "ocr/screen_regions.h"
#include "ocr/side_readers.h"
#include "ocr/weapon_reader.h"
#include "screens/agent_readers.h"
#include "screens/combat_report.h"
#include "screens/direction_sector.h"
#include "screens/kill_banner.h"
#include "screens/location_callout.h"

namespace orvek::detection {

// The namespace in front of the call matters here and in the methods below that share a name with
// their free function: unqualified, the name would find the member itself.
bool RealDetectionReaders::ocr_pressure() { return ocr::ocr_pressure(); }
bool RealDetectionReaders::gate_expensive_probe(ocr::ExpensiveProbe probe, std::uint64_t min_interval_ms,
                                                bool enforce) {
  return ocr::gate_expensive_probe(probe, min_interval_ms, enforce);
}

// Measures the mean luma of the round banner's rectangle without copying it. A frame that cannot
// be measured yields the mean of an empty patch, 128, which is a mid-grey rather than a dark or
// bright reading.
double RealDetectionReaders::banner_area_luma(const capture::CaptureFrame& frame) {
  // The region is looked up at compile time, so a region name missing from the table stops the
  // build instead of leaving an empty optional to be dereferenced on a tick.
  constexpr auto kBanner = ocr::screen_region("round_banner");
  static_assert(kBanner.has_value());
  // Must come before any use of the pixels, because frame_patch asks for a consistent frame.
  if (!frame.is_consistent()) return region_luma_mean(PixelPatch{});
  // Only the columns go through the HUD mapping, which takes both frame dimensions; the vertical
  // place and height below are plain fractions of the frame height.
  const ocr::FrameSpan columns = ocr::hud_span_on_frame(frame.width, frame.height, kBanner->x, kBanner->w);
  const auto x = static_cast<std::uint32_t>(std::floor(columns.x * frame.width));
  const auto y = static_cast<std::uint32_t>(std::floor(kBanner->y * frame.height));
  const auto w = static_cast<std::uint32_t>(std::floor(columns.w * frame.width));
  const auto h = static_cast<std::uint32_t>(std::floor(kBanner->h * frame.height));
  // Guards the two subtractions below: they are unsigned, so an origin past the edge would wrap to
  // a huge size instead of going negative.
  if (x >= frame.width || y >= frame.height) return region_luma_mean(PixelPatch{});
  // Cuts the rectangle at the frame's edge, as frame_patch leaves that to its caller. With a frame
  // 1920 wide, x = 1900 and w = 40, the width becomes min(40, 20) = 20.
  const ocr::PixelRect rect{x, y, std::min(w, frame.width - x), std::min(h, frame.height - y)};
  return region_luma_mean(frame_patch(frame, rect));
}

CombatPanelScore RealDetectionReaders::combat_report_panel_score(const capture::CaptureFrame& frame) {
  return detection::combat_report_panel_score(frame);
}
std::optional<screens::BannerReading> RealDetectionReaders::classify_round_banner(const capture::CaptureFrame& frame) {
  return screens::classify_round_banner(frame, banner_record_link());
}
std::optional<ocr::BuyBannerReading> RealDetectionReaders::read_buy_banner(const capture::CaptureFrame& frame) {
  return ocr::read_buy_banner(frame);
}
ocr::SpectatorStripReading RealDetectionReaders::read_spectator_strip(const capture::CaptureFrame& frame) {
  return ocr::read_spectator_strip(frame);
}
// An absent value and a value of 0 are different answers, so callers have to test for presence and
// not for zero.
std::optional<std::uint8_t> RealDetectionReaders::read_hp_armor(const capture::CaptureFrame& frame) {
  return ocr::read_hp_armor(frame);
}
std::optional<std::string> RealDetectionReaders::read_equipped_weapon(const capture::CaptureFrame& frame) {
  return ocr::read_equipped_weapon(frame);
}
// The map is asked for on each call and not kept here, so a map locked between two ticks counts
// from the next read on.
std::optional<std::string> RealDetectionReaders::read_location_callout(const capture::CaptureFrame& frame) {
  return screens::read_location_callout(frame, get_match_map());
}
std::optional<std::string> RealDetectionReaders::read_direction_sector(const capture::CaptureFrame& frame) {
  return screens::read_direction_sector(frame);
}
bool RealDetectionReaders::read_ult_ready(const capture::CaptureFrame& frame) { return ocr::read_ult_ready(frame); }
ocr::AliveCounts RealDetectionReaders::read_alive_counts(const capture::CaptureFrame& frame) {
  return ocr::read_alive_counts(frame);
}
// Stores the killer text in the match record itself and returns only retry.made. The result
// therefore does not tell whether a text was found: a call can store one and still return false.
bool RealDetectionReaders::read_killed_by(const capture::CaptureFrame& frame, bool card_retry) {
  screens::CardRetry retry{card_retry, false};
  std::optional<std::string> context = screens::read_killed_by(frame, parse_combat_report, retry);
  // A frame without the text leaves the earlier killer_text in the record. The outcome of the
  // write is dropped, so the caller does not learn of a write that did not happen.
  if (context) (void)write_match_context([&](MatchContext& record) { record.killer_text = std::move(*context); });
  return retry.made;
}
std::vector<std::string> RealDetectionReaders::read_combat_report(const capture::CaptureFrame& frame) {
  return screens::read_combat_report(frame);
}
std::optional<std::string> RealDetectionReaders::read_spectating(const capture::CaptureFrame& frame) {
  return ocr::read_spectating(frame);
}
ocr::RoundTimerReading RealDetectionReaders::read_round_timer(const capture::CaptureFrame& frame) {
  return ocr::read_round_timer(frame);
}
// Takes no frame, so the estimate has to rest on what is kept outside this call and on the flag.
ocr::RoundTimerEstimate RealDetectionReaders::round_timer_estimate(bool timer_not_live) {
  return ocr::round_timer_estimate(timer_not_live);
}
std::optional<std::string> RealDetectionReaders::read_spawn_side(const capture::CaptureFrame& frame) {
  return ocr::read_spawn_side(frame);
}
// The agent currently in the match record goes in with the frame, so the same pixels may be judged
// differently once the record's agent changes.
std::optional<std::string> RealDetectionReaders::read_agent(const capture::CaptureFrame& frame) {
  return screens::read_agent(frame, get_match_agent());
}

bool RealDetectionRules::reread_score_for_backup(const capture::CaptureFrame& frame) {
  return detection::reread_score_for_backup(frame);
}
std::uint8_t RealDetectionRules::late_score_result(std::uint32_t tick_start_round) {
  return detection::late_score_result(tick_start_round);
}
// The free function's result is dropped because this interface returns nothing; a caller that
// needs the outcome has to look at the score state afterwards.
void RealDetectionRules::reread_score_now(const capture::CaptureFrame& frame) {
  (void)detection::reread_score_now(frame);
}
std::uint8_t RealDetectionRules::adopt_late_score() { return detection::adopt_late_score(); }
BuyBannerVerdict RealDetectionRules::evaluate_buy_banner_list() { return detection::evaluate_buy_banner_list(); }
bool RealDetectionRules::confirm_round_timer_end(std::uint64_t now_ms) {
  return detection::confirm_round_timer_end(now_ms);
}
bool RealDetectionRules::judge_flawless_banner(bool modifier_only, std::string_view banner_text, bool score_moved,
                                               std::uint64_t death_time_ms) {
  return detection::judge_flawless_banner(modifier_only, banner_text, score_moved, death_time_ms);
}
bool RealDetectionRules::infer_clutch_death(bool round_won, std::uint64_t now_ms) {
  return detection::infer_clutch_death(round_won, now_ms);
}
bool RealDetectionRules::judge_carried_death() { return detection::judge_carried_death(); }
bool RealDetectionRules::flag_death_screen_title() { return detection::flag_death_screen_title(); }
void RealDetectionRules::confirm_agent_in_round(const capture::CaptureFrame& frame, std::string_view label,
                                                std::uint32_t frame_number) {
  reconcile_agent_drift(frame, label, frame_number);
}
// Drops the result as well, so whatever the check decides shows only in the state it leaves
// behind.
void RealDetectionRules::check_agent_drift(std::string_view agent, std::uint32_t round) {
  (void)detection::check_agent_drift(agent, round);
}

}  // namespace orvek::detection
