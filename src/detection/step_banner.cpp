// The round-banner stage and the in-round pre-checks of a confirmed tick:
// banner hits collected in an 8 s window and confirmed on two hits, one
// strong hit or one clean hit at match point; the score backup of the live
// round; buy text inside the live round; the combat-report pixel score; and
// the death-screen signal. Nothing here ends the tick or changes the phase.

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "detection/banner_bookkeeping.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/inferred_deaths.h"
#include "detection/late_results.h"
#include "detection/mode_table.h"
#include "detection/round_stage_state.h"
#include "detection/round_stages.h"
#include "screens/match_end.h"
#include "screens/round_banner.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Runs five stages over one shared RoundTick, and their order matters. The banner stage and the
// score re-read go first because a confirmed banner or a changed score on the tick switches off
// the live buy-text read. The combat-report stage must put its score on the tick before the
// death-screen stage compares it with the threshold. State that outlives a tick, such as the hit
// window, the latched candidate and the last result, is kept in the shared statics, the round
// stage state and the match context.
constexpr double kFlashLuma = 215.0;
constexpr std::uint64_t kBannerWindowMs = 8000;
// Used only for the log texts; it has to change together with the millisecond window above.
constexpr std::uint32_t kBannerWindowSeconds = 8;
constexpr double kCombatDeathScore = 25.0;

bool is_live(const RoundTick& rt) { return rt.tick.entry_phase == GameState::LiveRound; }
bool even_tick(const RoundTick& rt) { return rt.tick.tick_id % 2 == 0; }

// A weak elimination gets its own bit, so an inferred loss stays apart from a read one. A reading
// with no end kind gives 0, which leaves the collected bits as they are when OR-ed in.
std::uint8_t loss_bit(const screens::BannerReading& reading) {
  switch (reading.end_kind) {
    case screens::RoundEndKind::elimination:
      return reading.weak ? kLossEliminatedInferred : kLossEliminated;
    case screens::RoundEndKind::spike_defused:
      return kLossDefused;
    case screens::RoundEndKind::spike_detonated:
      return kLossDetonated;
    case screens::RoundEndKind::none:
      break;
  }
  return 0;
}

/// Reads the banner area unless it flashes; the reading feeds the loss kind
/// and the score policy at once.
std::optional<screens::BannerReading> read_banner(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules,
                                                  double luma) {
  // Checked before any OCR. The test is strict, so a brightness of exactly 215 is still read. A
  // flashing frame counts as a tick without a banner, and its log line is limited to even ticks.
  if (luma > kFlashLuma) {
    if (even_tick(rt)) {
      log::info("banner-flash", "skipping window slot — banner region brightness {} > 215", luma);
    }
    return std::nullopt;
  }
  // Marked before the classifier runs, so a live tick whose read finds no banner is marked too.
  if (is_live(rt) && rt.ocr_ready) mark_banner_window();
  if (!rt.ocr_ready) return std::nullopt;
  std::optional<screens::BannerReading> reading = readers.classify_round_banner(rt.frame);
  if (!reading) return std::nullopt;

  log::info("banner", "★★★ OCR {} ({}{}) DETECTED ★★★", reading->won ? "WON" : "LOST", reading->label,
            reading->ambiguous ? ", AMBIGUOUS" : "");
  // Loss kinds add up instead of replacing each other. This and the score change below happen
  // before the caller looks at the hold flag or the damaged record, so they apply even to a hit
  // that is kept out of the window.
  if (!reading->won) detection_statics().loss_banner_bits.fetch_or(loss_bit(*reading));
  const ocr::ScorePairReading score = readers.read_score_pair(rt.frame);
  if (score.confirmed) rules.apply_score_change(score.confirmed->first, score.confirmed->second);
  return reading;
}

/// The match-point test that allows a single clean hit to confirm.
bool at_match_point(const RoundTick& rt) {
  const auto& statics = detection_statics();
  const auto [mode, committed] = match_context().inspect(
      [](const MatchContext& c) { return std::make_pair(c.mode, c.committed_score); });
  const std::uint32_t r = mode_rounds_to_win(mode);
  // A mode without a round target has no match point. The early return also keeps the unsigned r -
  // 1 below from wrapping round to a huge number.
  if (r == 0) return false;
  const std::uint32_t w = statics.banner_wins.load();
  const std::uint32_t l = statics.banner_losses.load();
  // With the switch off, one side must be exactly one round short: for r = 13, 12 wins pass and 13
  // do not. With it on, 12 or more pass, and the title or the committed score can also prove match
  // point.
  if (!services::sw::match_point_m2()) return r == w + 1 || r == l + 1;
  // The title must belong to the round one past the tick's count, so a title noted for an earlier
  // round does not qualify.
  const bool titled = BannerNotes::instance().match_point_title_round.load() == rt.tick.round_count + 1;
  const bool scored = committed && (committed->left >= r - 1 || committed->right >= r - 1);
  return w >= r - 1 || l >= r - 1 || titled || scored;
}

