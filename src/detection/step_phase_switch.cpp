// The round cycle outside the live round: into BuyPhase when a match is
// confirmed, BuyPhase to LiveRound with the per-round reset, PostRound back
// to BuyPhase, and the automatic reset after a match end; with the probes
// that run while a phase waits (side, agent, score re-read, round number).

#include <string>

#include "core/log.h"
#include "detection/banner_bookkeeping.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/detection_utils.h"
#include "detection/killer_retro.h"
#include "core/text.h"
#include "detection/mode_table.h"
#include "detection/round_sync.h"
#include "detection/round_stage_state.h"
#include "detection/round_stages.h"
#include "detection/round_timer_rules.h"
#include "detection/side_rules.h"
#include "ocr/log_safe_text.h"
#include "screens/kill_banner.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// These limits count frames handled in a phase, except the side interval in milliseconds and the
// ranked floor in seconds. The buy phase normally ends on a gone streak of 3; frame 7 is the way
// out when no buy text was ever seen, and frame 75 the ceiling when the text never goes away.
constexpr std::uint64_t kSideProbeIntervalMs = 10000;
constexpr std::uint32_t kBuyAdvanceFrames = 7;
constexpr std::uint32_t kBuyGoneFrames = 3;
constexpr std::uint32_t kBuyCeilingFrames = 75;
constexpr std::uint32_t kRankedFloorSeconds = 25;
constexpr std::uint32_t kPostRoundTimeoutFrames = 12;
// Last PostRound frame on which the spectator hold applies; frame 48 leaves the phase.
constexpr std::uint32_t kPostRoundHoldLast = 47;

// True on odd tick ids. It halves the waiting log lines and also lets seed_live_round_side work
// only on even ticks.
bool quiet(const RoundTick& rt) { return rt.tick.tick_id % 2 != 0; }

// Tries frames up to 8 densely, then 12 and 18, so that an agent still unknown gets two late
// attempts without a read on every frame.
bool agent_pick_frame(std::uint32_t bf) { return bf <= 8 || bf == 12 || bf == 18; }

/// Buy-phase counters back to the start of a fresh buy phase.
void restart_buy_counters() {
  auto& state = round_stage_state();
  state.buy_frames.store(0);
  state.buy_text_seen.store(false);
  state.buy_gone_streak.store(0);
  state.buy_gone_since_ms.store(0);
}

// Zero means "not set" for these stamps. Shared by the entry from the lobby and by
// leave_post_round; round_count is left alone.
void clear_live_round_stamps() {
  auto& statics = detection_statics();
  statics.live_round_ticks.store(0);
  statics.live_round_start_ms.store(0);
  statics.died_this_round.store(false);
  statics.death_tick.store(0);
  statics.death_time_ms.store(0);
  statics.death_positive_ring.store(0);
}

// Reached from QueueOrLobby, Loading and AgentSelect. Buy counters, recent reads and round latches
// are reset for all three; only the lobby entry clears the live-round stamps, and only the other
// two clear the score streak.
void enter_buy_phase(RoundTick& rt, DetectionRules& rules) {
  restart_buy_counters();
  if (rt.tick.entry_phase == GameState::QueueOrLobby) clear_live_round_stamps();
  clear_recent_reads();
  rules.reset_round_latches();
  if (rt.tick.entry_phase == GameState::QueueOrLobby) {
    log::info("state", "QueueOrLobby → BuyPhase (match confirmed)");
  } else {
    clear_score_streak();
    log::info("state", "{} → BuyPhase (match confirmed)", game_state_name(rt.tick.entry_phase));
  }
  rt.new_phase = GameState::BuyPhase;
}

