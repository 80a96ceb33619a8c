/*
 * Replaces both sides of the detection step with objects a test can steer and inspect. A test sets
 * public fields on ScriptedReaders and ScriptedRules, runs a tick, and then looks at the counters
 * and lists the calls left behind. Answers normally stay in force from tick to tick, while a few
 * are consumed by the call that returns them. Some overrides also write to the match context or
 * the detection statics, because the step finds those results there and not in a return value.
 */
#pragma once
// Scripted seams of the detection step: readings set per tick instead of
// text recognition, and rules that record what the step asked of them. The
// scripted rules forward to the real rules unless a test scripts an answer,
// so the record and the counters move as they do in the program.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detection/detection_seams.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/round_timer.h"
#include "detection/late_results.h"

namespace orvek::detection {

// Answers from fields. Assigning a fresh ScriptedReaders drops the answers and the tallies
// together, which a test with several cases needs if one case must not see the other's counts.
class ScriptedReaders : public DetectionReaders {
 public:
  /// The score reading of the next read; nothing read when absent.
  std::optional<ocr::ScorePairReading> score;
  // Handed out unchanged on each call and not tallied in `asked`.
  std::optional<ocr::StripTimerSnapshot> timer;

  // Holds the keys that were set, in order. Clearing the key adds no entry here; it shows in
  // epoch_clears.
  std::vector<std::uint64_t> epochs_set;
  /// The cache key each score read saw.
  std::vector<std::uint64_t> epochs_at_read;
  // The key now in force; 0 after a clear and before the first set.
  std::uint64_t epoch = 0;
  std::uint32_t epoch_clears = 0;
  std::uint32_t exemptions = 0;

  ocr::ScorePairReading read_score_pair(const capture::CaptureFrame&) override {
    // Noted before the answer and also when no score is scripted, so a test can tell whether the
    // step set the key before it read.
    epochs_at_read.push_back(epoch);
    // The reading is not used up: the same pair comes back on later ticks until the test changes
    // `score`.
    return score.value_or(ocr::ScorePairReading{});
  }
  std::optional<ocr::StripTimerSnapshot> round_timer_snapshot() override { return timer; }
  void set_score_cache_epoch(std::uint64_t value) override {
    // Kept as the current key as well as in the history, since the next score read records the
    // current one.
    epoch = value;
    epochs_set.push_back(value);
  }
  void clear_score_cache_epoch() override {
    epoch = 0;
    ++epoch_clears;
  }
  void open_score_strip_exemption() override { ++exemptions; }

  /// A raw pair, or one the reader's stability gate confirmed.
  void read(std::uint32_t left, std::uint32_t right, bool confirmed) {
    // Starts from an empty reading, so a confirmed pair from an earlier call cannot linger.
    // read(4, 3, false) gives raw 4-3 and no confirmed pair; with true both are 4-3.
    ocr::ScorePairReading reading;
    reading.raw = ocr::ScorePair{left, right};
    if (confirmed) reading.confirmed = reading.raw;
    score = reading;
  }

  // ---- pick-up, agent select, confirmation and the match-end probes ----
  bool ready = true;
  std::optional<std::string> top_left;
  bool lock_in = false;
  std::optional<std::string> lock_in_card;
  std::optional<screens::AgentHoverRead> hover;
  std::optional<std::string> presentation;
  std::optional<ocr::LoadingScreenReading> loading;
  bool agent_select = false;
  ocr::HudState hud_state;
  std::optional<std::string> lock_in_center;
  bool menu_recent = false;
  HudFeatures features;
  std::optional<ocr::LobbyEvidence> lobby;
  /// Taken by the next read, like the flags they stand for.
  bool progression = false;
  // Shares the one-time rule of `progression`: the test must set it again for a second report.
  bool capture_reinit = false;
  std::uint8_t end_screen = kEndScreenNothing;

  /// How often each reader was asked, by name.
  std::map<std::string, std::uint32_t, std::less<>> asked;
  std::vector<std::string> dumps;
  // Counts the calls only; `lobby` keeps its value, so a test that expects the evidence to be gone
  // must reset it.
  std::uint32_t lobby_clears = 0;

  [[nodiscard]] std::uint32_t times(std::string_view reader) const {
    // Looks the name up without inserting it, so asking about a reader that was never called gives
    // 0 and leaves the map as it was.
    const auto it = asked.find(reader);
    return it == asked.end() ? 0 : it->second;
  }
  /// The pixel test passing with F1 and F3 (enough to confirm), or failing them all.
  void hud(bool seen) {
    // Resets the remaining features too, so nothing from an earlier frame mixes with the new
    // flags.
    features = HudFeatures{};
    // The flags stand in order F1 to F4, so F2 and F4 fail in both cases.
    features.passed = {seen, false, seen, false};
  }

