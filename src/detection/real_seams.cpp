#include "detection/detection_seams.h"
#include "detection/late_results.h"
#include "detection/mode_table.h"
#include "detection/round_sync.h"
#include "detection/round_timer_rules.h"
#include "detection/side_flip.h"
#include "detection/score_policy.h"
#include "detection/score_recovery.h"
#include "ocr/ocr_budget.h"

namespace orvek::detection {

ocr::ScorePairReading RealDetectionReaders::read_score_pair(const capture::CaptureFrame& frame) {
  return ocr::read_score_pair(frame);
}
std::optional<ocr::StripTimerSnapshot> RealDetectionReaders::round_timer_snapshot() {
  return ocr::round_timer_snapshot();
}
void RealDetectionReaders::set_score_cache_epoch(std::uint64_t epoch) { ocr::set_score_cache_epoch(epoch); }
void RealDetectionReaders::clear_score_cache_epoch() { ocr::clear_score_cache_epoch(); }
void RealDetectionReaders::open_score_strip_exemption() { ocr::open_score_strip_exemption(); }

std::uint8_t RealDetectionRules::check_match_end_by_score() { return detection::check_match_end_by_score(); }
ScoreFinal RealDetectionRules::end_match_if_score_final() { return detection::end_match_if_score_final(); }
std::uint32_t RealDetectionRules::final_round_count(GameState entry_phase, bool score_ends, std::uint32_t score_total) {
  return detection::final_round_count(entry_phase, score_ends, score_total);
}

void RealDetectionRules::reconcile_side_with_ocr(std::uint32_t round) { detection::reconcile_side_with_ocr(round); }
// The side rules keep no pending flag yet; nothing asks for a second pass.
bool RealDetectionRules::side_reconcile_pending() { return false; }

bool RealDetectionRules::is_roundless_mode() { return detection::is_roundless_mode(); }
std::uint8_t RealDetectionRules::apply_score_change(std::uint32_t left, std::uint32_t right) {
  return detection::apply_score_change(left, right, ScoreSource::Ocr);
}
bool RealDetectionRules::accept_score_by_time(MatchContext& context, std::uint32_t left, std::uint32_t right,
                                              std::uint32_t committed_left, std::uint32_t committed_right) {
  return detection::accept_score_by_time(context, left, right, committed_left, committed_right);
}
bool RealDetectionRules::catch_up_score_age(MatchContext& context, std::uint32_t left, std::uint32_t right,
                                            std::uint32_t committed_left, std::uint32_t committed_right) {
  return detection::catch_up_score_age(context, left, right, committed_left, committed_right);
}
void RealDetectionRules::set_round_counter(std::uint32_t left, std::uint32_t right) {
  detection::set_round_counter(left, right);
}
void RealDetectionRules::backward_sync_round(std::uint32_t left, std::uint32_t right) {
  detection::backward_sync_round(left, right);
}
void RealDetectionRules::fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                                             std::uint32_t new_right, std::string_view source, bool fill) {
  detection::fill_unknown_rounds(old_left, old_right, new_left, new_right, source, fill);
}
void RealDetectionRules::snapshot_prev_score() { detection::snapshot_prev_score(); }
std::string RealDetectionRules::round_stage_of() { return detection::round_stage_of(); }

}  // namespace orvek::detection