// Decides whether this frame is worth a side read. A swap round probes on each frame without the
// gate; a missing side comes next, then a requested recheck or a round count divisible by 4, both
// through the gate.
void probe_side_in_buy(RoundTick& rt, DetectionReaders& readers, std::uint32_t bf) {
  const std::uint32_t r = detection_statics().round_count.load();
  const bool swap = is_swap_round(get_match_mode(), r);
  const bool needs_side = get_match_side().empty();
  auto& marks = SideMarks::instance();
  const bool request = marks.side_recheck_requested.load();
  bool probe = swap;
  if (!probe && needs_side) {
    probe = readers.gate_expensive_probe(ocr::ExpensiveProbe::side, kSideProbeIntervalMs, false);
  } else if (!probe && (request || (r != 0 && r % 4 == 0))) {
    probe = readers.gate_expensive_probe(ocr::ExpensiveProbe::side, kSideProbeIntervalMs, true);
  }
  if (!probe) return;
  // The request is cleared only once a probe really runs, so a refusal by the gate leaves it
  // pending for a later frame.
  if (request) {
    marks.side_recheck_requested.store(false);
    log::info("ocr-side", "frame {} round {}: banner ipucu istegiyle taraf probu kosuyor", bf, r);
  }
  if (const auto side = readers.read_spawn_side(rt.frame)) {
    (void)apply_half_turn_credit(*side, fmt::format("frame {}", bf));
  } else if (needs_side && (bf == 1 || bf == 4 || bf == 8)) {
    log::info("ocr-side", "frame {} round {}: still no side after multi-region sweep", bf, r);
  }
}

void probe_agent_in_buy(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules, std::uint32_t bf) {
  const auto& statics = detection_statics();
  const bool agent_known = !get_match_agent().empty();
  // Identifies the agent only while it is unknown, not locked by the presentation, and the player
  // is not spectating, since a spectator view may show somebody else's agent.
  if (agent_pick_frame(bf) && !statics.agent_locked_by_presentation.load() && !agent_known && !rt.spectating()) {
    rules.confirm_agent_in_round(rt.frame, "BuyPhase", bf);
  }
  const std::uint32_t r = statics.round_count.load();
  // A known agent is re-checked on two frames of every third round, and skipped under OCR
  // pressure. With a count of 6 the check is made for round 7, as the count covers rounds already
  // played.
  if (r != 0 && r % 3 == 0 && (bf == 2 || bf == 4) && agent_known && !readers.ocr_pressure() && !rt.spectating()) {
    if (const auto agent = readers.read_agent(rt.frame)) rules.check_agent_drift(*agent, r + 1);
  }
}

/// The per-round reset at the start of a live round.
void begin_live_round(DetectionRules& rules) {
  // Called from advance_to_live, which must have read buy_gone_since_ms and stamped the start time
  // beforehand, because the gone stamp is zeroed here.
  auto& statics = detection_statics();
  auto& state = round_stage_state();
  statics.live_round_entry_count.store(statics.round_count.load());
  state.buy_gone_since_ms.store(0);
  begin_live_round_death_signals();
  death_signal_state().suspect_death_flag.store(false);
  statics.carried_death_rollback.store(false);
  statics.location_read_mask.store(0);
  statics.death_signal_seen.store(false);
  statics.loss_banner_bits.store(0);
  RoundTimerState::instance().timer_evidence_seconds.store(0);
  state.begin_live_round();
  clear_spike_latch();
  clear_banner_window_marks();
  clear_banner_latches();
  screens::clear_retro_killer();
  (void)write_match_context([](MatchContext& c) {
    // A banner-derived score keeps its undo mark only until the next round
    // starts: from then on a read of the score before the banner is a stale
    // strip, not a contradiction of the banner, so the score stays as derived.
    drop_unconfirmed_provisional_score(c);
    // Logged here because the samples are emptied further down in the same callback.
    if (!c.alive_samples.empty()) {
      log::debug("loc-alive", "round alive samples dropped at round start: {}", c.alive_samples.size());
    }
    c.killer_text.clear();
    c.death_location.clear();
    c.death_location_source = DeathLocationSource::None;
    c.death_location_ms = 0;
    c.death_direction.clear();
    c.alive_location.clear();
    c.alive_location_ms = 0;
    c.alive_location_candidate.clear();
    c.alive_candidate_ms = 0;
    c.alive_candidate_misses = 0;
    c.last_seen_location.clear();
    c.last_seen_ms = 0;
    c.route.clear();
    c.death_moment_callout.clear();
    c.death_callout_certain = false;
    c.alive_samples.clear();
    c.damage_direction.clear();
    c.damage_direction_tick = 0;
    c.spectated_ally.clear();
    c.round_ai_text.clear();
    // Raised in the same callback that empties the per-round fields, so the new generation goes
    // together with the cleared context.
    round_stage_state().round_generation.fetch_add(1);
  });
  // Runs after the callback, so the score is snapshotted once its provisional mark has been dealt
  // with.
  rules.snapshot_prev_score();
  statics.agent_frozen_by_match.store(true);
  state.buy_gone_streak.store(0);
}