  // Not tallied, so times() cannot tell how often readiness was checked. The same holds for the
  // pixel features, the banner luma, the combat panel score and other plain getters here.
  bool ocr_ready() override { return ready; }
  std::optional<std::string> read_top_left_hud(const capture::CaptureFrame&) override {
    return count("top_left", top_left);
  }
  bool confirm_lock_in(const capture::CaptureFrame&) override { return count("lock_in", lock_in); }
  std::optional<std::string> read_lock_in_card(const capture::CaptureFrame&) override {
    return count("lock_in_card", lock_in_card);
  }
  std::optional<screens::AgentHoverRead> read_agent_hover(const capture::CaptureFrame&) override {
    return count("hover", hover);
  }
  std::optional<std::string> read_presentation_screen(const capture::CaptureFrame&) override {
    return count("presentation", presentation);
  }
  std::optional<ocr::LoadingScreenReading> read_loading_screen(const capture::CaptureFrame&) override {
    return count("loading", loading);
  }
  void dump_calibration_frame(const capture::CaptureFrame&, std::string_view label) override {
    // Copies the label, because the view need not outlive the call.
    dumps.emplace_back(label);
  }
  bool confirm_agent_select(const capture::CaptureFrame&) override { return count("agent_select", agent_select); }
  ocr::HudState classify_hud_state(const capture::CaptureFrame&) override { return count("hud_state", hud_state); }
  std::optional<std::string> read_lock_in_center(const capture::CaptureFrame&) override {
    return count("lock_in_center", lock_in_center);
  }
  bool menu_seen_recently() override { return menu_recent; }
  HudFeatures pixel_hud_features(const capture::CaptureFrame&) override { return features; }
  std::optional<ocr::LobbyEvidence> lobby_evidence_summary() override { return lobby; }
  void clear_lobby_sightings() override { ++lobby_clears; }
  // Returns the flag and clears it in one step: after progression = true the first call gives true
  // and the second false.
  bool take_progression_text() override { return std::exchange(progression, false); }
  bool take_capture_reinitialised() override { return std::exchange(capture_reinit, false); }
  std::uint8_t detect_match_end(const capture::CaptureFrame&) override { return count("end_screen", end_screen); }

  // ---- the round stages ----
  bool pressure = false;
  // One answer for the whole set of probes; a test cannot grant one probe and refuse another
  // through it.
  bool probes_granted = true;
  double banner_luma = 100.0;
  CombatPanelScore combat;
  std::optional<screens::BannerReading> banner;
  std::optional<ocr::BuyBannerReading> buy_banner;
  /// The strip text of the next read; nothing read when absent.
  std::optional<std::string> strip;
  std::optional<std::uint8_t> hp;
  std::optional<std::string> weapon;
  std::optional<std::string> callout;
  std::optional<std::string> sector;
  bool ult_ready = false;
  // Both sides have players left by default, so a test that is not about the counts does not
  // report an empty team by accident.
  ocr::AliveCounts alive{3, 2};
  /// What the kill banner stores as the killer text; nothing stored when absent.
  std::optional<std::string> killer;
  /// The card stands on the frame but its first read finds no killer, so
  /// the enlarged second read runs where it is allowed.
  bool killer_card_shown = false;
  std::vector<std::string> combat_agents;
  std::optional<std::string> spectated;
  ocr::RoundTimerReading timer_region;
  ocr::RoundTimerEstimate timer_estimate;
  std::optional<std::string> spawn_side;
  std::optional<std::string> hud_agent;