struct WindowCount {
  std::size_t hits = 0;
  std::uint64_t oldest_ms = 0;
};

/// Adds this tick's hit (when it counts), drops hits older than the window
/// and answers what is left.
WindowCount update_window(std::uint64_t now, bool add_hit) {
  WindowCount out;
  detection_statics().banner_window_instants.write([&](std::vector<std::uint64_t>& hits) {
    if (add_hit) hits.push_back(now);
    // The now > at test prevents unsigned underflow when a stamp lies ahead of now; such a hit is
    // kept. An age of 8000 ms stays and 8001 ms is dropped.
    std::erase_if(hits, [now](std::uint64_t at) { return now > at && now - at > kBannerWindowMs; });
    out.hits = hits.size();
    // The window can be empty even on a confirming tick, when a strong hit was held out of it; the
    // current time then stands in as the oldest hit.
    out.oldest_ms = hits.empty() ? now : *std::min_element(hits.begin(), hits.end());
  });
  return out;
}

// Takes the result from the last stored banner, not from a vote over the window: a WON hit
// followed by a LOST hit confirms as lost.
void confirm_banner(RoundTick& rt, const WindowCount& window, bool single_hit, double luma) {
  auto& state = round_stage_state();
  auto& statics = detection_statics();
  rt.banner_confirmed = true;
  rt.banner_won = state.last_banner_won.load();
  rt.banner_ambiguous = state.last_banner_ambiguous.load();
  state.banner_confirmations.fetch_add(1);
  if (single_hit && window.hits < 2) {
    state.single_hit_confirm.store(true);
    log::info("banner", "CONFIRMED (strong single-hit, region_bright={})", luma);
  } else {
    state.single_hit_confirm.store(false);
    log::info("banner", "CONFIRMED ({} hit / {}s zaman-penceresi, region_bright={})", window.hits,
              kBannerWindowSeconds, luma);
  }
  statics.hudless_ticks.store(0);
  // The round end is dated to the first hit, not to the confirming one: hits at 10000 and 13000 ms
  // give 10000.
  state.banner_time_ms.store(window.oldest_ms);
  statics.round_end_ms.store(window.oldest_ms);
  // Emptied so that the hits just used cannot pair with the next one.
  detection_statics().banner_window_instants.assign({});
  (void)write_match_context([&](MatchContext& context) {
    rt.banner_text = context.last_banner_kind.empty() ? std::string("none") : context.last_banner_kind;
    context.round_flags.fill(0);
  });
}

void note_candidate(RoundTick& rt, const screens::BannerReading& reading, std::size_t hits) {
  auto& statics = detection_statics();
  round_stage_state().banner_candidates.fetch_add(1);
  log::info("banner", "Candidate {} hit / {}s pencere — waiting for confirmation", hits, kBannerWindowSeconds);
  if (!is_live(rt) || reading.ambiguous || reading.weak) return;
  statics.round_end_banner_candidate.store(true);
  const std::uint8_t result = reading.won ? kRoundWon : kRoundLost;
  // The first clean result is latched and an opposite one turns it into "both". After that neither
  // result equals the latch, so it stays "both".
  const std::uint8_t latched = statics.banner_candidate.load();
  if (latched == kRoundUnknown) {
    statics.banner_candidate.store(result);
  } else if (latched != result) {
    statics.banner_candidate.store(kBannerCandidateBoth);
  }
  statics.banner_candidate_ms.store(rt.now_ms);
}

void banner_stage(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  const double luma = readers.banner_area_luma(rt.frame);
  const std::optional<screens::BannerReading> reading = read_banner(rt, readers, rules, luma);
  rt.banner_read = reading.has_value();
  const bool hold_slot = screens::BannerFlags::instance().hold_slot.load();
  if (hold_slot && even_tick(rt)) {
    log::info("banner-pollution", "skipping window slot — banner OCR picked up non-game text");
  }

  // A damaged record makes the tick banner-less.
  if (match_context().is_damaged()) return;
  auto& state = round_stage_state();
  if (reading) {
    if (is_live(rt)) {
      state.banner_in_live.store(true);
      if (!reading->ambiguous) stamp_banner_in_buy();
    }
    // Stored before the window is counted, because confirm_banner reads the result, the ambiguity
    // and the label from here.
    state.last_banner_won.store(reading->won);
    state.last_banner_ambiguous.store(reading->ambiguous);
    const std::string label(reading->label);
    (void)write_match_context([&](MatchContext& context) { context.last_banner_kind = label; });
  }
  // Also called without a hit, so that old ones expire. The hold flag only keeps this hit out of
  // the count; a strong or match-point hit can still confirm below.
  const WindowCount window = update_window(rt.now_ms, reading && !hold_slot);
  const bool strong = reading && screens::BannerFlags::instance().strong_hit.load();
  bool fast = false;
  if (reading && !reading->weak && !reading->ambiguous && at_match_point(rt)) {
    fast = true;
    if (!strong) log::info("banner", "match-point single-hit fast-confirm (mode={})", get_match_mode());
  }
  if (window.hits > 1 || strong || fast) {
    confirm_banner(rt, window, strong || fast, luma);
  } else if (reading) {
    note_candidate(rt, *reading, window.hits);
  }
}