// Leaves the buy phase: stamps the start of the live round, runs the per-round reset and sets the
// new phase. gs and seen are the values the caller decided on, so the log shows the same evidence.
void advance_to_live(RoundTick& rt, DetectionRules& rules, std::uint32_t bf, std::uint32_t gs, bool seen) {
  auto& statics = detection_statics();
  auto& state = round_stage_state();
  statics.live_round_ticks.store(0);
  const std::uint64_t gone_since = state.buy_gone_since_ms.load();
  // A confirmed streak means the round began when the text first vanished, not now. If it vanished
  // at 100000 ms and the third missing frame comes at 102000 ms, the start is 100000. Without a
  // sighting of the text, or with a gone stamp later than now, the current time is used.
  const bool back_date = gs > kBuyGoneFrames - 1 && seen && gone_since != 0 && gone_since <= rt.now_ms;
  statics.live_round_start_ms.store(back_date ? gone_since : rt.now_ms);
  // The exchange clears the stamp, so this summary is logged once for each recorded close.
  if (const std::uint64_t close = state.counter_close_ms.exchange(0); close != 0) {
    log::info("", "{}", log_first_live_after_m3b(close, statics.round_start_stamp_ms.load(), rt.now_ms, seen));
  }
  begin_live_round(rules);
  if (gs < kBuyGoneFrames) {
    log::info("state", "BuyPhase → LiveRound (after {} frames = ~{}s)", bf, bf);
  } else {
    log::info("state",
              "BuyPhase → LiveRound (buy text gone {} ardisik kare, frame {} — canli-test #11 streak onayi; "
              "baslangic damgasi -{}ms, buy_seen={})",
              gs, bf, elapsed_between(rt.now_ms, statics.live_round_start_ms.load()), seen);
  }
  rt.new_phase = GameState::LiveRound;
}

// What the reads of one frame found; rebuilt on every frame, while the lasting evidence lives in
// round_stage_state().
struct BuyEvidence {
  bool banner_buy = false;
  std::optional<std::string> region_text;
};

/// The buy HUD on this frame keeps the gone streak at 0; its absence grows it.
void track_buy_hud(RoundTick& rt, DetectionReaders& readers, std::uint32_t bf, bool text_seen,
                   BuyEvidence& evidence) {
  // Frames 1 and 2 are never judged. After a fresh restart the streak therefore can't reach 3
  // before frame 5, from misses on frames 3, 4 and 5.
  if (bf <= 2 || !rt.ocr_ready) return;
  auto& state = round_stage_state();
  const ocr::HudState hud = readers.classify_hud_state(rt.frame);
  evidence.region_text = hud.banner;
  side_word(hud.side ? std::optional<std::string_view>(*hud.side) : std::nullopt, bf);
  if (hud.buy_words) state.buy_text_seen.store(true);
  const bool m3c = services::sw::buy_input_m3c();
  // With the m3c switch on, buy words from the banner reads also count as the HUD being present,
  // even when the HUD read missed them.
  const bool present = hud.buy_words || (m3c && text_seen);
  if (present) {
    state.buy_gone_streak.store(0);
    state.buy_gone_since_ms.store(0);
    return;
  }
  // A cursor hint makes the frame inconclusive under m3c: the streak neither grows nor resets.
  if (m3c && hud.cursor_hint) return;
  // Only the miss that takes the streak from 0 to 1 sets the stamp, so it keeps the first moment
  // of absence for the back-dating in advance_to_live.
  if (state.buy_gone_streak.fetch_add(1) == 0) state.buy_gone_since_ms.store(rt.now_ms);
}