  bool ocr_pressure() override { return pressure; }
  bool gate_expensive_probe(ocr::ExpensiveProbe probe, std::uint64_t, bool) override {
    // Tallied under "gate:" plus the probe name, also when the probe is refused. This keeps the
    // request apart from the read itself, which has its own name.
    return count(std::string("gate:") + std::string(ocr::probe_name(probe)), probes_granted);
  }
  double banner_area_luma(const capture::CaptureFrame&) override { return banner_luma; }
  CombatPanelScore combat_report_panel_score(const capture::CaptureFrame&) override { return combat; }
  std::optional<screens::BannerReading> classify_round_banner(const capture::CaptureFrame&) override {
    return count("banner", banner);
  }
  std::optional<ocr::BuyBannerReading> read_buy_banner(const capture::CaptureFrame&) override {
    return count("buy_banner", buy_banner);
  }
  ocr::SpectatorStripReading read_spectator_strip(const capture::CaptureFrame&) override {
    // Counted by hand because the answer is assembled here and not held in a field.
    ++asked["strip"];
    ocr::SpectatorStripReading reading;
    reading.text = strip;
    // The status follows from whether text is present, not from what it says: an empty but present
    // string still counts as "ok".
    reading.status = strip ? "ok" : "ocr-yok";
    return reading;
  }
  /// The program's own health reader (over whatever engine the test set up) in place of `hp`.
  bool real_hp = false;
  std::optional<std::uint8_t> read_hp_armor(const capture::CaptureFrame& frame) override {
    // Uses the same tally name as the scripted answer, so checks on the number of health reads
    // hold in both modes.
    if (real_hp) return count("hp", ocr::read_hp_armor(frame));
    return count("hp", hp);
  }
  std::optional<std::string> read_equipped_weapon(const capture::CaptureFrame&) override {
    return count("weapon", weapon);
  }
  std::optional<std::string> read_location_callout(const capture::CaptureFrame&) override {
    return count("callout", callout);
  }
  std::optional<std::string> read_direction_sector(const capture::CaptureFrame&) override {
    return count("sector", sector);
  }
  bool read_ult_ready(const capture::CaptureFrame&) override { return count("ult", ult_ready); }
  ocr::AliveCounts read_alive_counts(const capture::CaptureFrame&) override { return count("alive", alive); }
  bool read_killed_by(const capture::CaptureFrame&, bool card_retry) override {
    ++asked["killed_by"];
    // A second read needs both the caller's permission and a card on the frame. With
    // killer_card_shown set and card_retry false, only "killed_by" is tallied and the result is
    // false.
    const bool retried = card_retry && killer_card_shown;
    if (retried) ++asked["killer_card_retry"];
    // The killer reaches the step through the match context, not through the return value, which
    // only tells whether the retry ran. Without a scripted killer the stored text is left alone.
    if (killer) (void)write_match_context([&](MatchContext& c) { c.killer_text = *killer; });
    return retried;
  }
  std::vector<std::string> read_combat_report(const capture::CaptureFrame&) override {
    return count("combat_report", combat_agents);
  }
  std::optional<std::string> read_spectating(const capture::CaptureFrame&) override {
    return count("spectating", spectated);
  }
  ocr::RoundTimerReading read_round_timer(const capture::CaptureFrame&) override {
    return count("timer_region", timer_region);
  }
  /// The program's own timer estimate (from whatever the strip reader recorded) in place of `timer_estimate`.
  bool real_timer_estimate = false;
  ocr::RoundTimerEstimate round_timer_estimate(bool not_live) override {
    // The real estimate gets the caller's not_live unchanged; the scripted one ignores it.
    if (real_timer_estimate) return count("timer_estimate", ocr::round_timer_estimate(not_live));
    return count("timer_estimate", timer_estimate);
  }
  std::optional<std::string> read_spawn_side(const capture::CaptureFrame&) override {
    return count("spawn_side", spawn_side);
  }
  std::optional<std::string> read_agent(const capture::CaptureFrame&) override { return count("agent", hud_agent); }

 private:
  template <typename T>
  T count(std::string_view reader, const T& answer) {
    // Tallies before answering, so a read that finds nothing counts too. The map needs an owned
    // string to insert a new name.
    ++asked[std::string(reader)];
    // Returns a copy, which leaves the test's field intact and is needed when the argument is a
    // temporary, as with the real health reader.
    return answer;
  }
};

// Overrides come in three kinds: some forward to the real rule unless an answer is set, some
// record the call and forward it, and some answer or record without forwarding. For the last kind
// the effects of the real rule do not happen, so a test must not expect them.
class ScriptedRules : public RealDetectionRules {
 public:
  // Stays in force once set, so later checks in the same test get the same verdict.
  std::optional<std::uint8_t> match_end_verdict;
  std::optional<ScoreFinal> score_final;
  std::optional<std::uint32_t> last_round;
  std::optional<std::string> stage;
  bool side_pending = false;

  std::vector<std::uint32_t> side_rounds;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offers;
  std::uint32_t match_end_checks = 0;

  std::uint8_t check_match_end_by_score() override {
    // Counted before the choice, so scripted and real checks both show up.
    ++match_end_checks;
    return match_end_verdict ? *match_end_verdict : RealDetectionRules::check_match_end_by_score();
  }
  ScoreFinal end_match_if_score_final() override {
    return score_final ? *score_final : RealDetectionRules::end_match_if_score_final();
  }
  std::uint32_t final_round_count(GameState phase, bool ends, std::uint32_t total) override {
    return last_round ? *last_round : RealDetectionRules::final_round_count(phase, ends, total);
  }
  // Recorded only. The real reconciliation does not run, so the side in the match context does not
  // change through this call.
  void reconcile_side_with_ocr(std::uint32_t round) override { side_rounds.push_back(round); }
  bool side_reconcile_pending() override { return side_pending; }
  std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right) override {
    // Recorded whatever the real rule then decides, so a refused pair appears in `offers` too.
    offers.emplace_back(left, right);
    return RealDetectionRules::apply_score_change(left, right);
  }
  std::string round_stage_of() override { return stage ? *stage : RealDetectionRules::round_stage_of(); }

