// Stages 9 and 11 of the detection step. A match counts as confirmed once
// the in-round HUD is seen: two buy-banner readings, or three pixel-HUD
// ticks in a row. A pre-match guard holds the confirmation back while agent
// select, the presentation screen or the client menus are recent, and a
// confirmed match that loses its HUD for two minutes is over.

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/buy_banner_evidence.h"
#include "detection/round_stage_state.h"
#include "detection/step_stages.h"

namespace orvek::detection {
namespace {

// Each tick builds a guard, tests the pixel HUD, lets the roster strip tighten the guard and then
// either watches a confirmed match or gathers evidence for an unconfirmed one. confirm_match
// publishes the guard in StepStageState, and unconfirmed_tail reads it from there to choose
// between holding agent select and falling back to the lobby, so confirm_match has to run first.
// Counters and time stamps in the shared statics carry the streaks from tick to tick.
// confirm_match returns a result only when a match ends for lack of a HUD.
constexpr std::uint32_t kHudLogEvery = 5;
constexpr std::uint32_t kRosterLogEvery = 10;
constexpr std::uint32_t kBlockedLinesAlways = 3;
constexpr std::uint64_t kBlockedLineGapMs = 29999;
constexpr std::uint32_t kPrematchLineCap = 40;
constexpr std::uint64_t kPrematchLineGapMs = 15000;
constexpr std::uint64_t kPrematchEvidenceAgeMs = 20000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }
std::string_view pass_text(bool passed) { return passed ? "PASS" : "FAIL"; }

struct Guard {
  bool block = false;
  bool latch = false;
  ConfirmBlock reason = ConfirmBlock::None;
};

// The latch is filled in whatever the round count, but blocking needs a count of 0. A guard can
// therefore hold a latch without blocking, once rounds exist.
Guard pre_match_guard(const TickContext& tick, bool menu_recent) {
  Guard guard;
  guard.latch = agent_select_latch_holds(tick.tick_id);
  const bool presentation = detection_statics().agent_locked_by_presentation.load();
  guard.block = tick.round_count == 0 && (guard.latch || presentation || menu_recent);
  return guard;
}

// The first matching cause wins, so a latch hides a presentation lock or a recent menu. The
// guard's block flag is not consulted, so a reason can be named while nothing is blocked.
ConfirmBlock block_reason(const Guard& guard, bool menu_recent) {
  if (guard.latch) return ConfirmBlock::AgentSelectLatch;
  if (detection_statics().agent_locked_by_presentation.load()) return ConfirmBlock::PresentationLock;
  if (menu_recent) return ConfirmBlock::LobbyRecent;
  return ConfirmBlock::None;
}

HudFeatures test_pixel_hud(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers) {
  const std::uint32_t probe = detection_statics().pixel_probe_count.fetch_add(1);
  const HudFeatures features = readers.pixel_hud_features(frame);
  // Kept so the pre-match diagnostic can print this tick's features without measuring the frame
  // again.
  StepStageState::instance().hud_snapshot.assign(features);
  tick.hud_features_passed = features.total();
  tick.hud_f1 = features.f1();
  tick.hud_f3 = features.f3();
  // The counter's old value is tested, so the very first probe logs, then every fifth one after
  // it.
  if (probe % kHudLogEvery == 0) {
    log::debug("hud", "{}/4 | F1:{} F3:b={:.0f} s={:.2f} {}", features.total(), pass_text(features.f1()),
               features.f3_luma, features.f3_saturation, pass_text(features.f3()));
  }
  return features;
}

// The roster strip at the bottom of agent select passes the pixel test, so
// its picking words hold the confirmation back like the screen itself.
void roster_strip_guard(const capture::CaptureFrame& frame, const TickContext& tick, const HudFeatures& features,
                        DetectionReaders& readers, Guard& guard) {
  auto& statics = detection_statics();
  // The OCR read is spent only where it can change the outcome: the pixels would confirm, no round
  // exists, the match is unconfirmed and nothing blocks yet.
  if (!features.confirms() || tick.round_count != 0 || statics.match_confirmed.load() || guard.block) return;
  if (!readers.ocr_ready()) return;
  const std::optional<std::string> text = readers.read_lock_in_center(frame);
  if (!text) return;
  // Counts as a fresh sighting of agent select, which also restarts the evidence age used by the
  // pre-match diagnostic.
  statics.agent_select_seen_ms.store(now_ms());
  statics.last_agent_select_tick.store(tick.tick_id);
  const std::uint32_t hits = StepStageState::instance().roster_strip_hits.fetch_add(1);
  if (hits % kRosterLogEvery == 0) {
    log::info("match",
              "onay adayı kare ENGELLENDİ — takım şeridi ajan seçimini gösteriyor (roster-strip, {}. isabet): '{}'",
              hits + 1, match_text_prefix(*text));
  }
  // Both flags are needed: the block stops this tick from confirming, and the latch lets
  // unconfirmed_tail stay in agent select.
  guard.latch = true;
  guard.block = true;
}

void log_blocked_confirmation(const HudFeatures& features, ConfirmBlock reason) {
  auto& state = StepStageState::instance();
  const std::uint32_t n = state.blocked_confirms.fetch_add(1) + 1;
  const std::uint64_t last = state.blocked_logged_ms.load();
  const std::optional<std::uint64_t> age = age_since_ms(last);
  // Silent only from the fourth block on and within the gap of the last line: an age of 29999 ms
  // is skipped, 30000 ms is logged. With no earlier line, or no usable age, the line is written.
  if (n > kBlockedLinesAlways && last != 0 && age && *age <= kBlockedLineGapMs) return;
  state.blocked_logged_ms.store(now_ms());
  log::info("match", "confirm BLOCKED by pre-match guard (f3 + {} features would have confirmed) block={} n={}",
            features.total(), confirm_block_name(reason), n);
}

bool confirm_by_buy_banners(const HudFeatures& features, DetectionRules& rules) {
  auto& statics = detection_statics();
  std::optional<std::pair<std::uint32_t, std::size_t>> taken;
  auto& evidence = BuyBannerEvidence::instance().sightings;
  // A damaged list confirms nothing; the caller then goes on to the pixel test.
  if (evidence.is_damaged()) return false;
  evidence.write([&](std::vector<BuyBannerSighting>& list) {
    if (list.size() < kBuyBannerFramesToConfirm) return;
    std::uint32_t round = 0;
    // Walks back from the newest sighting to the first one with a round number: rounds 3, 4, 0
    // give 4. If none has one, the round stays 0 and is passed on as 0.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->round != 0) {
        round = it->round;
        break;
      }
    }
    taken = std::pair{round, list.size()};
    // Cleared in the same write that counted them, so these sightings confirm only once.
    list.clear();
  });
  if (!taken) return false;
  statics.match_confirmed.store(true);
  // The pixel streak is dropped because the match is already confirmed; its old value is kept just
  // for the log line.
  const std::uint32_t streak = statics.confirmation_streak.exchange(0);
  statics.hudless_ticks.store(0);
  log::info("match",
            "CONFIRMED by OCR buy-banner evidence (tur {} · {} farklı kare; piksel-HUD f3={} total={} streak={})",
            taken->first, taken->second, features.f3(), features.total(), streak);
  rules.record_match_confirmation("ocr-banner");
  rules.sync_round_number(taken->first);
  return true;
}