// Gathers side, score, banner and agent reads for one buy frame, updates the gone streak, and then
// either advances to LiveRound or stays. The streak and the seen flag are loaded after
// track_buy_hud so that they include this frame.
void buy_phase_branch(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  auto& state = round_stage_state();
  auto& statics = detection_statics();
  const std::uint32_t bf = state.buy_frames.fetch_add(1) + 1;
  reattribute_killed_by();
  if (rt.banner_confirmed) log::info("block", "Banner in BuyPhase (frame {}) — IGNORED", bf);
  if (rt.ocr_ready) probe_side_in_buy(rt, readers, bf);
  if (bf == 2 || bf == 5) rules.reread_score_now(rt.frame);

  BuyEvidence evidence;
  if (rt.ocr_ready) {
    if (const auto banner = readers.read_buy_banner(rt.frame)) {
      evidence.banner_buy = banner->buy_words;
      if (banner->round) rules.sync_round_number(*banner->round);
    }
    probe_agent_in_buy(rt, readers, rules, bf);
  }
  const bool m3c = services::sw::buy_input_m3c();
  const bool text_seen = rt.banner_buy_words || evidence.banner_buy;
  if (text_seen) {
    // The exchange succeeds only while the stamp is still 0, so the first buy input keeps its time
    // and later sightings don't move it.
    std::uint64_t unset = 0;
    (void)statics.first_buy_input_ms.compare_exchange_strong(unset, rt.now_ms);
    if (m3c) state.buy_text_seen.store(true);
  }
  track_buy_hud(rt, readers, bf, text_seen, evidence);
  const std::uint32_t gs = state.buy_gone_streak.load();
  const bool seen = state.buy_text_seen.load();

  if (gs < kBuyGoneFrames && seen && bf >= kBuyCeilingFrames) {
    log::warn("state",
              "BuyPhase {} karedir buy metni okumaya devam ediyor — emniyet tavani ile zorla LiveRound (canli-test "
              "#11)",
              bf);
  }
  const std::string mode(core::trim_ascii(get_match_mode()));
  const std::uint64_t start = statics.round_start_stamp_ms.load();
  const std::uint64_t first_buy = statics.first_buy_input_ms.load();
  // The ranked floor can veto an advance. With m3c it is given the time of the first buy input, or
  // nothing if there was none; without it, only whether buy text was seen. Both also get the round
  // start stamp.
  const bool floor = m3c ? is_recent_in_ranked_at(mode, first_buy != 0 ? std::optional(first_buy) : std::nullopt,
                                                  start, rt.now_ms)
                         : is_recent_in_ranked(mode, seen, start, rt.now_ms);
  // Four ways out. With the streak at 3, frame 7 is always enough, and an earlier frame is too if
  // a round was counted or the text was seen: round count 4 can leave on frame 5. Below 3, a phase
  // without any buy text leaves at frame 7, which also covers OCR that never becomes ready, and
  // one with text waits for frame 75.
  const bool want = (gs >= kBuyGoneFrames && bf >= kBuyAdvanceFrames) ||
                    (gs >= kBuyGoneFrames && bf >= 3 && (statics.round_count.load() != 0 || seen)) ||
                    (gs < kBuyGoneFrames && !seen && bf >= kBuyAdvanceFrames) ||
                    (gs < kBuyGoneFrames && seen && bf >= kBuyCeilingFrames);
  // A vetoed advance loses nothing: the counters keep running, and the choice is made again on the
  // next frame.
  if (want && !floor) {
    advance_to_live(rt, rules, bf, gs, seen);
    return;
  }
  if (want && !quiet(rt)) {
    log::info("state",
              "BuyPhase {} kare — buy metni görülmedi, {} modunda buy girişinden {:.1f} sn < {} sn → LiveRound "
              "ERTELENDİ (K05 duvar-saati tabanı)",
              bf, mode, static_cast<double>(elapsed_between(rt.now_ms, start)) / 1000.0, kRankedFloorSeconds);
  }
  if (!quiet(rt)) {
    const std::optional<std::string_view> region =
        evidence.region_text ? std::optional<std::string_view>(*evidence.region_text) : std::nullopt;
    log::info("state", "BuyPhase {}/{} (buy_seen={} gone_streak={}/{}) buy_bolge={} {}", bf, kBuyAdvanceFrames, seen,
              gs, kBuyGoneFrames, describe_text_or_none(region),
              format_m3c_evidence(rt.banner_buy_words, evidence.banner_buy, static_cast<std::uint8_t>(gs), rt.now_ms,
                                  first_buy, m3c));
  }
  rt.new_phase = GameState::BuyPhase;
}