  // ---- pick-up, agent select and match confirmation ----
  std::optional<bool> probe_urgent;
  std::vector<std::string> picks;
  std::vector<std::string> confirmations;
  std::vector<std::uint32_t> synced_rounds;
  std::uint32_t late_mode_reconciles = 0;
  std::uint32_t full_resets = 0;

  void confirm_agent_pick(std::string_view agent, bool role_seen, std::uint32_t tick) override {
    picks.emplace_back(agent);
    RealDetectionRules::confirm_agent_pick(agent, role_seen, tick);
  }
  // Counted but not carried out.
  void reconcile_side_late_mode() override { ++late_mode_reconciles; }
  void record_match_confirmation(std::string_view source) override {
    confirmations.emplace_back(source);
    RealDetectionRules::record_match_confirmation(source);
  }
  // Keeps the requested number without passing it on, so a test checks the request here and not a
  // changed round count.
  void sync_round_number(std::uint32_t round) override { synced_rounds.push_back(round); }
  void reset_match_state() override {
    // Counts the reset and still performs it, so the state that follows is the real one.
    ++full_resets;
    RealDetectionRules::reset_match_state();
  }
  bool match_end_probe_is_urgent() override {
    return probe_urgent ? *probe_urgent : RealDetectionRules::match_end_probe_is_urgent();
  }

  // ---- the round stages ----
  /// The backup re-read reports a committed change; taken by the next re-read.
  bool backup_change = false;
  std::uint8_t late_verdict = kNotALateResult;
  /// A pair the next re-read commits (as if read and adopted); taken by it.
  std::optional<ScorePair> reread_commits;
  // Unset means the real adoption runs; a set value replaces it along with its effects.
  std::optional<std::uint8_t> late_adoption;
  BuyBannerVerdict buy_verdict;
  bool timer_end = false;
  bool flawless = false;
  bool clutch = false;
  bool carried = false;
  bool death_title = false;
  std::uint32_t backup_reads = 0;
  std::uint32_t rereads = 0;
  std::vector<std::string> agent_confirms;
  std::vector<std::pair<std::string, std::uint32_t>> drift_checks;
  std::uint32_t round_latch_resets = 0;

  bool reread_score_for_backup(const capture::CaptureFrame&) override {
    ++backup_reads;
    // True for one re-read at most; a later call gives false until the test sets the flag again.
    return std::exchange(backup_change, false);
  }
  std::uint8_t late_score_result(std::uint32_t) override { return late_verdict; }
  void reread_score_now(const capture::CaptureFrame&) override {
    ++rereads;
    // With nothing scripted the re-read is still counted, but the match context stays as it was.
    if (!reread_commits) return;
    const ScorePair pair = *reread_commits;
    // Cleared before the write, so one scripted pair is committed once. The pair goes straight
    // into the context, past apply_score_change(), and therefore does not appear in `offers`.
    reread_commits.reset();
    (void)write_match_context([&](MatchContext& c) { c.committed_score = pair; });
  }
  std::uint8_t adopt_late_score() override {
    return late_adoption ? *late_adoption : RealDetectionRules::adopt_late_score();
  }
  BuyBannerVerdict evaluate_buy_banner_list() override { return buy_verdict; }
  bool confirm_round_timer_end(std::uint64_t) override { return timer_end; }
  bool judge_flawless_banner(bool, std::string_view, bool, std::uint64_t) override { return flawless; }
  /// The round_won each clutch inference was asked with.
  std::vector<bool> clutch_asks;
  bool infer_clutch_death(bool round_won, std::uint64_t) override {
    // Keeps the argument as well as the call, so a test can see which round result the step
    // believed in when it asked.
    clutch_asks.push_back(round_won);
    return clutch;
  }
  bool judge_carried_death() override {
    // A negative answer must leave the statics alone, since the step would otherwise see a
    // rollback that nobody judged.
    if (!carried) return false;
    // A positive verdict comes with these two changes: the rollback flag goes up and the ring of
    // positive death signals is emptied. `carried` is not used up, so further calls repeat them.
    detection_statics().carried_death_rollback.store(true);
    detection_statics().death_positive_ring.store(0);
    return true;
  }
  bool flag_death_screen_title() override { return death_title; }
  void confirm_agent_in_round(const capture::CaptureFrame&, std::string_view label, std::uint32_t) override {
    // Notes the label only; no agent is read or written to the record.
    agent_confirms.emplace_back(label);
  }
  void check_agent_drift(std::string_view agent, std::uint32_t round) override {
    drift_checks.emplace_back(std::string(agent), round);
  }
  void reset_round_latches() override {
    // Counted and forwarded, so the latches really are released between rounds.
    ++round_latch_resets;
    RealDetectionRules::reset_round_latches();
  }
};

}  // namespace orvek::detection
