// Stage 8 of the detection step: the agent-select screen. Seeing it rolls a
// false confirmation back, wipes the per-match context on the first entry
// of a match, lets the HUD-state and agent readers fill the new context, and
// ends the tick with AgentSelect.

#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "detection/agent_screen_note.h"
#include "detection/banner_notes.h"
#include "detection/buy_banner_evidence.h"
#include "detection/death_signal_state.h"
#include "detection/first_confirm.h"
#include "detection/match_confirmation.h"
#include "detection/round_stage_state.h"
#include "detection/round_sync.h"
#include "detection/score_policy.h"
#include "detection/side_rules.h"
#include "detection/step_stages.h"
#include "ocr/agent_marks.h"
#include "ocr/log_safe_text.h"
#include "ocr/score_stats.h"
#include "screens/map_inference.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {
namespace {

// This limit applies when no_round_evidence is false; a confirmed match without evidence of a
// played round is checked however long it has been confirmed.
constexpr std::uint32_t kScreenCheckMaxConfirmedTicks = 59;
constexpr std::uint64_t kPickingReadMaxAgeMs = 5000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

// Agent select cannot be up in a match that already played a round.
bool no_round_evidence(const TickContext& tick) {
  // Also false for a tick whose match is not confirmed, so a false result does not by itself mean
  // that a round was played.
  const auto& statics = detection_statics();
  return tick.match_confirmed && !statics.died_this_round.load() && statics.banner_wins.load() == 0 &&
         statics.banner_losses.load() == 0;
}

// The picking words of the roster strip inside a confirmed match: with the
// switch on they undo the confirmation like the screen itself, otherwise
// they are only reported, once per reading.
bool chatter_says_agent_select(bool evidence_free, bool screen_seen, const TickContext& tick) {
  const std::int64_t read_at = ocr::picking_words_seen_at();
  if (read_at == 0 || !evidence_free || tick.round_count != 0 || !tick.match_confirmed || screen_seen) return false;
  // A reading whose age cannot be determined is ignored, as is one older than 5000 ms; exactly
  // 5000 ms still counts.
  const std::optional<std::uint64_t> age = age_since_ms(static_cast<std::uint64_t>(read_at));
  if (!age || *age > kPickingReadMaxAgeMs) return false;
  if (services::sw::chatter_unconfirm()) {
    log::info("state",
              "★ takım şeridi/ajan bölgesi '… seçiyor' okudu (yaş {} ms) — kanıtsız maç onayı ajan seçimi içinde, "
              "geri alınıyor (DK3/M8a; ORVEK_CHATTER_UNCONFIRM=1)",
              *age);
    return true;
  }
  // The same reading stays fresh over many ticks. Exchanging its time stamp lets it be logged
  // once, and a new reading with another stamp is logged again.
  if (StepStageState::instance().picking_logged_at.exchange(read_at) != read_at) {
    log::info("state",
              "(gözlem) takım şeridi/ajan bölgesi '… seçiyor' okudu (yaş {} ms) — kanıtsız maç onayı ajan seçimi "
              "içinde OLABİLİR; geri ALINMADI (DK3/M8a KAPALI — açmak için ORVEK_CHATTER_UNCONFIRM=1)",
              *age);
  }
  return false;
}

// Undoes a confirmation made while the match was still in agent select. It has to run before the
// caller zeroes confirmed_ticks, which the first log line reports.
void roll_back_false_confirmation() {
  auto& statics = detection_statics();
  log::info("state", "★ AGENT SELECT detected via OCR — unconfirming false match (match_frames={})",
            statics.confirmed_ticks.load());
  if (const std::uint64_t dropped = forget_first_confirm_after_rollback(); dropped != 0) {
    log::info("match",
              "(D4c) bekleyen ilk-onay gecikmesi ({} ms, kova {}) düştü ({}) — telemetriye SAYILMADI; ilk-onay "
              "ölçümü sonraki onaya devredildi",
              dropped, first_confirm_bucket(dropped), "sahte onay geri alındı (H6f)");
  }
  // The exchange takes the stamp and clears it in one step, so the next confirmation starts
  // without an old time.
  const std::uint64_t confirmed_at = FirstConfirmState::instance().match_confirmed_at_ms.exchange(0);
  const std::uint64_t now = now_ms();
  // A missing stamp or one later than now would make the unsigned subtraction meaningless, so such
  // a rollback is recorded without a duration.
  if (confirmed_at != 0 && confirmed_at <= now) {
    const std::uint64_t held = now - confirmed_at;
    log::info("match", "(H6f) sahte maç onayı geri alındı — onay→geri alma {} ms (telemetri {})", held,
              "match_unconfirmed_false");
    services::record_error_code_value("match_unconfirmed_false", held);
  } else {
    log::info("match", "(H6f) sahte maç onayı geri alındı — onay anı bilinmiyor (telemetri {}, süresiz)",
              "match_unconfirmed_false");
    services::record_error_code("match_unconfirmed_false");
  }
  statics.match_confirmed.store(false);
  // The streak goes back to zero with the flag, so ticks that led to the false confirmation do not
  // count towards the next one.
  statics.confirmation_streak.store(0);
}

// A presentation map of this match read shortly before the wipe is still the
// map being loaded, so it survives the wipe; anything else is dropped.
void reapply_presentation_map(MatchContext& context, HeldLines& lines) {
  const AgentScreenNote slot = take_presentation_map();
  if (slot.at_ms == 0) return;
  // An age that cannot be determined counts as 0, which leaves the decision to the text, the
  // generation and the round count.
  const std::uint64_t age = age_since_ms(slot.at_ms).value_or(0);
  const std::uint32_t generation = MatchContextStore::instance().match_generation.load();
  const std::uint32_t rounds = detection_statics().round_count.load();
  const std::string shown = ocr::clean_ocr_text(slot.text);
  // The map must belong to the current match generation, be younger than the limit and come with
  // no round counted. An age equal to kPresentationMapMaxAgeMs is already too old.
  if (slot.text.empty() || age >= kPresentationMapMaxAgeMs || slot.generation != generation || rounds != 0) {
    lines.info("match-ctx", "present-gate map '{}' NOT re-applied after wipe (age={}s epoch={}/{} rounds={})", shown,
               age / 1000, slot.generation, generation, rounds);
    return;
  }
  context.map = slot.text;
  lines.info("match-ctx", "map re-applied after AgentSelect wipe '{}' (age={}s)", shown, age / 1000);
  auto& confirm = FirstConfirmState::instance();
  confirm.map_reapplied.store(true);
  confirm.loading_title_misses.store(0);
}

// Takes the counters, marks and latches kept outside MatchContext back to their start values. Each
// belongs to the match whose context was just wiped; a leftover round count or applied swap would
// be reckoned against the new match's side and score.
void clear_match_counters() {
  auto& statics = detection_statics();
  statics.round_count.store(0);
  DetectionStepState::instance().side_reconciled_round.store(0);
  RoundDriftMarks::instance().clear();
  // Goes with the clearing of the side text in wipe_match_context: the applied swaps and lock
  // round describe a side that no longer exists.
  reset_side_marks();
  auto& marks = ScoreMarks::instance();
  marks.committed_score_packed.store(0);
  marks.committed_high_score.store(0);
  ocr::snapshot_ocr_stats();
  clear_score_streak();
  BuyBannerEvidence::instance().clear();
  clear_score_latches();
  statics.agent_locked_by_presentation.store(false);
  statics.agent_frozen_by_match.store(false);
  statics.agent_pick_confirmed.store(false);
  DeathSignalState::instance().ally_agent_names.assign({});
  statics.banner_wins.store(0);
  statics.banner_losses.store(0);
  BannerNotes::instance().match_point_title_round.store(0);
  BannerNotes::instance().half_end_title_round.store(0);
  screens::reset_map_inference();
}

// The agent-select screen's own reading of map, mode and side.
void store_hud_state(const capture::CaptureFrame& frame, DetectionReaders& readers, DetectionRules& rules) {
  // The screen is read before the write begins. A field the reader did not find leaves the stored
  // value as it is.
  const ocr::HudState state = readers.classify_hud_state(frame);
  bool mode_changed = false;
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    if (state.map && *state.map != context.map) {
      lines.info("ocr-state", "Map detected: {}", ocr::clean_ocr_text(*state.map));
      context.map = *state.map;
    }
    // write_detected_mode may decline the reading, and only a mode it reports as Stored leads to
    // the side reconciliation below.
    if (state.mode && write_detected_mode(context, *state.mode, lines) == ModeWrite::Stored) {
      lines.info("ocr-state", "Mode detected: {}", *state.mode);
      mode_changed = true;
    }
    if (state.side && *state.side != context.side) {
      lines.info("ocr-state", "Side detected: {}", *state.side);
      context.side = *state.side;
    }
  });
  lines.flush();
  // Called after the write has returned because the reconciliation writes to MatchContext itself,
  // and because it needs the mode and side stored just above.
  if (mode_changed) rules.reconcile_side_late_mode();
}