/// The score re-read of the live round: every third live frame, and after a
/// death on each of the next twelve ticks, then on even or third frames.
void score_backup(RoundTick& rt, DetectionRules& rules) {
  if (!is_live(rt)) return;
  auto& state = round_stage_state();
  const std::uint32_t f = detection_statics().live_round_ticks.load();
  bool run = false;
  if (!detection_statics().died_this_round.load()) {
    // Held at zero while the player lives, so the denser re-reading starts counting at the death.
    state.backup_died_ticks.store(0);
    run = f >= 5 && f % 3 == 0;
  } else {
    const std::uint32_t k = state.backup_died_ticks.fetch_add(1);
    // k is the count before the increment, so 0 to 11 are the twelve dense ticks. Afterwards
    // frames 20 and 21 run and 23 does not.
    run = f >= 5 && (k <= 11 || f % 2 == 0 || f % 3 == 0);
  }
  if (!run || !rules.reread_score_for_backup(rt.frame)) return;
  // A re-read that answers true starts a new run of twelve dense ticks.
  state.backup_died_ticks.store(0);
  // A change that settles the round already closed is no end of this one.
  rt.score_changed = rules.late_score_result(rt.tick.round_count) == kNotALateResult;
}

void live_buy_text(RoundTick& rt, DetectionReaders& readers) {
  const std::uint32_t f = detection_statics().live_round_ticks.load();
  if (is_live(rt) && !rt.score_changed && !rt.banner_confirmed && f >= 5 && f % 3 == 0 && rt.ocr_ready) {
    if (const auto reading = readers.read_buy_banner(rt.frame)) {
      rt.live_buy_reading = true;
      rt.live_buy_words = reading->buy_words;
    }
  }
  // The exchange consumes the flag in every phase, so words seen outside the live round cannot be
  // credited to a later live tick.
  rt.banner_buy_words = screens::BannerFlags::instance().buy_words_seen.exchange(false);
  if (is_live(rt) && (rt.live_buy_reading || rt.banner_buy_words)) stamp_banner_in_buy();
}

void combat_report(RoundTick& rt, DetectionReaders& readers) {
  const CombatPanelScore panel = readers.combat_report_panel_score(rt.frame);
  rt.combat_score = panel.score;
  const auto whole = static_cast<std::int32_t>(panel.score);
  // Logged only when the whole-number part changes: 25.1 after 25.9 is silent, while the tick
  // keeps the fraction.
  if (round_stage_state().last_combat_score.exchange(whole) != whole) {
    log::info("combat-rpt", "dark={:.1f}% red={:.1f}% → score={}", panel.dark_share * 100, panel.red_share * 100,
              whole);
  }
}

void death_screen_signal(RoundTick& rt) {
  if (!is_live(rt)) return;
  auto& statics = detection_statics();
  const bool strong_panel = rt.combat_score >= kCombatDeathScore;
  if (strong_panel) {
    statics.combat_report_25_ms.store(rt.now_ms);
    complete_k06b_signature();
  }
  // Consumed before the panel is tested, so a title seen without a strong panel cannot pair with a
  // panel on a later live tick.
  const bool title = screens::MatchEndMarks::instance().death_text_seen.exchange(false);
  if (!strong_panel || !title) return;
  statics.death_title_ms.store(rt.now_ms);
  log::info("death",
            "ölüm-ekranı başlığı + COMBAT-RPT {} aynı tikte (LiveRound) — K06-B şüphesiyle birlikte son-sağ-kalan "
            "ölüm kanıtı adayı (D2-c; şalter ORVEK_KILLED_BY_DEATH={})",
            static_cast<std::int32_t>(rt.combat_score), services::sw::killed_by_death() ? "1" : "KAPALI");
}

}  // namespace

void run_banner_stage(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  banner_stage(rt, readers, rules);
  score_backup(rt, rules);
  live_buy_text(rt, readers);
  combat_report(rt, readers);
  death_screen_signal(rt);
}

}  // namespace orvek::detection
