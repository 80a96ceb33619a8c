#pragma once
// The two seams of the detection step: every reader call it makes and every
// rule it calls. The program runs the real forms, which forward to the
// readers and rules themselves; scenario tests put scripted readings behind
// the reader seam and watch the rule calls, so a whole tick sequence runs on
// the test clock without text recognition.
//
// Later stages of the step add their reader and rule calls here, one virtual
// per call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "detection/game_state.h"
#include "detection/hud_features.h"
#include "detection/match_context.h"
#include "detection/match_end_rules.h"
#include "ocr/round_timer.h"
#include "ocr/score_pair_reader.h"
#include "ocr/hud_state.h"
#include "ocr/loading_screen.h"
#include "screens/agent_hover.h"
#include "screens/lobby_evidence.h"

namespace orvek::detection {

class DetectionReaders {
 public:
  virtual ~DetectionReaders() = default;

  virtual ocr::ScorePairReading read_score_pair(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<ocr::StripTimerSnapshot> round_timer_snapshot() = 0;
  virtual void set_score_cache_epoch(std::uint64_t epoch) = 0;
  virtual void clear_score_cache_epoch() = 0;
  virtual void open_score_strip_exemption() = 0;

  // Pick-up, agent select, match confirmation and the match-end probes.
  /// The text-recognition engine is ready; no text is read while it is not.
  virtual bool ocr_ready() = 0;
  virtual std::optional<std::string> read_top_left_hud(const capture::CaptureFrame& frame) = 0;
  virtual bool confirm_lock_in(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_lock_in_card(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<screens::AgentHoverRead> read_agent_hover(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_presentation_screen(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<ocr::LoadingScreenReading> read_loading_screen(const capture::CaptureFrame& frame) = 0;
  /// The whole frame as a calibration crop named `label`.
  virtual void dump_calibration_frame(const capture::CaptureFrame& frame, std::string_view label) = 0;
  virtual bool confirm_agent_select(const capture::CaptureFrame& frame) = 0;
  virtual ocr::HudState classify_hud_state(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_lock_in_center(const capture::CaptureFrame& frame) = 0;
  virtual bool menu_seen_recently() = 0;
  virtual HudFeatures pixel_hud_features(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<screens::LobbyEvidence> lobby_evidence_summary() = 0;
  virtual void clear_lobby_sightings() = 0;
  /// Takes PROGRESSION_TEXT_SEEN.
  virtual bool take_progression_text() = 0;
  /// Takes the capture's re-initialised flag.
  virtual bool take_capture_reinitialised() = 0;
  /// kEndScreenDefeat, kEndScreenVictory, kEndScreenNoResult or kEndScreenNothing.
  virtual std::uint8_t detect_match_end(const capture::CaptureFrame& frame) = 0;
};

class DetectionRules {
 public:
  virtual ~DetectionRules() = default;

  // Match end by score.
  /// kRoundLost, kRoundWon, or kRoundUnknown when the match has not ended.
  virtual std::uint8_t check_match_end_by_score() = 0;
  virtual ScoreFinal end_match_if_score_final() = 0;
  /// The last round's number; in LiveRound it may advance ROUND_COUNT.
  virtual std::uint32_t final_round_count(GameState entry_phase, bool score_ends, std::uint32_t score_total) = 0;

  // Side.
  virtual void reconcile_side_with_ocr(std::uint32_t round) = 0;
  /// The side-reconcile pending flag of the side rules.
  virtual bool side_reconcile_pending() = 0;

  // Score and round counter.
  virtual bool is_roundless_mode() = 0;
  virtual std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right) = 0;
  virtual bool accept_score_by_time(MatchContext& context, std::uint32_t left, std::uint32_t right,
                                    std::uint32_t committed_left, std::uint32_t committed_right) = 0;
  virtual bool catch_up_score_age(MatchContext& context, std::uint32_t left, std::uint32_t right,
                                  std::uint32_t committed_left, std::uint32_t committed_right) = 0;
  virtual void set_round_counter(std::uint32_t left, std::uint32_t right) = 0;
  virtual void backward_sync_round(std::uint32_t left, std::uint32_t right) = 0;
  virtual void fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                                   std::uint32_t new_right, std::string_view source, bool fill) = 0;
  virtual void snapshot_prev_score() = 0;

  // Death.
  /// "early", "mid" or "late"; "none" when the stage cannot be told.
  virtual std::string round_stage_of() = 0;

  // Pick-up, agent select and match confirmation.
  virtual void confirm_agent_pick(std::string_view agent, bool role_seen, std::uint32_t tick) = 0;
  virtual void reconcile_side_late_mode() = 0;
  /// Bookkeeping of a new confirmation; `source` is "ocr-banner" or "pixel-hud".
  virtual void record_match_confirmation(std::string_view source) = 0;
  virtual void sync_round_number(std::uint32_t round) = 0;
  /// The full match reset.
  virtual void reset_match_state() = 0;
  /// The match-end probe should use its short interval in LiveRound.
  virtual bool match_end_probe_is_urgent() = 0;
};

/// Forward to the readers themselves.
class RealDetectionReaders : public DetectionReaders {
 public:
  ocr::ScorePairReading read_score_pair(const capture::CaptureFrame& frame) override;
  std::optional<ocr::StripTimerSnapshot> round_timer_snapshot() override;
  void set_score_cache_epoch(std::uint64_t epoch) override;
  void clear_score_cache_epoch() override;
  void open_score_strip_exemption() override;
  bool ocr_ready() override;
  std::optional<std::string> read_top_left_hud(const capture::CaptureFrame& frame) override;
  bool confirm_lock_in(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_lock_in_card(const capture::CaptureFrame& frame) override;
  std::optional<screens::AgentHoverRead> read_agent_hover(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_presentation_screen(const capture::CaptureFrame& frame) override;
  std::optional<ocr::LoadingScreenReading> read_loading_screen(const capture::CaptureFrame& frame) override;
  void dump_calibration_frame(const capture::CaptureFrame& frame, std::string_view label) override;
  bool confirm_agent_select(const capture::CaptureFrame& frame) override;
  ocr::HudState classify_hud_state(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_lock_in_center(const capture::CaptureFrame& frame) override;
  bool menu_seen_recently() override;
  HudFeatures pixel_hud_features(const capture::CaptureFrame& frame) override;
  std::optional<screens::LobbyEvidence> lobby_evidence_summary() override;
  void clear_lobby_sightings() override;
  bool take_progression_text() override;
  bool take_capture_reinitialised() override;
  std::uint8_t detect_match_end(const capture::CaptureFrame& frame) override;
};

/// Where the real readers take the capture's re-initialised flag from; the
/// composition root wires it once (nothing wired reads as "not
/// re-initialised").
void attach_capture_reinit_source(std::function<bool()> take);

/// Forward to the detection rules themselves.
class RealDetectionRules : public DetectionRules {
 public:
  std::uint8_t check_match_end_by_score() override;
  ScoreFinal end_match_if_score_final() override;
  std::uint32_t final_round_count(GameState entry_phase, bool score_ends, std::uint32_t score_total) override;
  void reconcile_side_with_ocr(std::uint32_t round) override;
  bool side_reconcile_pending() override;
  bool is_roundless_mode() override;
  std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right) override;
  bool accept_score_by_time(MatchContext& context, std::uint32_t left, std::uint32_t right,
                            std::uint32_t committed_left, std::uint32_t committed_right) override;
  bool catch_up_score_age(MatchContext& context, std::uint32_t left, std::uint32_t right,
                          std::uint32_t committed_left, std::uint32_t committed_right) override;
  void set_round_counter(std::uint32_t left, std::uint32_t right) override;
  void backward_sync_round(std::uint32_t left, std::uint32_t right) override;
  void fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                           std::uint32_t new_right, std::string_view source, bool fill) override;
  void snapshot_prev_score() override;
  std::string round_stage_of() override;
  void confirm_agent_pick(std::string_view agent, bool role_seen, std::uint32_t tick) override;
  void reconcile_side_late_mode() override;
  void record_match_confirmation(std::string_view source) override;
  void sync_round_number(std::uint32_t round) override;
  /// Defined with the reset module, which sits above the step.
  void reset_match_state() override;
  bool match_end_probe_is_urgent() override;
};

}  // namespace orvek::detection