void confirm_by_pixels(const HudFeatures& features, DetectionRules& rules) {
  auto& statics = detection_statics();
  // The ticks must be consecutive: one frame that fails the test puts the streak back to 0.
  if (!features.confirms()) {
    statics.confirmation_streak.store(0);
    return;
  }
  statics.hudless_ticks.store(0);
  const std::uint32_t streak = statics.confirmation_streak.fetch_add(1) + 1;
  // Equality makes the confirmation fire on the one tick that reaches the limit, not again on
  // higher counts.
  if (streak != kPixelConfirmTicks) return;
  statics.match_confirmed.store(true);
  log::info("match", "CONFIRMED after {} frames", streak);
  rules.record_match_confirmation("pixel-hud");
}

// A match that already has rounds is not thrown away with its HUD: it ends
// undecided, so the watch loop finalises and reports it, and the automatic
// reset after a match end clears it. Without rounds there is nothing to keep.
std::optional<DetectionTickResult> end_without_hud(const TickContext& tick, DetectionRules& rules) {
  auto& statics = detection_statics();
  const std::uint32_t rounds = statics.round_count.load();
  // Without rounds the state is reset here and no result is returned, so this branch reports no
  // ended match.
  if (rounds == 0) {
    log::info("match", "UNCONFIRMED — FULL RESET ({} rounds, no MatchEnded)", rounds);
    rules.reset_match_state();
    return std::nullopt;
  }
  log::warn("match",
            "UNCONFIRMED — {} ticks without HUD after {} rounds: match ends undecided (match_end_unknown) "
            "before the full reset",
            kHudlessTicksLimit, rounds);
  statics.hudless_ticks.store(0);
  statics.match_ended_ticks.store(0);
  statics.set_phase(GameState::MatchEnded);
  DetectionTickResult result = tick_result(tick, GameState::MatchEnded);
  // Marks the end as undecided. The result still says it is in a match, so the ending tick is
  // reported as part of it.
  result.labels.close_source = "match_end_unknown";
  result.in_match = true;
  return result;
}

std::optional<DetectionTickResult> watch_hud(const TickContext& tick, const HudFeatures& features,
                                             DetectionRules& rules) {
  auto& statics = detection_statics();
  // Either feature alone keeps the match going, and a single such frame discards all the HUD-less
  // ticks counted so far.
  if (features.f3() || features.f1()) {
    statics.hudless_ticks.store(0);
    return std::nullopt;
  }
  // fetch_add returns the old count, so the 1 makes this tick count as well: the tick that reaches
  // the limit ends the match.
  if (statics.hudless_ticks.fetch_add(1) + 1 < kHudlessTicksLimit) return std::nullopt;
  return end_without_hud(tick, rules);
}

