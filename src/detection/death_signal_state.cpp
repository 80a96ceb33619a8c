/*
 * Tracks the evidence that a live-round death leaves in failed health reads. Each failed read
 * lengthens a run, and once the run, an earlier alive sample and the combat-report stamp fit
 * together, the signature is latched with its start time and peak. The death-title rule later
 * combines that latch, or the live signature, with the title stamp. State is shared through
 * atomics in two singletons, so clearing at round start must come before new evidence is counted.
 */
#include "detection/death_signal_state.h"

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

constexpr std::uint32_t kSignatureMinRun = 5;
// The panel may open shortly before health turns unreadable.
constexpr std::uint64_t kPanelLeadMs = 3000;
constexpr std::uint64_t kTitleLeadMs = 3000;

// Zero means unset in the stamp fields, so a clock value of 0 or below becomes 1.
std::uint64_t now_stamp() {
  const auto now = core::monotonic_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 1;
}

void raise_to(std::atomic<std::uint32_t>& cell, std::uint32_t value) {
  std::uint32_t seen = cell.load();
  // A failed exchange reloads `seen`, so the loop ends as soon as another writer has stored an
  // equal or larger value.
  while (seen < value && !cell.compare_exchange_weak(seen, value)) {
  }
}

void clear_round_signals(DeathSignalState& state) {
  state.spec_gone_frames.store(0);
  state.hp_none_run.store(0);
  state.hp_none_series_ms.store(0);
  state.k06b_latched_ms.store(0);
  state.k06b_series_ms.store(0);
  state.k06b_peak.store(0);
  state.weak_spectator_seen.store(false);
  state.alive_counts_unmeasured.store(false);
}

}  // namespace

DeathSignalState& DeathSignalState::instance() {
  static DeathSignalState state;
  return state;
}

void DeathSignalState::reset_for_test() {
  clear_round_signals(*this);
  hp_crop_verified.store(false);
  hp_frame_size.store(0);
  hp_warned_size.store(0);
  suspect_death_flag.store(false);
  suspect_death_round.store(kNoRound);
  retro_last_round.store(0);
  ally_agent_names.reset_for_test();
}

void begin_live_round_death_signals() {
  auto& statics = detection_statics();
  statics.died_this_round.store(false);
  statics.death_tick.store(0);
  statics.death_time_ms.store(0);
  statics.death_positive_ring.store(0);
  statics.alive_hp_sample.store(-1);
  statics.alive_hp_sample_tick.store(0);
  statics.alive_hp_sample_ms.store(0);
  statics.combat_report_25_ms.store(0);
  statics.death_title_ms.store(0);
  clear_round_signals(death_signal_state());
}

void clear_death_signal_match_values() {
  auto& state = death_signal_state();
  clear_round_signals(state);
  state.suspect_death_flag.store(false);
  state.suspect_death_round.store(kNoRound);
  state.retro_last_round.store(0);
  // A damaged list is left as it is; the other values are cleared either way.
  if (!state.ally_agent_names.is_damaged()) state.ally_agent_names.assign({});
}

bool store_alive_hp_sample(std::uint8_t hp, std::uint32_t tick, std::uint64_t now_ms) {
  if (hp == 0) return false;
  auto& statics = detection_statics();
  statics.alive_hp_sample.store(hp);
  statics.alive_hp_sample_tick.store(tick);
  statics.alive_hp_sample_ms.store(now_ms == 0 ? 1 : now_ms);
  return true;
}

std::optional<std::uint8_t> alive_hp_reading() {
  const std::int32_t sample = detection_statics().alive_hp_sample.load();
  // The -1 sentinel falls outside this range, and whatever passes fits the 8-bit result.
  if (sample < 1 || sample > 255) return std::nullopt;
  return static_cast<std::uint8_t>(sample);
}

bool k06b_signature_holds() {
  const auto& statics = detection_statics();
  const auto& state = death_signal_state();
  if (statics.alive_hp_sample.load() == -1) return false;
  if (state.hp_none_run.load() < kSignatureMinRun) return false;
  const std::uint64_t series = state.hp_none_series_ms.load();
  const std::uint64_t panel = statics.combat_report_25_ms.load();
  // With a run starting at 10000, a panel stamp of 7000 passes and 6999 fails. Adding the lead to
  // the panel side avoids unsigned wrap-around when the panel opened after the run began.
  return series != 0 && panel != 0 && panel + kPanelLeadMs >= series;
}

void count_k06b_signature() {
  auto& state = death_signal_state();
  // `fetch_add` returns the old count, so only the first failure of a run stamps its start.
  if (state.hp_none_run.fetch_add(1) == 0) state.hp_none_series_ms.store(now_stamp());
  complete_k06b_signature();
}

void complete_k06b_signature() {
  if (!k06b_signature_holds()) return;
  auto& state = death_signal_state();
  const std::uint32_t run = state.hp_none_run.load();
  // Raised before the latch check, so the peak keeps growing after the latch is taken.
  raise_to(state.k06b_peak, run);
  std::uint64_t unset = 0;
  // Only the first completion swaps out the 0; later calls return here, keeping the first run's
  // start and logging once per latch.
  if (!state.k06b_latched_ms.compare_exchange_strong(unset, now_stamp())) return;
  state.k06b_series_ms.store(state.hp_none_series_ms.load());
  log::info("DEATH",
            "K06-B imzası tamamlandı ({} ardışık HP-None, COMBAT-RPT≥25 seri başında, canlı HP örneğinden sonra) — "
            "round-yerel TEPE mandallandı: sonraki HP/LOC-ALIVE okuması kanıtı silmez (D2-b; kapatmak için "
            "ORVEK_SUSPECT_PEAK=0)",
            run);
}

bool flag_death_screen_title() {
  if (!services::sw::killed_by_death()) return false;
  const auto& state = death_signal_state();
  const bool live = k06b_signature_holds();
  // The latch lets a title count even after a later health read has ended the run.
  const bool latched = services::sw::suspect_peak() && state.k06b_latched_ms.load() != 0;
  if (!live && !latched) return false;
  const std::uint64_t title = detection_statics().death_title_ms.load();
  const std::uint64_t series = state.k06b_series_ms.load();
  // Compares the run start saved at latching, not the current run's: a title at 20000 accepts a
  // start up to 23000. Either stamp still at 0 rejects the title.
  if (title == 0 || series == 0 || series > title + kTitleLeadMs) return false;
  log::warn("OCR-DEATH",
            "★ ÖLÜM-EKRANI BAŞLIĞI + COMBAT-RPT≥25 + K06-B şüphesi (tepe {} ardışık HP-None) — son sağ kalan ölümü, "
            "izleyici şeridi gelmez → ölüm sinyali (2-of-3 halkası; D2-c, ORVEK_KILLED_BY_DEATH=1)",
            state.k06b_peak.load());
  return true;
}

}  // namespace orvek::detection
