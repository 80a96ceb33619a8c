#pragma once
// What score reading costs and yields, countable from the log alone.
//
// The score readers bump nine efficiency counters that only ever grow; at
// every round close the detection rules log one "[SKOR-VERIM]" line with the
// differences against a round and a match baseline, together with the
// recognition time spent on the score. The line is a measurement only:
// nothing decides on it. A second, smaller set of counters is taken by the
// watch loop's health snapshot.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "ocr/ocr_budget.h"

namespace orvek::ocr {

/// In the order the report prints them.
enum class ScoreCounter : std::uint8_t {
  raw_pairs = 0,            // "ham": read_score_pair obtained a pair
  confirmed_pairs,          // "★": the pair passed the stability gate
  strip_parsed_first,       // "dar": a first-stage strip variant parsed
  strip_parsed_medium,      // "genis": the medium strip variant parsed
  half_reads,               // "yarim": a half reading was accepted
  timerless_fallbacks,      // "sayacsiz-yedek": a timer-less strip text was accepted
  no_timer_rejects,         // "sayac-yok": a timer-less strip text was refused
  strip_empty_first,        // "dar-bos": a first-stage variant gave no parse
  strip_empty_medium,       // "genis-bos": the medium variant gave no parse
};
inline constexpr std::size_t kScoreCounterCount = 9;

void count_score(ScoreCounter counter);

/// The health-snapshot counters, taken (and zeroed) together.
struct ScoreHealthCounters {
  std::uint32_t score_reads = 0;
  std::uint32_t score_pairs = 0;
  std::array<std::uint32_t, 3> strip_timer_shape_hits{};  // per strip variant
  std::uint32_t medium_after_wide_timer = 0;

  friend bool operator==(const ScoreHealthCounters&, const ScoreHealthCounters&) = default;
};

void count_score_read();
void count_score_pair();
void count_strip_timer_shape_hit(std::size_t variant);
void count_medium_after_wide_timer();

/// Reads the health counters and sets them to 0 (health snapshot, watch start).
[[nodiscard]] ScoreHealthCounters take_score_health_counters();

/// The values one report block is built from.
struct ScoreStatValues {
  OcrCategoryPairs categories{};  // cumulative recognition calls and µs per category
  std::array<std::uint64_t, kScoreCounterCount> counters{};

  friend bool operator==(const ScoreStatValues&, const ScoreStatValues&) = default;
};

/// The current cumulative values.
[[nodiscard]] ScoreStatValues current_score_stat_values();

/// "skor-serit OCR {} cagri / {} ms ({} OCR suresi) → ham {} · ★ {} · ..."
[[nodiscard]] std::string format_score_efficiency_block(const ScoreStatValues& values);

/// "[SKOR-VERIM] r{} kapanisi ({}) | round: {} | mac: {} (D4h, yalniz olcum)":
/// the round block covers the time since the previous report (or the match
/// baseline), the match block the time since the match baseline. Moves the
/// round baseline to now.
[[nodiscard]] std::string score_efficiency_report(std::uint32_t round, std::string_view close_label);

/// Sets the round and the match baseline to the current values (a match begins).
void snapshot_ocr_stats();

/// The process-wide counters and baselines behind the functions above.
class ScoreStats {
 public:
  static ScoreStats& instance();

  std::array<std::atomic<std::uint32_t>, kScoreCounterCount> counters{};
  std::atomic<std::uint32_t> score_reads{0};
  std::atomic<std::uint32_t> score_pairs{0};
  std::array<std::atomic<std::uint32_t>, 3> strip_timer_shape_hits{};
  std::atomic<std::uint32_t> medium_after_wide_timer{0};

  struct Baselines {
    bool taken = false;
    ScoreStatValues round;
    ScoreStatValues match;
  };
  core::Guarded<Baselines> baselines;

  void reset_for_test();

 private:
  ScoreStats() = default;
};

}  // namespace orvek::ocr