// Prepares the next buy phase from scratch. The frame counter must go back to 0 here, or the next
// PostRound would start past its timeout and skip the pf == 1 and pf == 2 work.
void leave_post_round(DetectionRules& rules) {
  auto& state = round_stage_state();
  auto& statics = detection_statics();
  state.post_round_frames.store(0);
  restart_buy_counters();
  clear_live_round_stamps();
  statics.alive_hp_sample.store(-1);
  statics.alive_hp_sample_tick.store(0);
  statics.alive_hp_sample_ms.store(0);
  state.ult_ready_reliable.store(false);
  state.ult_ready_streak.store(0);
  clear_recent_reads();
  rules.reset_round_latches();
}

// Waits until the HUD is back or 12 frames have passed, then moves to BuyPhase unless a dead
// player is still spectating. The score is re-read on the first frame, and a missing agent is
// tried on the second.
void post_round_branch(RoundTick& rt, DetectionRules& rules) {
  auto& state = round_stage_state();
  const auto& statics = detection_statics();
  const std::uint32_t pf = state.post_round_frames.fetch_add(1) + 1;
  reattribute_killed_by();
  if (rt.banner_confirmed) log::info("block", "Banner in PostRound (frame {}) — IGNORED (duplicate)", pf);
  if (pf == 1) rules.reread_score_now(rt.frame);
  if (pf == 2 && rt.ocr_ready && !statics.agent_locked_by_presentation.load() && get_match_agent().empty() &&
      !rt.spectating()) {
    rules.confirm_agent_in_round(rt.frame, "PostRound", pf);
  }
  // Two passed features are not enough by themselves; f1 or f3 must be set as well.
  const bool hud = rt.tick.hud_features_passed >= 2 && (rt.tick.hud_f1 || rt.tick.hud_f3);
  // A damaged context is not inspected and counts as having no latch, so only died_in_ended_round
  // can hold the phase then.
  const bool latch = !match_context().is_damaged() &&
                     match_context().inspect([](const MatchContext& c) { return is_last_round_death_latch(c); });
  const bool ready = hud || pf >= kPostRoundTimeoutFrames;
  // Staying is the default; only the branch that leaves overwrites it.
  rt.new_phase = GameState::PostRound;
  // The hold overrides both the HUD and the timeout. A player who died and still spectates is kept
  // from frame 12, or earlier if the HUD is confirmed, through frame 47. It ends as soon as the
  // spectator view goes, and frame 48 leaves regardless, so a stuck view can't block the cycle.
  if (ready && (latch || state.died_in_ended_round.load()) && pf <= kPostRoundHoldLast && rt.spectating()) {
    if (latch) {
      log::info("post-round", "latch round + spectator UI still visible (frame {}) — holding PostRound (no phantom "
                "BuyPhase)", pf);
    } else {
      log::info("post-round",
                "died-this-round + spectator UI still visible (frame {}) — holding PostRound (K05: hayalet "
                "BuyPhase/LiveRound yok; {} karede kendini kapatır)",
                pf, kPostRoundHoldLast + 1);
    }
  } else if (ready) {
    if (hud) {
      log::info("state", "PostRound → BuyPhase (HUD confirmed after {} frames)", pf);
    } else {
      log::info("state", "PostRound → BuyPhase (TIMEOUT after {} frames, {} rounds)", pf, statics.round_count.load());
    }
    leave_post_round(rules);
    rt.new_phase = GameState::BuyPhase;
    return;
  }
  if (!quiet(rt)) log::info("state", "PostRound: waiting {}/{}", pf, kPostRoundTimeoutFrames);
}