void store_agent(const std::string& agent, std::string_view line) {
  // The line is logged only if the agent was really written.
  if (write_match_context([&](MatchContext& context) { context.agent = agent; })) log::info("ocr-agent", "{}", line);
}

void read_agents(const capture::CaptureFrame& frame, DetectionReaders& readers) {
  auto& statics = detection_statics();
  // Taken before the hover read. On a tick that starts with no agent, a hover may fill it in and
  // the presentation and lock-in reads still follow; on the next tick the agent is no longer empty
  // and the function stops after the hover part.
  const bool agent_was_empty = get_match_agent().empty();
  // Once the pick is confirmed, a hover over another agent must not replace it.
  if (!statics.agent_pick_confirmed.load()) {
    if (const auto hover = readers.read_agent_hover(frame)) {
      const std::string current = get_match_agent();
      if (hover->agent != current) {
        store_agent(hover->agent, fmt::format("hover update: '{}' → '{}'", ocr::clean_ocr_text(current),
                                              ocr::clean_ocr_text(hover->agent)));
      }
    }
  }
  if (!agent_was_empty) return;
  if (const auto agent = readers.read_presentation_screen(frame)) {
    store_agent(*agent, fmt::format("presentation-screen confirmed: '{}'", ocr::clean_ocr_text(*agent)));
    return;
  }
  if (!readers.confirm_lock_in(frame)) return;
  // The lock-in is confirmed even if the card then cannot be read; in that case an agent stored
  // from the hover stays.
  statics.agent_pick_confirmed.store(true);
  if (const auto card = readers.read_lock_in_card(frame)) {
    store_agent(*card, fmt::format("AgentSelect lock-in confirmed: '{}'", ocr::clean_ocr_text(*card)));
  }
}

