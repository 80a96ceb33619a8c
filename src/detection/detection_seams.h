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
#include <vector>

#include "capture/capture_frame.h"
#include "detection/banner_bookkeeping.h"
#include "detection/game_state.h"
#include "detection/hud_features.h"
#include "detection/match_context.h"
#include "detection/match_end_rules.h"
#include "detection/pixel_stats.h"
#include "ocr/buy_phase.h"
#include "ocr/hud_pixels.h"
#include "ocr/hud_state.h"
#include "ocr/loading_screen.h"
#include "ocr/lobby_evidence.h"
#include "ocr/ocr_budget.h"
#include "ocr/round_timer.h"
#include "ocr/score_pair_reader.h"
#include "ocr/observer_strip.h"
#include "screens/agent_hover.h"
#include "screens/round_banner.h"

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
  virtual std::optional<ocr::LobbyEvidence> lobby_evidence_summary() = 0;
  virtual void clear_lobby_sightings() = 0;
  /// Takes PROGRESSION_TEXT_SEEN.
  virtual bool take_progression_text() = 0;
  /// Takes the capture's re-initialised flag.
  virtual bool take_capture_reinitialised() = 0;
  /// kEndScreenDefeat, kEndScreenVictory, kEndScreenNoResult or kEndScreenNothing.
  virtual std::uint8_t detect_match_end(const capture::CaptureFrame& frame) = 0;

  // The round stages: banner, live round, round cycle, round end.
  virtual bool ocr_pressure() = 0;
  virtual bool gate_expensive_probe(ocr::ExpensiveProbe probe, std::uint64_t min_interval_ms, bool enforce) = 0;
  /// Mean luma of the round-banner area (the flash check).
  virtual double banner_area_luma(const capture::CaptureFrame& frame) = 0;
  virtual CombatPanelScore combat_report_panel_score(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<screens::BannerReading> classify_round_banner(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<ocr::BuyBannerReading> read_buy_banner(const capture::CaptureFrame& frame) = 0;
  virtual ocr::SpectatorStripReading read_spectator_strip(const capture::CaptureFrame& frame) = 0;
  /// The raw health reading; the aspect gate and the per-tick cache sit above it.
  virtual std::optional<std::uint8_t> read_hp_armor(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_equipped_weapon(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_location_callout(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_direction_sector(const capture::CaptureFrame& frame) = 0;
  virtual bool read_ult_ready(const capture::CaptureFrame& frame) = 0;
  virtual ocr::AliveCounts read_alive_counts(const capture::CaptureFrame& frame) = 0;
  /// Stores a non-empty killer context as the killer text of MatchContext.
  /// The card's second reads (its rows enlarged, the region binarised) run
  /// only with `card_retry`; true when one ran.
  virtual bool read_killed_by(const capture::CaptureFrame& frame, bool card_retry) = 0;
  virtual std::vector<std::string> read_combat_report(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_spectating(const capture::CaptureFrame& frame) = 0;
  virtual ocr::RoundTimerReading read_round_timer(const capture::CaptureFrame& frame) = 0;
  virtual ocr::RoundTimerEstimate round_timer_estimate(bool timer_not_live) = 0;
  virtual std::optional<std::string> read_spawn_side(const capture::CaptureFrame& frame) = 0;
  virtual std::optional<std::string> read_agent(const capture::CaptureFrame& frame) = 0;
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

  // The round stages.
  /// The score re-read of the live round; true when the committed score changed.
  virtual bool reread_score_for_backup(const capture::CaptureFrame& frame) = 0;
  /// kLateResultOfPreviousRound or kNotALateResult.
  virtual std::uint8_t late_score_result(std::uint32_t tick_start_round) = 0;
  virtual void reread_score_now(const capture::CaptureFrame& frame) = 0;
  virtual std::uint8_t adopt_late_score() = 0;
  virtual BuyBannerVerdict evaluate_buy_banner_list() = 0;
  virtual bool confirm_round_timer_end(std::uint64_t now_ms) = 0;
  virtual bool judge_flawless_banner(bool modifier_only, std::string_view banner_text, bool score_moved,
                                     std::uint64_t death_time_ms) = 0;
  virtual bool infer_clutch_death(bool round_won, std::uint64_t now_ms) = 0;
  virtual bool judge_carried_death() = 0;
  virtual bool flag_death_screen_title() = 0;
  /// Fills an empty agent from the HUD on a second matching read.
  virtual void confirm_agent_in_round(const capture::CaptureFrame& frame, std::string_view label,
                                      std::uint32_t frame_number) = 0;
  virtual void check_agent_drift(std::string_view agent, std::uint32_t round) = 0;
  /// The latches of every new buy phase.
  virtual void reset_round_latches() = 0;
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
  std::optional<ocr::LobbyEvidence> lobby_evidence_summary() override;
  void clear_lobby_sightings() override;
  bool take_progression_text() override;
  bool take_capture_reinitialised() override;
  std::uint8_t detect_match_end(const capture::CaptureFrame& frame) override;
  bool ocr_pressure() override;
  bool gate_expensive_probe(ocr::ExpensiveProbe probe, std::uint64_t min_interval_ms, bool enforce) override;
  double banner_area_luma(const capture::CaptureFrame& frame) override;
  CombatPanelScore combat_report_panel_score(const capture::CaptureFrame& frame) override;
  std::optional<screens::BannerReading> classify_round_banner(const capture::CaptureFrame& frame) override;
  std::optional<ocr::BuyBannerReading> read_buy_banner(const capture::CaptureFrame& frame) override;
  ocr::SpectatorStripReading read_spectator_strip(const capture::CaptureFrame& frame) override;
  std::optional<std::uint8_t> read_hp_armor(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_equipped_weapon(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_location_callout(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_direction_sector(const capture::CaptureFrame& frame) override;
  bool read_ult_ready(const capture::CaptureFrame& frame) override;
  ocr::AliveCounts read_alive_counts(const capture::CaptureFrame& frame) override;
  bool read_killed_by(const capture::CaptureFrame& frame, bool card_retry) override;
  std::vector<std::string> read_combat_report(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_spectating(const capture::CaptureFrame& frame) override;
  ocr::RoundTimerReading read_round_timer(const capture::CaptureFrame& frame) override;
  ocr::RoundTimerEstimate round_timer_estimate(bool timer_not_live) override;
  std::optional<std::string> read_spawn_side(const capture::CaptureFrame& frame) override;
  std::optional<std::string> read_agent(const capture::CaptureFrame& frame) override;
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
  bool reread_score_for_backup(const capture::CaptureFrame& frame) override;
  std::uint8_t late_score_result(std::uint32_t tick_start_round) override;
  void reread_score_now(const capture::CaptureFrame& frame) override;
  std::uint8_t adopt_late_score() override;
  BuyBannerVerdict evaluate_buy_banner_list() override;
  bool confirm_round_timer_end(std::uint64_t now_ms) override;
  bool judge_flawless_banner(bool modifier_only, std::string_view banner_text, bool score_moved,
                             std::uint64_t death_time_ms) override;
  bool infer_clutch_death(bool round_won, std::uint64_t now_ms) override;
  bool judge_carried_death() override;
  bool flag_death_screen_title() override;
  void confirm_agent_in_round(const capture::CaptureFrame& frame, std::string_view label,
                              std::uint32_t frame_number) override;
  void check_agent_drift(std::string_view agent, std::uint32_t round) override;
  /// Defined with the reset module, like reset_match_state.
  void reset_round_latches() override;
};

}  // namespace orvek::detection
