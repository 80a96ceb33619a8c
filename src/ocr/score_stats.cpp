/*
 * Keeps process-wide atomic tallies of score reading and turns them into report text. The
 * efficiency tallies are not zeroed by a report: each report subtracts stored baselines from the
 * current totals, so a round and a match can be measured from the same numbers. The health tallies
 * work the other way and restart at zero each time they are taken. Baselines sit behind one guard,
 * and a report both reads and moves them.
 */
#include "ocr/score_stats.h"

#include <fmt/format.h>

namespace orvek::ocr {

namespace {

ScoreStats& stats() { return ScoreStats::instance(); }

// The totals are unsigned, so a base above the current value would wrap to a huge number; it gives
// 0 instead.
template <typename T>
T floored_difference(T current, T base) {
  return current > base ? current - base : 0;
}

ScoreStatValues difference(const ScoreStatValues& current, const ScoreStatValues& base) {
  ScoreStatValues out;
  for (std::size_t i = 0; i < kOcrCategoryCount; ++i) {
    out.categories[i].calls = floored_difference(current.categories[i].calls, base.categories[i].calls);
    out.categories[i].micros = floored_difference(current.categories[i].micros, base.categories[i].micros);
  }
  for (std::size_t i = 0; i < kScoreCounterCount; ++i) {
    out.counters[i] = floored_difference(current.counters[i], base.counters[i]);
  }
  return out;
}

// Score's part of the recognition time over all categories, rounded to the nearest percent: 2 of 3
// µs gives (200 + 1) / 3 = 67. With no time spent it returns "-", which also avoids dividing by
// zero.
std::string time_share(const ScoreStatValues& values) {
  std::uint64_t total = 0;
  for (const auto& pair : values.categories) total += pair.micros;
  if (total == 0) return "-";
  const std::uint64_t score = values.categories[static_cast<std::size_t>(OcrProbeCategory::score)].micros;
  return fmt::format("%{}", (score * 100 + total / 2) / total);
}

}  // namespace

ScoreStats& ScoreStats::instance() {
  static ScoreStats state;
  return state;
}

void ScoreStats::reset_for_test() {
  for (auto& c : counters) c = 0;
  score_reads = 0;
  score_pairs = 0;
  for (auto& c : strip_timer_shape_hits) c = 0;
  medium_after_wide_timer = 0;
  // Baselines left from before would exceed the zeroed counters and floor their differences to 0.
  baselines.reset_for_test();
}

void count_score(ScoreCounter counter) {
  // Relaxed order is enough, since a tally publishes no other data.
  stats().counters[static_cast<std::size_t>(counter)].fetch_add(1, std::memory_order_relaxed);
}

void count_score_read() { stats().score_reads.fetch_add(1, std::memory_order_relaxed); }
void count_score_pair() { stats().score_pairs.fetch_add(1, std::memory_order_relaxed); }
void count_strip_timer_shape_hit(std::size_t variant) {
  if (variant < stats().strip_timer_shape_hits.size()) {
    stats().strip_timer_shape_hits[variant].fetch_add(1, std::memory_order_relaxed);
  }
}
void count_medium_after_wide_timer() { stats().medium_after_wide_timer.fetch_add(1, std::memory_order_relaxed); }

ScoreHealthCounters take_score_health_counters() {
  auto& s = stats();
  ScoreHealthCounters out;
  // Exchange reads and zeroes in one step, so a bump made meanwhile counts in this take or the
  // next and is not lost.
  out.score_reads = s.score_reads.exchange(0);
  out.score_pairs = s.score_pairs.exchange(0);
  for (std::size_t i = 0; i < out.strip_timer_shape_hits.size(); ++i) {
    out.strip_timer_shape_hits[i] = s.strip_timer_shape_hits[i].exchange(0);
  }
  out.medium_after_wide_timer = s.medium_after_wide_timer.exchange(0);
  return out;
}

ScoreStatValues current_score_stat_values() {
  ScoreStatValues out;
  out.categories = ocr_total_counters();
  for (std::size_t i = 0; i < kScoreCounterCount; ++i) out.counters[i] = stats().counters[i].load();
  return out;
}

std::string format_score_efficiency_block(const ScoreStatValues& values) {
  const auto& score = values.categories[static_cast<std::size_t>(OcrProbeCategory::score)];
  const auto& c = values.counters;
  // The indices follow the order of ScoreCounter, so reordering the enum would put numbers under
  // the wrong labels.
  return fmt::format(
      "skor-serit OCR {} cagri / {} ms ({} OCR suresi) → ham {} · ★ {} · ayristirma dar {} genis {} yarim {} "
      "sayacsiz-yedek {} · ret sayac-yok {} dar-bos {} genis-bos {}",
      score.calls, score.micros / 1000, time_share(values), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
}

std::string score_efficiency_report(std::uint32_t round, std::string_view close_label) {
  const ScoreStatValues current = current_score_stat_values();
  ScoreStatValues round_block;
  ScoreStatValues match_block;
  auto& guarded = stats().baselines;
  if (!guarded.is_damaged()) {
    guarded.write([&](ScoreStats::Baselines& b) {
      if (b.taken) {
        round_block = difference(current, b.round);
        match_block = difference(current, b.match);
      } else {
        // With no baseline yet, both blocks show the totals since process start, and the zero
        // match baseline keeps later match blocks counting from there.
        round_block = current;
        match_block = current;
        b.match = ScoreStatValues{};
      }
      // Moved only after both differences are built. With raw pairs at 100 on the match baseline,
      // then 140 and 155 at two reports, the round block shows 40 then 15, the match block 40 then
      // 55.
      b.round = current;
      b.taken = true;
    });
  }
  return fmt::format("[SKOR-VERIM] r{} kapanisi ({}) | round: {} | mac: {} (D4h, yalniz olcum)", round, close_label,
                     format_score_efficiency_block(round_block), format_score_efficiency_block(match_block));
}

void snapshot_ocr_stats() {
  const ScoreStatValues current = current_score_stat_values();
  auto& guarded = stats().baselines;
  if (guarded.is_damaged()) return;
  guarded.write([&](ScoreStats::Baselines& b) {
    b.taken = true;
    b.round = current;
    b.match = current;
  });
}

}  // namespace orvek::ocr