void log_prematch_diagnostic(const TickContext& tick) {
  auto& statics = detection_statics();
  auto& state = StepStageState::instance();
  if (statics.round_count.load() != 0 || statics.match_confirmed.load() || tick.tick_id % 10 != 0) return;
  const std::uint64_t seen = statics.agent_select_seen_ms.load();
  const std::optional<std::uint64_t> evidence_age = age_since_ms(seen);
  // Stays quiet while agent select was seen less than 20 s ago, or when its age is unknown.
  if (!evidence_age || *evidence_age < kPrematchEvidenceAgeMs) return;
  if (state.prematch_lines.load() >= kPrematchLineCap) return;
  const std::uint64_t last = state.prematch_logged_ms.load();
  // No earlier line means no wait. An unknown age counts as 0 and stays silent; otherwise 14999 ms
  // is too soon and 15000 ms is enough.
  if (last != 0 && age_since_ms(last).value_or(0) < kPrematchLineGapMs) return;
  state.prematch_logged_ms.store(now_ms());
  state.prematch_lines.fetch_add(1);
  const HudFeatures hud = state.hud_snapshot.read();
  const std::uint64_t drop_age = age_since_ms(statics.agent_select_latch_drop_ms.load()).value_or(0);
  log::info("prematch-hud",
            "f1={} f2={} f3={} f4={} b={:.0f} s={:.2f} total={}/4 streak={} block={} evidence_age={}s "
            "latch_drop_age={}s ocr_reads={}",
            hud.f1(), hud.f2(), hud.f3(), hud.f4(), hud.f3_luma, hud.f3_saturation, hud.total(),
            statics.confirmation_streak.load(),
            confirm_block_name(static_cast<ConfirmBlock>(state.block_reason.load())), *evidence_age / 1000,
            drop_age / 1000, buy_banner_sightings().size());
}

}  // namespace

std::optional<DetectionTickResult> confirm_match(const capture::CaptureFrame& frame, TickContext& tick,
                                                 DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  auto& state = StepStageState::instance();
  const bool menu_recent = readers.menu_seen_recently();
  Guard guard = pre_match_guard(tick, menu_recent);
  const HudFeatures features = test_pixel_hud(frame, tick, readers);
  roster_strip_guard(frame, tick, features, readers, guard);
  // Worked out after the roster check, so a strip hit is reported as the agent-select latch.
  guard.reason = block_reason(guard, menu_recent);
  state.block.store(guard.block);
  state.block_latch.store(guard.latch);
  state.block_reason.store(static_cast<std::uint8_t>(guard.reason));

  const bool confirmed = statics.match_confirmed.load();
  if (guard.block) {
    // Sightings collected while the guard blocks are thrown away, so they cannot confirm a match
    // once it lifts.
    BuyBannerEvidence::instance().clear();
    // The guard does not undo a confirmed match; only the HUD watch can end it here.
    if (confirmed) return watch_hud(tick, features, rules);
    // Restarts the streak, so all the ticks it needs must come after the block.
    statics.confirmation_streak.store(0);
    if (features.confirms()) log_blocked_confirmation(features, guard.reason);
    return std::nullopt;
  }
  if (confirmed) return watch_hud(tick, features, rules);
  // Buy banners confirm only before the first counted round and are tried first. Success returns
  // at once, so the pixel streak they have just zeroed does not start again on this tick.
  if (statics.round_count.load() == 0 && confirm_by_buy_banners(features, rules)) return std::nullopt;
  confirm_by_pixels(features, rules);
  return std::nullopt;
}

DetectionTickResult unconfirmed_tail(const TickContext& tick) {
  auto& statics = detection_statics();
  auto& state = StepStageState::instance();
  round_stage_state().buy_frames.store(0);
  // Tests the latch, not the block: a presentation lock or a recent menu alone does not hold the
  // agent-select phase.
  if (tick.entry_phase == GameState::AgentSelect && statics.round_count.load() == 0 && state.block_latch.load()) {
    statics.set_phase(GameState::AgentSelect);
    return agent_select_result(tick);
  }
  if (tick.entry_phase != GameState::QueueOrLobby) {
    log::info("state", "{} → QueueOrLobby | match unconfirmed", game_state_name(tick.entry_phase));
    // Leaving agent select dates the latch drop and restarts the log limits, so the next pre-match
    // stretch gets its three unconditional blocked lines and its forty diagnostic lines again.
    if (tick.entry_phase == GameState::AgentSelect) {
      statics.agent_select_latch_drop_ms.store(now_ms());
      state.blocked_confirms.store(0);
      state.blocked_logged_ms.store(0);
      state.roster_strip_hits.store(0);
      state.prematch_lines.store(0);
      state.prematch_logged_ms.store(0);
    }
  }
  log_prematch_diagnostic(tick);
  statics.set_phase(GameState::QueueOrLobby);
  return tick_result(tick, GameState::QueueOrLobby);
}

}  // namespace orvek::detection
