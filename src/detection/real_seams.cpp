/*
 * Connects the detection step's reader and rule interfaces to the free functions of the OCR,
 * screen and rule modules. The methods are thin: most pass their arguments straight on, while some
 * add a record link, a callback, a fixed score source or a flag read at the moment of the call.
 * The one piece of state kept here is the guarded capture callback, which
 * attach_capture_reinit_source stores and take_capture_reinitialised runs. Changing a rule means
 * changing the function behind the seam; changing what a rule is given means changing the method
 * here.
 */
#include "detection/detection_seams.h"

#include "detection/agent_rules.h"
#include "detection/buy_banner_evidence.h"
#include "detection/late_results.h"
#include "detection/match_confirmation.h"
#include "detection/mode_table.h"
#include "detection/presentation_record_link.h"
#include "detection/round_stage_state.h"
#include "detection/round_sync.h"
#include "detection/round_timer_rules.h"
#include "detection/score_policy.h"
#include "detection/score_record_link.h"
#include "detection/score_recovery.h"
#include "detection/side_flip.h"
#include "ocr/calibration_dump.h"
#include "ocr/mode_line.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "screens/agent_readers.h"
#include "screens/match_end.h"
#include "screens/presentation_screen.h"
#include "screens/round_banner.h"

namespace orvek::detection {

// The score record link goes in with the frame, so the reading may depend on more than the pixels.
ocr::ScorePairReading RealDetectionReaders::read_score_pair(const capture::CaptureFrame& frame) {
  return ocr::read_score_pair(frame, score_record_link());
}
std::optional<ocr::StripTimerSnapshot> RealDetectionReaders::round_timer_snapshot() {
  return ocr::round_timer_snapshot();
}
void RealDetectionReaders::set_score_cache_epoch(std::uint64_t epoch) { ocr::set_score_cache_epoch(epoch); }
void RealDetectionReaders::clear_score_cache_epoch() { ocr::clear_score_cache_epoch(); }
void RealDetectionReaders::open_score_strip_exemption() { ocr::open_score_strip_exemption(); }

std::uint8_t RealDetectionRules::check_match_end_by_score() { return detection::check_match_end_by_score(); }
ScoreFinal RealDetectionRules::end_match_if_score_final() { return detection::end_match_if_score_final(); }
// The caller gives three facts and the fourth, buy_text_seen, is loaded here at the time of the
// call. Clearing that flag before the call can therefore change the count.
std::uint32_t RealDetectionRules::final_round_count(GameState entry_phase, bool score_ends, std::uint32_t score_total) {
  return detection::final_round_count(entry_phase, score_ends, score_total, round_stage_state().buy_text_seen.load());
}

void RealDetectionRules::reconcile_side_with_ocr(std::uint32_t round) { detection::reconcile_side_with_ocr(round); }
// The side rules keep no pending flag yet; nothing asks for a second pass.
bool RealDetectionRules::side_reconcile_pending() { return false; }

bool RealDetectionRules::is_roundless_mode() { return detection::is_roundless_mode(); }
// Marks each score that comes through this seam as read by OCR. A score from another source has to
// call the detection function directly with its own source.
std::uint8_t RealDetectionRules::apply_score_change(std::uint32_t left, std::uint32_t right) {
  return detection::apply_score_change(left, right, ScoreSource::Ocr);
}
// Works on the caller's context by reference and takes no lock of its own. The new pair comes
// before the committed pair; all four numbers share one type, so swapped pairs would compile
// without a word.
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
// Here the old pair comes first and the new one second, the reverse of accept_score_by_time and
// catch_up_score_age. Keep this in mind when copying a call from one to the other.
void RealDetectionRules::fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                                             std::uint32_t new_right, std::string_view source, bool fill) {
  detection::fill_unknown_rounds(old_left, old_right, new_left, new_right, source, fill);
}
void RealDetectionRules::snapshot_prev_score() { detection::snapshot_prev_score(); }
std::string RealDetectionRules::round_stage_of() { return detection::round_stage_of(); }

}  // namespace orvek::detection

// ---- pick-up, agent select, match confirmation and the match-end probes ----