void match_ended_branch(RoundTick& rt, DetectionRules& rules) {
  auto& statics = detection_statics();
  // fetch_add returns the old count, so calls seeing 0 and 1 stay in MatchEnded and the third one
  // resets.
  if (statics.match_ended_ticks.fetch_add(1) < 2) {
    rt.new_phase = GameState::MatchEnded;
    return;
  }
  log::info("state", "MatchEnded → QueueOrLobby (auto-reset)");
  // The reset empties MatchContext. The finalisation may still be sending the
  // match when this tick comes, so the match as it stood is kept first and
  // finished_match() hands it out afterwards; a finalisation that runs before
  // this reset reads MatchContext itself or snapshot_finished_match().
  round_stage_state().finished_match.assign(snapshot_finished_match());
  rules.reset_match_state();
  rt.new_phase = GameState::QueueOrLobby;
}

}  // namespace

// Runs one tick of the round cycle. new_phase starts as the entry phase, so a branch that sets
// nothing leaves the phase as it was, and WatchingStopped relies on that.
void run_phase_switch(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  rt.new_phase = rt.tick.entry_phase;
  switch (rt.tick.entry_phase) {
    case GameState::QueueOrLobby:
    case GameState::Loading:
    case GameState::AgentSelect:
      enter_buy_phase(rt, rules);
      return;
    case GameState::BuyPhase:
      buy_phase_branch(rt, readers, rules);
      return;
    case GameState::LiveRound:
      run_live_round_branch(rt, readers, rules);
      return;
    case GameState::PostRound:
      post_round_branch(rt, rules);
      return;
    case GameState::MatchEnded:
      match_ended_branch(rt, rules);
      return;
    case GameState::WatchingStopped:
      return;
  }
}

// Fills in a side still missing once the live round is under way. It only ever writes into an
// empty side; correcting a known one is left to the buy-phase probe.
void seed_live_round_side(RoundTick& rt, DetectionReaders& readers) {
  const auto& statics = detection_statics();
  const std::uint32_t rounds = statics.round_count.load();
  const std::uint32_t lr = statics.live_round_ticks.load();
  // The 20-tick limit applies only when rounds have been counted; with a count of 0 the seed may
  // be tried at any point of the round.
  if (quiet(rt) || !rt.ocr_ready || (rounds != 0 && lr > 20)) return;
  if (!get_match_side().empty()) return;
  // The side label stands on the line under the minimap while the player is
  // in spawn; when that line named a place on this tick or the one before
  // (the alive samples are taken every other tick), the player is out of
  // spawn and the sweep of fifteen places, about 150 ms of an in-round
  // frame, would find nothing. Only the spawn line has shown a side on real
  // frames.
  if (const std::uint32_t place = round_stage_state().place_read_tick.load(); place != 0 && lr <= place + 1) return;
  // Asked last, after the cheap exits, so the gate is not consulted for a sweep that would be
  // skipped anyway. With a place read on tick 9, ticks 9 and 10 stop above and tick 11 gets here.
  if (!readers.gate_expensive_probe(ocr::ExpensiveProbe::side, kSideProbeIntervalMs, false)) return;
  const std::optional<std::string> side = readers.read_spawn_side(rt.frame);
  if (!side) return;
  bool stored = false;
  (void)write_match_context([&](MatchContext& c) {
    // Checked again inside the write, because the side may have been set while the read was
    // running. The value already there wins, and stored stays false so that neither the log line
    // nor the lock round is written.
    if (!c.side.empty()) return;
    c.side = *side;
    stored = true;
  });
  if (!stored) return;
  log::info("ocr-side", "LiveRound seed lr={} locked '{}' (was empty)", lr, ocr::clean_ocr_text(*side));
  // Without a counted round there is no round number to record, so the lock mark keeps its former
  // value.
  if (rounds != 0) SideMarks::instance().ocr_side_lock_round.store(rounds);
}

}  // namespace orvek::detection
