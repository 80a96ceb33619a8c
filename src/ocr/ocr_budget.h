#pragma once
// Time accounting of text recognition and the gate of the expensive probes.
//
// Every recognition is timed and counted under the reader category of the
// calling thread. From the length of recent ticks the budget derives a
// pressure state; under pressure the three expensive probes of the detection
// step keep a minimum interval, and none runs once a tick has spent 1.2 s on
// recognition or right after a tick of 4 s or more. All of it is atomics on
// the watch thread; times are the program clock (core::monotonic_ms).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::ocr {

enum class OcrProbeCategory : std::uint8_t {
  score = 0,
  banner = 1,
  location = 2,
  spectate = 3,
  match_end = 4,
  other = 5,
};
inline constexpr std::size_t kOcrCategoryCount = 6;
/// The thread's category byte before any reader claimed it; counted as `other`.
inline constexpr std::uint8_t kOcrCategoryUnset = 6;

/// "skor", "banner", "konum", "izleyici", "macsonu", "diger".
[[nodiscard]] std::string_view category_label(OcrProbeCategory category);

/// Claims the thread's category when no outer reader holds it, so the
/// outermost reader's category wins; returns the byte found for leave.
std::uint8_t enter_ocr_category(OcrProbeCategory category);
void leave_ocr_category(std::uint8_t previous);

/// enter/leave as a scope.
class ScopedOcrCategory {
 public:
  explicit ScopedOcrCategory(OcrProbeCategory category) : previous_(enter_ocr_category(category)) {}
  ~ScopedOcrCategory() { leave_ocr_category(previous_); }
  ScopedOcrCategory(const ScopedOcrCategory&) = delete;
  ScopedOcrCategory& operator=(const ScopedOcrCategory&) = delete;

 private:
  std::uint8_t previous_;
};

/// Where a recognition's stopwatch starts. Microsecond precision is needed
/// here, finer than the program clock's milliseconds.
using OcrStopwatch = std::chrono::steady_clock::time_point;
[[nodiscard]] inline OcrStopwatch start_ocr_stopwatch() { return std::chrono::steady_clock::now(); }

/// Closes the account of one recognition that started at `started`.
void account_ocr_call(OcrStopwatch started);
/// The same with a measured duration.
void account_ocr_micros(std::uint64_t micros);

struct OcrCallPair {
  std::uint64_t calls = 0;
  std::uint64_t micros = 0;
  friend bool operator==(const OcrCallPair&, const OcrCallPair&) = default;
};
using OcrCategoryPairs = std::array<OcrCallPair, kOcrCategoryCount>;

struct OcrTickCounters {
  std::uint32_t calls = 0;
  std::uint64_t micros = 0;
  OcrCategoryPairs categories{};
};

/// Takes the tick's counters and sets them to 0 (the watch loop's
/// frame-budget report, at the end of every tick).
[[nodiscard]] OcrTickCounters take_ocr_tick_counters();
/// Counts since process start; never reset outside tests.
[[nodiscard]] OcrCategoryPairs ocr_total_counters();

/// Marks the start of a tick: spending is counted from here.
void begin_ocr_tick();
/// Recognition time spent in the current tick so far.
[[nodiscard]] std::uint64_t ocr_tick_spent_us();

/// Back to no pressure, no catch-up, no probe history, no exemption (watch
/// start and the end of the watch loop).
void reset_ocr_budget();

/// Called once per tick with the tick just finished.
void update_ocr_pressure(std::uint64_t last_tick_ms, bool tick_made_recognition);

[[nodiscard]] bool ocr_pressure();
[[nodiscard]] bool ocr_catch_up();

/// Before this time the score-strip reader keeps its full first stage under
/// pressure; 0 for none.
[[nodiscard]] std::uint64_t score_strip_exempt_until();
/// Opens a 60 s exemption from now (while a score change is confirmed).
void open_score_strip_exemption();

enum class ExpensiveProbe : std::uint8_t { match_end = 0, combat_team = 1, side = 2 };
/// "match-end", "combat-team", "side".
[[nodiscard]] std::string_view probe_name(ExpensiveProbe probe);

/// True: run the probe now (its last-run time is stamped). False: skipped,
/// with a throttled log line saying why.
[[nodiscard]] bool gate_expensive_probe(ExpensiveProbe probe, std::uint64_t min_interval_ms,
                                        bool always_enforce_interval);
/// Logs a skip at most once per 10 s per probe.
void log_probe_skip(ExpensiveProbe probe, std::string_view reason);

/// "skor:3/412ms" and so on, one per category in category order.
[[nodiscard]] std::array<std::string, kOcrCategoryCount> format_kind_pairs_ocr(const OcrCategoryPairs& pairs);
/// " ocr_sinif=skor:3/412ms,banner:1/95ms,..." (with the leading blank).
[[nodiscard]] std::string format_ocr_class_label(const OcrCategoryPairs& pairs);

/// The process-wide counters and state behind the functions above.
class OcrBudget {
 public:
  static OcrBudget& instance();

  /// Everything to its start value, the cumulative counters and the calling
  /// thread's category included.
  void reset_for_test();

  struct Counter {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> micros{0};
  };

  std::atomic<std::uint32_t> tick_calls{0};
  std::atomic<std::uint64_t> tick_us{0};
  std::array<Counter, kOcrCategoryCount> tick_category;
  std::array<Counter, kOcrCategoryCount> total_category;
  std::atomic<std::uint64_t> tick_start_us{0};

  std::array<std::atomic<std::uint64_t>, 3> probe_last_run{};
  std::array<std::atomic<std::uint64_t>, 3> probe_skip_logged{};
  std::atomic<std::uint64_t> score_strip_exempt_until{0};

  std::atomic<bool> pressure{false};
  std::atomic<bool> catch_up{false};
  std::atomic<std::uint32_t> slow_ticks{0};
  std::atomic<std::uint32_t> fast_ticks{0};

 private:
  OcrBudget() = default;
};

}  // namespace orvek::ocr