namespace orvek::detection {
namespace {

// A function-local static is built on first use, and thread-safely, so a source can be attached
// before this file's namespace-scope objects would have been set up.
core::Guarded<std::function<bool()>>& capture_reinit_source() {
  static core::Guarded<std::function<bool()>> source;
  return source;
}

}  // namespace

// Replaces the source attached before. Passing an empty function detaches it, since
// take_capture_reinitialised treats an empty source as "nothing happened".
void attach_capture_reinit_source(std::function<bool()> take) { capture_reinit_source().assign(std::move(take)); }

bool RealDetectionReaders::ocr_ready() { return ocr::ocr_engine_ready(); }
std::optional<std::string> RealDetectionReaders::read_top_left_hud(const capture::CaptureFrame& frame) {
  return ocr::read_top_left_hud(frame);
}
bool RealDetectionReaders::confirm_lock_in(const capture::CaptureFrame& frame) {
  return screens::confirm_lock_in(frame);
}
std::optional<std::string> RealDetectionReaders::read_lock_in_card(const capture::CaptureFrame& frame) {
  return screens::read_lock_in_card(frame);
}
std::optional<screens::AgentHoverRead> RealDetectionReaders::read_agent_hover(const capture::CaptureFrame& frame) {
  return screens::read_agent_hover(frame);
}
// The link lets the reader hand over the side and map it sees, so this read can change the match
// record and is more than a query.
std::optional<std::string> RealDetectionReaders::read_presentation_screen(const capture::CaptureFrame& frame) {
  return screens::read_presentation_screen(frame, presentation_record_link());
}
// The evidence function is passed as a callback, so banner text met during this read can be noted
// without being part of the returned reading.
std::optional<ocr::LoadingScreenReading> RealDetectionReaders::read_loading_screen(
    const capture::CaptureFrame& frame) {
  // The round banner of a match already running shows where the title stands.
  return ocr::read_loading_screen(frame, note_buy_banner_evidence);
}
void RealDetectionReaders::dump_calibration_frame(const capture::CaptureFrame& frame, std::string_view label) {
  ocr::dump_score_crop(frame, 0, 0, 1, 1, label);
}
bool RealDetectionReaders::confirm_agent_select(const capture::CaptureFrame& frame) {
  return screens::confirm_agent_select(frame);
}
ocr::HudState RealDetectionReaders::classify_hud_state(const capture::CaptureFrame& frame) {
  return ocr::classify_hud_state(frame);
}
std::optional<std::string> RealDetectionReaders::read_lock_in_center(const capture::CaptureFrame& frame) {
  return screens::read_lock_in_center(frame);
}
bool RealDetectionReaders::menu_seen_recently() { return ocr::menu_seen_recently(); }
HudFeatures RealDetectionReaders::pixel_hud_features(const capture::CaptureFrame& frame) {
  return compute_hud_features(frame);
}
std::optional<ocr::LobbyEvidence> RealDetectionReaders::lobby_evidence_summary() {
  return ocr::lobby_evidence_summary();
}
void RealDetectionReaders::clear_lobby_sightings() { ocr::clear_lobby_sightings(); }
// Reads and clears the flag in one atomic step. With a separate load and store, a sighting set
// between the two would be lost; this way it stays for the next call. A second call returns false
// unless the text was seen again.
bool RealDetectionReaders::take_progression_text() {
  return screens::BannerFlags::instance().progression_text_seen.exchange(false);
}
bool RealDetectionReaders::take_capture_reinitialised() {
  // The function is copied out first and run after the guard has been let go, so a slow callback
  // does not hold up attach_capture_reinit_source, and one that attaches a new source does not
  // lock against itself.
  const std::function<bool()> take = capture_reinit_source().read();
  // Calling an empty std::function throws std::bad_function_call, so the test has to come first;
  // with no source attached the answer is false.
  return take && take();
}
// The result travels as a bare number, so renumbering the values in the screens module changes
// what callers receive without a compile error.
std::uint8_t RealDetectionReaders::detect_match_end(const capture::CaptureFrame& frame) {
  return static_cast<std::uint8_t>(screens::detect_match_end(frame));
}

// The result is dropped, so the caller is not told whether the pick was taken.
void RealDetectionRules::confirm_agent_pick(std::string_view agent, bool role_seen, std::uint32_t tick) {
  (void)detection::confirm_agent_pick(agent, role_seen, tick);
}
void RealDetectionRules::reconcile_side_late_mode() { detection::reconcile_side_late_mode(); }
void RealDetectionRules::record_match_confirmation(std::string_view source) {
  detection::record_match_confirmation(source);
}
void RealDetectionRules::sync_round_number(std::uint32_t round) { detection::sync_round_number(round); }
bool RealDetectionRules::match_end_probe_is_urgent() { return detection::match_end_probe_is_urgent(); }

}  // namespace orvek::detection