// Order matters here: the rollback reports confirmed_ticks before they are zeroed, and the wipe
// comes before the readers so that it does not erase what they have just stored.
DetectionTickResult enter_agent_select(const capture::CaptureFrame& frame, const TickContext& tick,
                                       DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  statics.agent_select_seen_ms.store(now_ms());
  statics.last_agent_select_tick.store(tick.tick_id);
  if (statics.match_confirmed.load()) roll_back_false_confirmation();
  round_stage_state().buy_frames.store(0);
  statics.confirmed_ticks.store(0);
  // The latch is touched only when the step entered from another phase. If the phase flickers away
  // from AgentSelect and back, the latch is already set and the context filled so far is kept.
  if (tick.entry_phase != GameState::AgentSelect && !StepStageState::instance().agent_select_seen.exchange(true)) {
    wipe_match_context();
  }
  // The picking words can lead here without the readers being ready; the phase still changes, but
  // nothing is read.
  if (readers.ocr_ready()) {
    store_hud_state(frame, readers, rules);
    read_agents(frame, readers);
  }
  if (tick.entry_phase != GameState::AgentSelect) {
    log::info("state", "{} → AgentSelect (OCR confirmed)", game_state_name(tick.entry_phase));
  }
  statics.set_phase(GameState::AgentSelect);
  return agent_select_result(tick);
}

}  // namespace

void wipe_match_context() {
  detection_statics().agent_select_seen_ms.store(now_ms());
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    context.agent.clear();
    context.map.clear();
    // Must precede reapply_presentation_map, which sets this flag to true when it keeps a map. The
    // map is likewise cleared first, since the reapplied text would otherwise be erased.
    FirstConfirmState::instance().map_reapplied.store(false);
    reapply_presentation_map(context, lines);
    context.mode.clear();
    context.side.clear();
    context.recent_agent_reads.clear();
    context.round_ledger.clear();
    context.committed_score.reset();
    context.previous_score.reset();
  });
  lines.flush();
  // Runs after the write because reapply_presentation_map checks the old round count. With the
  // counter zeroed first, a map noted after several rounds would pass that test.
  clear_match_counters();
  log::info("state",
            "*→AgentSelect — wiped per-match context (agent/map/mode/side/enemies/history/score) + released agent "
            "freeze-locks");
  detection_statics().agent_select_wipes.fetch_add(1);
}

DetectionTickResult agent_select_result(const TickContext& tick) {
  DetectionTickResult result = tick_result(tick, GameState::AgentSelect);
  // The agent-select result reports round 0 whatever the tick carried.
  result.round = 0;
  return result;
}

std::optional<DetectionTickResult> detect_agent_select(const capture::CaptureFrame& frame, TickContext& tick,
                                                       DetectionReaders& readers, DetectionRules& rules) {
  const bool evidence_free = no_round_evidence(tick);
  bool screen = false;
  // The screen is looked for on even ticks with no round counted. A round HUD on the frame rules
  // it out before the agent-select read is tried.
  if (tick.round_count == 0 && tick.tick_id % 2 == 0 && readers.ocr_ready() &&
      (evidence_free || detection_statics().confirmed_ticks.load() <= kScreenCheckMaxConfirmedTicks)) {
    // The screen's two plain reads cost about a third of a first-round tick
    // over the scene of a live round, on every other tick of the round.
    screen = !round_hud_on_frame(frame, tick, readers) && readers.confirm_agent_select(frame);
  }
  // Evaluated on odd ticks too, so a fresh picking reading can undo the confirmation on a tick
  // that skips the screen check. If the screen was seen, the words are not consulted.
  const bool chatter = chatter_says_agent_select(evidence_free, screen, tick);
  if (!screen && !chatter) return std::nullopt;
  return enter_agent_select(frame, tick, readers, rules);
}

}  // namespace orvek::detection
