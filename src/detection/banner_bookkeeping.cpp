/*
 * Derives evidence about round boundaries from the shared detection statics and banner notes, and
 * keeps the tally of how rounds closed. Buy titles gathered during a live round are weighed
 * against the round counter by evaluate_buy_banner_list(), and clear_banner_latches() drops them
 * so the next round starts without old evidence. Phase changes go through
 * log_phase_transition_cause(), which maps the cause of a close to a tally slot and remembers the
 * counted round.
 */
#include "detection/banner_bookkeeping.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "ocr/score_stats.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::string gap_text(std::uint64_t since_ms, std::uint64_t now) {
  // Zero stands for no stamp. A stamp later than now is refused too, since the unsigned
  // subtraction would wrap; a gap of 2500 ms gives "+2.5s".
  if (since_ms == 0 || since_ms > now) return "-";
  return fmt::format("+{:.1f}s", static_cast<double>(now - since_ms) / 1000.0);
}

}  // namespace

CloseSourceCounts& CloseSourceCounts::instance() {
  static CloseSourceCounts counts;
  return counts;
}

void CloseSourceCounts::clear() {
  for (auto& count : counts) count.store(0);
  // Without this, a new match ending at or below the old match's last counted round would be taken
  // as already counted.
  last_counted_close_round.store(0);
}

void stamp_banner_in_buy() { BannerNotes::instance().round_boundary_hint_ms.store(now_ms()); }

// Looks for a title value at least two above the counter that leads every other value read. With
// the counter at 5, a single 7 is enough, an 8 needs two reads, and a 9 needs two more reads than
// its strongest rival; {7, 8} is a tie and proves nothing.
BuyBannerVerdict evaluate_buy_banner_list() {
  if (!services::sw::d04_counter_evidence()) return {2, 0};
  const std::vector<std::uint32_t> rounds = BannerNotes::instance().buy_banner_rounds.read();
  const std::uint32_t counted = detection_statics().round_count.load();
  BuyBannerVerdict result{static_cast<std::uint8_t>(detection_statics().round_end_banner_candidate.load() ? 1 : 2),
                          0};
  std::vector<std::uint32_t> examined;
  for (const std::uint32_t value : rounds) {
    if (std::find(examined.begin(), examined.end(), value) != examined.end()) continue;
    examined.push_back(value);
    if (value < counted + 2) continue;
    result.round = value;
    const auto occurrences = static_cast<std::uint32_t>(std::count(rounds.begin(), rounds.end(), value));
    // Rivals include values that are no candidates themselves, such as a title at counter + 1 or
    // the 0 of a numberless one.
    std::uint32_t rival = 0;
    for (const std::uint32_t other : rounds) {
      if (other != value) rival = std::max(rival, static_cast<std::uint32_t>(std::count(rounds.begin(), rounds.end(), other)));
    }
    // A title far ahead of the counter is more likely a misread: it needs a clearer lead.
    const std::uint32_t lead = value > counted + 3 ? 2 : 1;
    if (occurrences < rival + lead) continue;
    if (value == counted + 2 || occurrences >= 2) {
      result.verdict = 0;
      return result;
    }
  }
  return result;
}

// The order must match kCloseSourceNames, as the result indexes both that table and the counters;
// an unknown or empty cause lands in 5, "other".
std::size_t banner_word_rank(std::string_view cause) {
  constexpr std::array<std::string_view, 6> kBannerWords = {"won", "ace", "lost", "clutch", "thrifty", "flawless"};
  if (std::find(kBannerWords.begin(), kBannerWords.end(), cause) != kBannerWords.end()) return 0;
  if (cause == "score_change") return 1;
  if (cause == "buy_phase_ocr") return 2;
  if (cause == "round_timer") return 3;
  if (cause == "retroactive_sync") return 4;
  return 5;
}

