// The live-round evidence of a confirmed tick: while the player lives, the
// HUD is sampled on chosen frames (loadout, callout, damage direction,
// health, ultimate); every tested frame is checked for death signals and two
// positives among the last three confirm the death, which is then recorded
// with what the HUD showed just before it. After the death the killer, the
// combat report and the spectated player are read and a revive is watched
// for. The frame-kind code for the watch loop closes every confirmed tick.

#include <algorithm>
#include <bit>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/combat_facts.h"
#include "detection/death_record.h"
#include "detection/death_signal_state.h"
#include "detection/round_ledger.h"
#include "detection/round_stage_state.h"
#include "detection/round_stages.h"
#include "detection/round_timer_rules.h"
#include "ocr/log_safe_text.h"
#include "screens/location_callout.h"
#include "ocr/unicode_text.h"

namespace orvek::detection {
namespace {

constexpr std::uint64_t kCandidateMaxAgeMs = 30000;
constexpr std::uint32_t kCandidateMaxMisses = 2;
constexpr std::uint32_t kUltReliableTicks = 90;
constexpr std::uint64_t kCombatProbeIntervalMs = 8000;
constexpr double kCombatDeathScore = 25.0;

std::uint64_t wall_now() { return static_cast<std::uint64_t>(core::wall_clock_ms()); }

std::string safe(std::string_view text) { return ocr::clean_ocr_text(text); }

/// Live frames on which the alive HUD is sampled: 2, 3, 4 and the multiples
/// of 6 below 20, every even frame from 20 on.
bool is_sampling_frame(std::uint32_t lr) {
  if (lr >= 20) return lr % 2 == 0;
  return lr == 2 || lr == 3 || lr == 4 || (lr != 0 && lr % 6 == 0);
}

std::string window_bits(std::uint8_t window) {
  return fmt::format("{}{}{}", (window >> 2) & 1, (window >> 1) & 1, window & 1);
}

void record_alive_sample(MatchContext& context, const std::string& callout, std::string_view tag,
                         std::uint64_t at_ms) {
  context.alive_samples.push_back(AliveSample{callout, at_ms, std::string(tag)});
  fill_map_from_callout(context, callout, tag);
}

void sample_loadout(RoundTick& rt, DetectionReaders& readers, std::uint32_t lr, bool alive_eligible) {
  if (lr != 5 && lr != 15) return;
  if (!alive_eligible || rt.spectating() || strip_shows_spectate(rt.strip, rt.frame)) return;
  if (!get_match_context_text_b().empty()) return;
  const std::optional<std::string> weapon = readers.read_equipped_weapon(rt.frame);
  if (!weapon) {
    log::info("ocr-econ", "Loadout okunamadi (lr={})", lr);
    return;
  }
  (void)write_match_context([&](MatchContext& context) { context.weapon_text = *weapon; });
  log::info("econ", "Loadout={} (kredi yok → economy_type türetilmedi, F24)", safe(*weapon));
}

/// The callout under the minimap becomes the round's place only when read
/// twice (the first of the round is taken at once).
void sample_location(RoundTick& rt, DetectionReaders& readers, std::uint32_t lr) {
  detection_statics().mark_location_read(lr);
  const std::optional<std::string> read = readers.read_location_callout(rt.frame);
  if (read && screens::names_a_place(*read)) {
    round_stage_state().place_read_tick.store(lr + 1);
  }
  const std::uint64_t now = wall_now();
  (void)write_match_context([&](MatchContext& c) {
    if (!read) {
      if (c.alive_location_candidate.empty()) return;
      ++c.alive_candidate_misses;
      const std::uint64_t age = elapsed_between(now, c.alive_candidate_ms);
      if (age > kCandidateMaxAgeMs || c.alive_candidate_misses > kCandidateMaxMisses) {
        log::info("loc-alive", "candidate '{}' düştü (ardışık None={}, yaş={} ms)", safe(c.alive_location_candidate),
                  c.alive_candidate_misses, age);
        c.alive_location_candidate.clear();
        c.alive_candidate_ms = 0;
        c.alive_candidate_misses = 0;
      }
      return;
    }
    const std::string& callout = *read;
    c.last_seen_location = callout;
    c.last_seen_ms = now;
    log::info("loc-alive", "seen='{}' (lr={})", safe(callout), lr);
    death_signal_state().hp_none_run.store(0);
    if (callout == c.alive_location) {
      c.alive_location_ms = now;
      return;
    }
    if (c.alive_location.empty() || callout == c.alive_location_candidate) {
      if (c.alive_location.empty()) {
        log::info("loc-alive", "'' → '{}' (first valid — immediate promote)", safe(callout));
      } else {
        log::info("loc-alive", "'{}' → '{}' (confirmed 2x)", safe(c.alive_location), safe(callout));
      }
      push_recent_text(c.route, callout);
      record_alive_sample(c, callout, c.alive_location.empty() ? "alive-promote" : "alive-confirm", now);
      c.alive_location = callout;
      c.alive_location_ms = now;
      c.alive_location_candidate.clear();
      c.alive_candidate_ms = 0;
      c.alive_candidate_misses = 0;
      return;
    }
    log::info("loc-alive", "candidate '{}' (current canonical: '{}') — waiting for 2nd confirmation", safe(callout),
              safe(c.alive_location));
    c.alive_location_candidate = callout;
    c.alive_candidate_ms = now;
    c.alive_candidate_misses = 0;
  });
}

void sample_ultimate(RoundTick& rt, DetectionReaders& readers) {
  if (strip_shows_spectate(rt.strip, rt.frame)) return;
  auto& state = round_stage_state();
  if (!readers.read_ult_ready(rt.frame)) {
    state.ult_ready_streak.store(0);
    state.ult_ready_reliable.store(false);
    return;
  }
  const std::uint32_t before = state.ult_ready_streak.fetch_add(1);
  state.ult_ready_reliable.store(before >= 2 &&
                                 detection_statics().confirmed_ticks.load() >= kUltReliableTicks);
}

void sample_alive_hud(RoundTick& rt, DetectionReaders& readers, std::uint32_t lr) {
  sample_location(rt, readers, lr);
  if (const auto sector = readers.read_direction_sector(rt.frame)) {
    (void)write_match_context([&](MatchContext& c) {
      c.damage_direction = *sector;
      c.damage_direction_tick = lr;
    });
  }
  const HpReading hp = rt.health();
  if (read_strip_spectate_words(hp.ok, hp.hp, rt.strip, rt.frame).alive) {
    (void)store_alive_hp_sample(hp.hp, lr, rt.now_ms);
  }
  sample_ultimate(rt, readers);
}

/// A health of 0 on a frame without a spectator sign: the place is read on
/// this very frame, once per round.
void take_death_moment_callout(RoundTick& rt, DetectionReaders& readers, std::uint32_t lr) {
  detection_statics().mark_location_read(lr);
  const std::optional<std::string> callout = readers.read_location_callout(rt.frame);
  if (!callout) return;
  bool stored = false;
  (void)write_match_context([&](MatchContext& c) {
    if (!c.death_moment_callout.empty()) return;
    c.death_moment_callout = *callout;
    c.death_callout_certain = true;
    stored = true;
  });
  if (stored) log::info("loc-death", "★ death-moment callout '{}' (HP=0 frame, un-throttled)", safe(*callout));
}

/// The spike evidence compares the timer with the reading the tick began with.
void judge_spike_on_positive_frame() {
  const auto& step = DetectionStepState::instance();
  if (!step.tick_timer) {
    judge_spike_evidence(0, std::nullopt);
    return;
  }
  judge_spike_evidence(step.tick_timer->timer_readings,
                       TickStartTimer{step.tick_timer->age_ms, step.tick_timer->timer_seconds, step.tick_timer_ms});
}

/// One tested frame: true when two of the last three tested frames were
/// death-positive (the death is confirmed on this tick).
bool death_check(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules, std::uint32_t lr,
                 bool alive_eligible) {
  auto& statics = detection_statics();
  const std::optional<StripText> strip = cached_strip_text(rt.strip, rt.frame);
  if (strip) {
    log::info("ocr-death", "spectator-strip read (lr={}): '{}'", lr, match_text_prefix(strip->text));
  } else {
    log::info("ocr-death", "spectator-strip read (lr={}): '{}' (neden: {})", lr, text_none_eliminated(),
              rt.strip_status.empty() ? std::string_view("ocr-yok") : std::string_view(rt.strip_status));
  }
  bool positive = false;
  if (strip && ocr::match_spectate_words(strip->text)) {
    log::info("ocr-death", "★ SPECTATING detected at bottom-left: '{}' — confirming death", safe(strip->text));
    positive = true;
  } else if (strip && is_ally_agent_name(strip->text)) {
    log::info("ocr-death", "★ SPECTATING via ALLY-AGENT name (dil-bağımsız): '{}' — confirming death",
              safe(strip->text));
    positive = true;
  }
  const bool weak = weak_spectator_mark(strip, positive);

  if (!positive) {
    const HpReading hp = rt.health();
    if (hp.ok && hp.hp == 0) {
      log::info("ocr-death", "★ HP=0 read from HUD — confirming death (clutch path)");
      take_death_moment_callout(rt, readers, lr);
      death_signal_state().hp_none_run.store(0);
      positive = true;
    } else if (hp.ok) {
      if (alive_eligible && !weak) (void)store_alive_hp_sample(hp.hp, lr, rt.now_ms);
      death_signal_state().hp_none_run.store(0);
    } else {
      count_k06b_signature();
    }
  }
  if (!positive) positive = rules.flag_death_screen_title();

  const auto shifted = static_cast<std::uint8_t>((statics.death_positive_ring.load() * 2) & 6);
  if (!positive) {
    statics.death_positive_ring.store(shifted);
    if (shifted == 0) RoundTimerState::instance().timer_evidence_seconds.store(0);
    return false;
  }
  statics.death_signal_seen.store(true);
  judge_spike_on_positive_frame();
  const auto window = static_cast<std::uint8_t>(shifted + 1);
  statics.death_positive_ring.store(window);
  const int positives = std::popcount(static_cast<unsigned>(window));
  if (shifted != 0) {
    log::info("ocr-death", "★ confirmed death ({} of last 3 positive, window={})", positives, window_bits(window));
    statics.death_positive_ring.store(0);
    return true;
  }
  log::info("ocr-death", "candidate (window={}, {}/{}) — waiting for confirmation", window_bits(window), positives, 2);
  return false;
}

// The killer card's enlarged second read (150-200 ms) runs once a death: a
// card whose name the first read cannot find stays on screen for the whole
// spectating time, and read again every other tick it gave the same nothing.
void read_killer(RoundTick& rt, DetectionReaders& readers) {
  auto& state = round_stage_state();
  const std::uint32_t death = detection_statics().death_seq.load();
  const bool retry = state.card_retry_death.load() != death;
  if (readers.read_killed_by(rt.frame, retry)) state.card_retry_death.store(death);
}

// The panel's two large slots are the dearest read of a death; the tick
// has already looked at the panel's pixels, so a screen with no dark panel
// there is not read and leaves the probe's interval unspent for the tick
// that shows it.
void read_combat_team(RoundTick& rt, DetectionReaders& readers) {
  if (rt.combat_score == 0 ||
      !readers.gate_expensive_probe(ocr::ExpensiveProbe::combat_team, kCombatProbeIntervalMs, true)) {
    return;
  }
  const std::vector<std::string> enemies = readers.read_combat_report(rt.frame);
  if (!enemies.empty()) push_recent_agent_reads(enemies);
}

/// After the death: the revive watch, then on even frames the killer and the
/// spectated player while they are unknown, and the combat report while its
/// panel shows.
void after_death(RoundTick& rt, DetectionReaders& readers, std::uint32_t lr) {
  auto& statics = detection_statics();
  if (!statics.died_this_round.load()) {
    death_signal_state().spec_gone_frames.store(0);
    return;
  }
  bool other_read = false;
  if (lr % 2 == 0) {
    suppress_revive_death(cached_strip_text(rt.strip, rt.frame), rt.hp, rt.frame);
    if (!statics.died_this_round.load()) return;
    if (get_killer_text().empty()) {
      read_killer(rt, readers);
      const std::string killer = get_killer_text();
      if (!killer.empty()) fill_round_killer(statics.round_count.load() + 1, killer);
      other_read = true;
    }
    if (get_match_context_text_d().empty()) {
      if (const auto spectated = readers.read_spectating(rt.frame)) {
        (void)write_match_context([&](MatchContext& c) { c.spectated_ally = *spectated; });
      }
      other_read = true;
    }
  }
  // The report's two slots cost 0.5-0.8 s on a real panel, about what the
  // killer's reads cost: on a frame that made the killer or spectated-player
  // read, the report waits for the next frame (an odd one makes neither), so
  // no tick of the spectating time carries them all.
  if (!other_read) read_combat_team(rt, readers);
}

void record_timer_at_death(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  const bool spike = BannerNotes::instance().spike_planted.load();
  const TimerAtDeath timer = read_timer_at_death(rt.frame, readers, spike || rt.banner_read,
                                                match_clock_mode(rules.is_roundless_mode()));
  if (timer.seconds) {
    round_stage_state().timer_at_death.store(*timer.seconds);
    log::info("death", "Timer at death: {}s remaining (source={})", *timer.seconds, timer.source);
    return;
  }
  log::info("ocr-timer", "okunamadi ({}; spike={} banner={}) serit raw='{}' yas={}ms bolge raw='{}'", timer.source,
            spike, rt.banner_read, ocr::redact_ocr_text_for_log(ocr::first_chars(timer.strip_text, 60)),
            timer.strip_text_age_ms, ocr::redact_ocr_text_for_log(ocr::first_chars(timer.region_raw, 40)));
}

/// Latches the death and records what the HUD showed just before it.
void confirm_death(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules, std::uint32_t lr) {
  auto& statics = detection_statics();
  auto& state = round_stage_state();
  statics.died_this_round.store(true);
  const std::uint32_t seq = statics.death_seq.fetch_add(1) + 1;
  state.live_timer_at_death.store(RoundTimerState::instance().timer_evidence_seconds.exchange(0));
  state.death_seq_at_death.store(seq);
  statics.death_tick.store(lr);
  statics.death_time_ms.store(rt.now_ms);
  log::info("death", "★★★ CONFIRMED at LiveRound frame {} (signal=SPECTATING) ★★★", lr);

  const ocr::AliveCounts alive = readers.read_alive_counts(rt.frame);
  log::info("death", "Alive counts at death: allies={} enemies={}", alive.left, alive.right);
  log_death_detail(alive.left, alive.right, "spectating");
  read_killer(rt, readers);
  build_death_record("confirm");

  const std::int32_t sample = statics.alive_hp_sample.load();
  if (sample > 0) {
    state.hp_at_death.store(std::min<std::int32_t>(sample, 255));
    const std::uint32_t sample_tick = statics.alive_hp_sample_tick.load();
    const std::uint32_t age = lr > sample_tick ? lr - sample_tick : 0;
    state.hp_sample_age_at_death.store(age);
    log::info("death", "HP (freshest alive sample): {} (age {}s)", std::min<std::int32_t>(sample, 255), age);
  } else {
    state.hp_at_death.store(-1);
    log::info("death", "HP UNKNOWN — no alive sample this round");
  }
  const bool ult = state.ult_ready_reliable.load();
  state.ult_ready_at_death.store(ult);
  log::info("death", "Ult ready (alive sample): {}", ult);
  record_timer_at_death(rt, readers, rules);
}

}  // namespace

TimerAtDeath read_timer_at_death(const capture::CaptureFrame& frame, DetectionReaders& readers, bool not_live,
                                 ClockMode mode) {
  const ocr::RoundTimerEstimate estimate = readers.round_timer_estimate(not_live);
  const std::uint32_t longest = longest_timer_seconds(mode, estimate.clock_alone);
  TimerAtDeath timer;
  timer.strip_text = estimate.strip_text;
  timer.strip_text_age_ms = estimate.strip_text_age_ms;
  if (estimate.running && estimate.seconds <= longest) {
    timer.source = "strip-cache";
    timer.seconds = estimate.seconds;
    return timer;
  }
  if (not_live) {
    timer.source = "sayac-canli-degil";
    return timer;
  }
  timer.source = "timer-region";
  const ocr::RoundTimerReading reading = readers.read_round_timer(frame);
  // The strip's crops of this screen read two clocks: the region shows the
  // same figures, so its read would only pick one of them.
  if (reading.found && reading.seconds <= longest && !estimate.clock_disputed) timer.seconds = reading.seconds;
  if (reading.raw_text) timer.region_raw = *reading.raw_text;
  return timer;
}

void run_live_round_evidence(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  const std::uint32_t lr = statics.live_round_ticks.load();
  const bool alive_eligible = !statics.died_this_round.load() && statics.death_positive_ring.load() == 0;

  sample_loadout(rt, readers, lr, alive_eligible);
  if (is_sampling_frame(lr) && alive_eligible && !rt.spectating()) sample_alive_hud(rt, readers, lr);

  bool confirmed = false;
  if (!statics.died_this_round.load() && lr >= 4) confirmed = death_check(rt, readers, rules, lr, alive_eligible);
  after_death(rt, readers, lr);
  if (confirmed && !statics.died_this_round.load() && !rules.judge_carried_death() &&
      !statics.died_this_round.load()) {
    confirm_death(rt, readers, rules, lr);
  }
}

void write_frame_kind(RoundTick& rt) {
  auto& statics = detection_statics();
  const bool read = rt.strip.is_read();
  const std::optional<StripText> strip = read ? cached_strip_text(rt.strip, rt.frame) : std::nullopt;
  const bool indicator = strip && strip_text_shows_spectator(strip->text);
  const std::optional<HpReading>& hp = rt.hp.stored();
  const bool death_screen = (hp && hp->ok && hp->hp == 0) || rt.combat_score >= kCombatDeathScore;
  FrameDeathState kind = FrameDeathState::Unknown;
  if (indicator) {
    kind = FrameDeathState::Spectating;
  } else if (death_screen) {
    kind = FrameDeathState::DeathScreen;
  } else if (read) {
    kind = FrameDeathState::Alive;
  }
  statics.hud_spectator_code.store(static_cast<std::uint8_t>(kind));
  statics.frame_death_state.store(static_cast<std::uint8_t>(kind));
  statics.strip_clear.store(read && !indicator);
  statics.strip_without_spectator.store(read && !indicator);
}

}  // namespace orvek::detection
