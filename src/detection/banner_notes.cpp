/*
 * Writes the banner observations into one shared BannerNotes object that other detection code
 * reads. Titles for the coming round, buy-phase titles, probe gaps and the spike plant have their
 * own note functions, and separate clear functions let them restart at different times. Zero marks
 * an unset stamp or title round, and reset_banner_notes() runs the clears and empties the title
 * rounds too.
 */
#include "detection/banner_notes.h"

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"

namespace orvek::detection {
namespace {

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

// Stamps the coming round into `slot`; true when that changed it.
bool stamp_next_round(std::atomic<std::uint32_t>& slot, std::uint32_t& round) {
  // With the counter at 11 the stamp is 12. Reading the same title again finds 12 already there,
  // so the callers log once per coming round.
  round = detection_statics().round_count.load() + 1;
  return slot.exchange(round) != round;
}

}  // namespace

BannerNotes& BannerNotes::instance() {
  static BannerNotes notes;
  return notes;
}

// The list gets its own reset because reset_banner_notes() leaves a damaged one untouched.
void BannerNotes::reset_for_test() {
  reset_banner_notes();
  buy_banner_rounds.reset_for_test();
}

void note_match_point_banner() {
  std::uint32_t round = 0;
  if (!stamp_next_round(BannerNotes::instance().match_point_title_round, round)) return;
  log::info("BANNER", "maç-puanı başlığı görüldü — round {} için tek-kare onay hakkı (DK3/M2)", round);
}

void note_half_time_banner() {
  std::uint32_t round = 0;
  if (!stamp_next_round(BannerNotes::instance().half_end_title_round, round)) return;
  log::info("BANNER",
            "yarı-sonu başlığı ('taraf değiştirmeden önceki son tur') görüldü — round {} (O10e; yalnız ölüm gövdesi "
            "sinyali)",
            round);
}

void note_banner_in_buy_phase(bool found, std::uint32_t round) {
  if (!found || detection_statics().phase() != GameState::LiveRound) return;
  auto& notes = BannerNotes::instance();
  notes.round_boundary_hint_ms.store(now_ms());
  if (notes.buy_banner_rounds.is_damaged()) return;
  // A numberless title is stored as 0; past the cap the oldest entries go.
  notes.buy_banner_rounds.write([round](std::vector<std::uint32_t>& rounds) {
    rounds.push_back(round);
    if (rounds.size() > kBuyBannerRoundCap) {
      rounds.erase(rounds.begin(), rounds.end() - static_cast<std::ptrdiff_t>(kBuyBannerRoundCap));
    }
  });
}

void mark_banner_window() {
  auto& notes = BannerNotes::instance();
  const std::uint64_t now = now_ms();
  const std::uint64_t previous = notes.banner_probe_last_ms.exchange(now);
  // The first probe has no predecessor and gives no gap. Probes at 1000, 1400 and 3000 ms leave a
  // longest gap of 1600.
  if (previous != 0) {
    const std::uint64_t gap = now > previous ? now - previous : 0;
    std::uint64_t longest = notes.banner_probe_max_gap_ms.load();
    // A failed exchange reloads `longest`, so the loop ends once the stored gap is at least this
    // one.
    while (gap > longest && !notes.banner_probe_max_gap_ms.compare_exchange_weak(longest, gap)) {
    }
  }
  notes.banner_probe_count.fetch_add(1);
}

void latch_spike_planted() {
  auto& notes = BannerNotes::instance();
  // Later banners of the round stop here and cannot move the plant tick.
  if (notes.spike_planted.exchange(true)) return;
  notes.spike_plant_tick.store(detection_statics().live_round_ticks.load());
  log::info("SPIKE", "★ Spike planted detected");
}

void clear_banner_window_marks() {
  auto& notes = BannerNotes::instance();
  notes.banner_probe_last_ms.store(0);
  notes.banner_probe_max_gap_ms.store(0);
  notes.banner_probe_count.store(0);
}

void clear_spike_latch() {
  auto& notes = BannerNotes::instance();
  notes.spike_planted.store(false);
  notes.spike_plant_tick.store(0);
}

void clear_buy_banner_hints() {
  auto& notes = BannerNotes::instance();
  notes.round_boundary_hint_ms.store(0);
  if (!notes.buy_banner_rounds.is_damaged()) notes.buy_banner_rounds.assign({});
}

void reset_banner_notes() {
  auto& notes = BannerNotes::instance();
  clear_banner_window_marks();
  clear_spike_latch();
  clear_buy_banner_hints();
  notes.half_end_title_round.store(0);
  notes.match_point_title_round.store(0);
}

}  // namespace orvek::detection