void log_phase_transition_cause(bool changed, GameState new_phase, std::uint32_t round_counter,
                                std::string_view cause) {
  if (!changed) return;
  auto& closes = CloseSourceCounts::instance();
  const std::uint32_t last_counted = closes.last_counted_close_round.load();
  const bool match_end = new_phase == GameState::MatchEnded;
  // A match end counts only when its round is still uncounted: after PostRound at round 13,
  // MatchEnded at 13 only logs, while MatchEnded at 14 counts.
  if (new_phase == GameState::PostRound || (match_end && round_counter > last_counted)) {
    const std::size_t source = banner_word_rank(cause);
    closes.counts[source].fetch_add(1);
    closes.last_counted_close_round.store(round_counter);
    log::info("", "{}", ocr::score_efficiency_report(round_counter, kCloseSourceNames[source]));
    return;
  }
  if (match_end) {
    log::info("A4",
              "maç-sonu karesi ({}) round {} — son round zaten sayıldı (son sayılan kapanış round {}) → "
              "roundCloseSources'a ikinci kez yazılmaz",
              cause, round_counter, last_counted);
  }
}

void clear_banner_latches() {
  clear_buy_banner_hints();
  auto& statics = detection_statics();
  statics.round_end_banner_candidate.store(false);
  statics.banner_candidate.store(kRoundUnknown);
  statics.banner_candidate_ms.store(0);
  // With no end time, log_round_summary() cannot place an HP sample after the round's end and
  // reports no evidence.
  statics.round_end_ms.store(0);
}

void stamp_agent_select_seen() { detection_statics().agent_select_seen_ms.store(std::max<std::uint64_t>(now_ms(), 1)); }

DeathStuckTiming get_death_stuck_timing() {
  if (!services::sw::backstop_wall()) return {};
  const auto& statics = detection_statics();
  return {statics.death_time_ms.load(), statics.live_round_start_ms.load()};
}

void log_round_summary(std::uint32_t round) {
  const auto& statics = detection_statics();
  const auto& signals = death_signal_state();
  // A suspicion that no longer holds but was latched earlier counts only with suspect_peak() on.
  const bool suspect =
      k06b_signature_holds() || (services::sw::suspect_peak() && signals.k06b_latched_ms.load() != 0);
  const std::uint64_t round_end = statics.round_end_ms.load();
  const bool after = round_end != 0 && statics.alive_hp_sample_ms.load() >= round_end;
  const std::int32_t hp = statics.alive_hp_sample.load();
  const bool death_signal = statics.death_signal_seen.load();
  const bool weak = signals.weak_spectator_seen.load();
  // The HP sample must be taken at or after the round end and be 1 or more, with no sign of death
  // or suspicion. HP 37 read 400 ms after the end passes; HP 0 is printed but proves nothing.
  const bool evidence = after && hp >= 1 && !suspect && !death_signal && !weak;
  log::info("ROUND",
            "r{} pozitif hayatta-kalma kanıtı: {} (round-sonu anından {} canlı HP {}; ölüm sinyali={} zayıf "
            "izleyici={} şüphe={}) — yalnız log, rapor alanı backend kabulünü bekliyor (D2-e)",
            round, evidence ? "VAR" : "YOK", after ? "sonra" : "sonra değil",
            hp >= 0 ? std::to_string(hp) : std::string("yok"), death_signal, weak, suspect);
}

std::string log_first_live_after_m3b(std::uint64_t close_ms, std::uint64_t buy_entry_ms, std::uint64_t now,
                                     bool buy_seen) {
  return fmt::format(
      "[STATE] M3b karşı-kanıtlı kapanıştan sonraki ilk LiveRound: kapanıştan {} · yeni buy girişinden {} "
      "(buy_seen={}; K05(1) tabanı yeni girişe çapalı — DK3 incelemesi MINOR #1 gözlemi, davranış değişmedi)",
      gap_text(close_ms, now), gap_text(buy_entry_ms, now), buy_seen);
}

}  // namespace orvek::detection
