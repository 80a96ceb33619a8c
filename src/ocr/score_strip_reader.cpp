#include "ocr/score_strip_reader.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/calibration_dump.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/score_pair_reader.h"
#include "ocr/score_stats.h"
#include "ocr/screen_regions.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

namespace {

constexpr std::string_view kTag = "ocr-score";
constexpr std::string_view kWideTag = "ocr-score-wide";
constexpr std::size_t kStripTextChars = 80;
constexpr std::size_t kFirstStageLogChars = 60;
constexpr std::size_t kMediumIndex = 2;
constexpr std::int64_t kDumpEveryMs = 2500;
constexpr std::uint32_t kDumpSlots = 5;

// The strip shows the mode title in place of the counters once a match is
// over; letters and digits only, folded.
constexpr std::array<std::string_view, 2> kCounterlessModeTitles{"competitive", "rekabetedayali"};

constexpr std::array<std::string_view, 6> kDumpRegions{"top_bar_full",       "score_strip_wide", "score_strip_tight",
                                                       "score_strip_medium", "score_win_left",   "score_win_right"};

ScoreStripState& state() { return ScoreStripState::instance(); }

// A round never runs two minutes. A clock of two minutes or more beside the
// scores ("5 7:15 10" of a 5 1:15 10) is a round's clock with its minute
// misread: it is no vote against the clock another crop of the strip read,
// while a clock alone on the band may be a match clock of a mode without
// rounds and keeps its vote.
constexpr std::uint32_t kRoundClockLimitSeconds = 120;

bool is_no_round_clock(std::string_view text, std::uint32_t seconds) {
  return seconds >= kRoundClockLimitSeconds && !strip_shows_clock_alone(text);
}

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::optional<std::string> variant_text(const capture::CaptureFrame& frame, const StripVariant& v) {
  const ScopedRegionFamily family(platform::OcrRegionFamily::score);
  auto text = ocr_region_text(frame, v.x, v.y, v.w, v.h, v.upscale);
  if (!text) text = ocr_region_text_binarized(frame, v.x, v.y, v.w, v.h, v.upscale, kStripBinarizeThreshold);
  if (!text || is_overlay_text(*text) || is_dev_noise_text(*text)) return std::nullopt;
  return text;
}

std::string shown(std::string_view text, std::size_t chars) {
  return redact_ocr_text_for_log(first_chars(text, chars));
}

void dump_calibration_crops(const capture::CaptureFrame& frame) {
  if (!region_recognizer_settings().dump_calibration) return;
  const std::int64_t wall = core::wall_clock_ms();
  const std::int64_t now = wall > 0 ? wall : 0;
  const std::int64_t since = now - state().last_dump_ms.load();
  if ((since > 0 ? since : 0) < kDumpEveryMs) return;
  state().last_dump_ms = now;
  const std::uint32_t slot = state().dump_slot.fetch_add(1) % kDumpSlots;
  for (const std::string_view name : kDumpRegions) {
    const auto region = screen_region(name);
    if (!region) continue;
    dump_score_crop(frame, region->x, region->y, region->w, region->h, fmt::format("slot{}_{}", slot, name));
  }
  log::info("ocr-score-dump", "wrote slot {} ({} PNGs in score_crops/, regions etiketli)", slot, kDumpRegions.size());
}

bool is_counterless_mode_title(std::string_view text) {
  std::string folded = fold_turkish_letters(lower_case_full(text));
  const bool has_ascii_digit = folded.find_first_of("0123456789") != std::string::npos;
  if (!has_ascii_digit) {
    std::string kept;
    for (const std::string_view run : char_runs(folded, [](char32_t c) { return is_letter_or_digit(c); })) {
      kept.append(run);
    }
    folded = std::move(kept);
  }
  for (const std::string_view title : kCounterlessModeTitles) {
    if (folded == title) return true;
  }
  return false;
}

// Whether the strip may spend its full search although the OCR budget is under pressure.
bool inside_exemption() { return now_ms() < score_strip_exempt_until(); }

std::optional<ScorePair> half_reading(std::string_view text, ScoreReadLink& link) {
  return read_half_score(text, link.committed_score_packed());
}

// The clock the frame's crops of the strip read. Where they read more than
// one ("1:05" and then "1:06" of a 1:05, "0:06", "0:04", "0:06" of a 0:06),
// the clock most of them read stands; with no such clock the record keeps
// the timer it held before this frame and the frame's texts are kept alone.
class FrameClock {
 public:
  FrameClock() {
    auto& record = state().strip_timer;
    if (record.is_damaged()) return;
    before_ = record.inspect([](const StripTimerRecord& r) {
      return Clock{r.timer_ms, r.timer_seconds, r.timer_readings, r.clock_alone_reads};
    });
  }
  void record(std::string_view text) {
    const auto seconds = parse_timer_seconds(text);
    if (!seconds && shows_clock_without_last_figure(text)) hidden_figure_ = true;
    if (!seconds && !glued_) glued_ = clock_with_figure_glued_after(text);
    if (hidden_figure_ && (seconds || count_ > 0)) {
      // One crop saw the clock's last figure hidden ("1:0”" beside "1:04"
      // of a 1:05 whose 5 a light beam crosses): the figure the others
      // read there is no surer.
      dispute(text, "a crop of the strip lost the clock's last figure — no timer from this frame");
      return;
    }
    if (glued_ && (seconds ? *seconds != *glued_ : read_other_than(*glued_))) {
      // One crop read another last figure with a figure glued after it
      // ("1:057" beside two "1:08" of the same 1:05 under a light beam):
      // whatever crosses the last figure's place may have changed it for the
      // others, however many they are.
      dispute(text, "a crop of the strip read another last figure with a figure glued after it — no timer from this frame");
      return;
    }
    if (!seconds && (hidden_figure_ || glued_)) {
      record_strip_text(text);
      return;
    }
    if (seconds && is_no_round_clock(text, *seconds)) {
      // A round's clock another crop read stands against it.
      if (count_ > 0) {
        record_strip_text(text);
      } else {
        record_strip_timer(text);
      }
      return;
    }
    if (seconds && count_ < votes_.size()) votes_[count_++] = *seconds;
    if (!read_other_than(votes_[0])) {
      record_strip_timer(text);
      return;
    }
    const auto winner = most_read();
    if (winner && seconds == winner) {
      record_strip_timer(text);
      return;
    }
    if (winner) {
      record_strip_text(text);
      return;
    }
    dispute(text, fmt::format("the strip's crops read two clocks ({}s, {}s) — no timer from this frame", votes_[0],
                              votes_[count_ - 1]));
  }

 private:
  // The frame gives no timer: the record keeps the one it had before it.
  void dispute(std::string_view text, std::string_view why) {
    record_strip_text(text);
    if (!disputed_) log::warn(kTag, "{}", why);
    disputed_ = true;
    restore_clock();
  }
  [[nodiscard]] bool read_other_than(std::uint32_t seconds) const {
    return std::any_of(votes_.begin(), votes_.begin() + static_cast<std::ptrdiff_t>(count_),
                       [&](std::uint32_t v) { return v != seconds; });
  }
  // The clock more crops read than any other, or nothing on a tie.
  [[nodiscard]] std::optional<std::uint32_t> most_read() const {
    std::optional<std::uint32_t> best;
    std::size_t best_count = 0;
    bool tie = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const auto n = static_cast<std::size_t>(
          std::count(votes_.begin(), votes_.begin() + static_cast<std::ptrdiff_t>(count_), votes_[i]));
      if (n > best_count) {
        best = votes_[i];
        best_count = n;
        tie = false;
      } else if (n == best_count && votes_[i] != *best) {
        tie = true;
      }
    }
    return tie ? std::nullopt : best;
  }
  void restore_clock() {
    auto& record = state().strip_timer;
    if (!before_ || record.is_damaged()) return;
    record.write([&](StripTimerRecord& r) {
      r.timer_ms = before_->timer_ms;
      r.timer_seconds = before_->timer_seconds;
      r.timer_readings = before_->timer_readings;
      r.clock_alone_reads = before_->clock_alone_reads;
      r.clock_disputed = true;
    });
  }

  // The record's timer as it stood before this frame.
  struct Clock {
    std::uint64_t timer_ms = 0;
    std::uint32_t timer_seconds = 0;
    std::uint64_t timer_readings = 0;
    std::uint32_t clock_alone_reads = 0;
  };
  std::optional<Clock> before_;
  std::array<std::uint32_t, STRIP_VARIANTS.size()> votes_{};
  std::size_t count_ = 0;
  bool disputed_ = false;
  bool hidden_figure_ = false;
  std::optional<std::uint32_t> glued_;  // the clock a crop read with a figure glued after its seconds
};

// The sides the frame's earlier crops showed beside the timer. The crops
// overlap on one strip, so a crop that parses must give each side the figure
// the others read there: "11 0:02 a" and then "4 0:02 4" is a frame that
// contradicts itself (a 4 read into the 11 of an 11-4), and a wrong score is
// worse than none.
class SeenSides {
 public:
  void add(std::string_view text) {
    if (count_ < seen_.size()) seen_[count_++] = strip_side_figures(text);
  }
  [[nodiscard]] bool agree(const ScorePair& pair, std::string_view text) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (agrees_with_sides(pair, seen_[i])) continue;
      log::warn(kTag, "{}-{} from '{}' contradicts another crop of the strip — no reading", pair.first, pair.second,
                shown(text, kFirstStageLogChars));
      return false;
    }
    return true;
  }

 private:
  std::array<StripSides, STRIP_VARIANTS.size()> seen_{};
  std::size_t count_ = 0;
};

// A pair with a mark run into a score's outer side (see
// `strip_score_has_outer_mark`) stands only where another crop of the frame
// reads the same pair: the crops end at other places, so the doubt was the
// crop's edge, not the strip's. Left alone, or against another pair, it is
// no reading.
class UnsurePair {
 public:
  enum class Verdict : std::uint8_t { accept, wait, refuse };
  Verdict judge(const ScorePair& pair, bool sure, std::string_view text) {
    if (pending_) {
      if (*pending_ == pair) return Verdict::accept;
      log::warn(kTag, "{}-{} from '{}' differs from the unsure {}-{} of another crop — no reading", pair.first,
                pair.second, shown(text, kFirstStageLogChars), pending_->first, pending_->second);
      return Verdict::refuse;
    }
    if (sure) return Verdict::accept;
    log::info(kTag, "{}-{} from '{}' is unsure — asking another crop of the strip", pair.first, pair.second,
              shown(text, kFirstStageLogChars));
    pending_ = pair;
    return Verdict::wait;
  }
  void log_unconfirmed() const {
    if (!pending_) return;
    log::warn(kTag, "the unsure {}-{} was read by no other crop — no reading", pending_->first, pending_->second);
  }

 private:
  std::optional<ScorePair> pending_;
};

std::optional<ScorePair> read_medium_stage(const capture::CaptureFrame& frame, bool wide_had_timer_shape,
                                           const SeenSides& seen, FrameClock& clock, UnsurePair& unsure,
                                           ScoreReadLink& link) {
  const StripVariant& v = STRIP_VARIANTS[kMediumIndex];
  const auto text = variant_text(frame, v);
  if (!text) {
    unsure.log_unconfirmed();
    return std::nullopt;
  }
  clock.record(*text);
  set_current_strip_variant(static_cast<std::int32_t>(kMediumIndex));

  if (const auto pair = parse_score_strip(*text)) {
    if (!seen.agree(*pair, *text)) return std::nullopt;
    const auto verdict = unsure.judge(*pair, !strip_score_has_outer_mark(*text), *text);
    if (verdict != UnsurePair::Verdict::accept) return std::nullopt;
    log::info(kWideTag, "✅ parsed: {}-{} (strip x={} scale={}x) from text='{}'", pair->first, pair->second, v.x,
              v.upscale, shown(*text, kStripTextChars));
    count_score(ScoreCounter::strip_parsed_medium);
    store_last_strip_score(pair->first, pair->second);
    if (wide_had_timer_shape) count_medium_after_wide_timer();
    return pair;
  }
  if (const auto pair = half_reading(*text, link)) {
    if (!seen.agree(*pair, *text)) return std::nullopt;
    if (unsure.judge(*pair, true, *text) != UnsurePair::Verdict::accept) return std::nullopt;
    if (wide_had_timer_shape) count_medium_after_wide_timer();
    return pair;
  }
  unsure.log_unconfirmed();
  (void)text_has_timer_shape(kMediumIndex, *text);
  if (is_counterless_mode_title(*text)) link.counterless_mode_title(score_cache_epoch());
  log::warn(kWideTag, "no parse (strip x={} scale={}x) text='{}'", v.x, v.upscale, shown(*text, kStripTextChars));
  count_score(ScoreCounter::strip_empty_medium);
  return std::nullopt;
}

}  // namespace

ScoreStripState& ScoreStripState::instance() {
  static ScoreStripState s;
  return s;
}

void ScoreStripState::reset_for_test() {
  strip_timer.reset_for_test();
  last_score.reset_for_test();
  last_dump_ms = 0;
  dump_slot = 0;
}

std::optional<ScorePair> read_score_strip(const capture::CaptureFrame& frame, ScoreReadLink& link) {
  const ScopedOcrCategory category(OcrProbeCategory::score);
  if (!ocr_engine_ready() || !frame.is_consistent()) return std::nullopt;
  dump_calibration_crops(frame);

  const bool pressure = ocr_pressure();
  const std::size_t first_stage = pressure && !inside_exemption() ? 1 : 2;
  bool wide_had_timer_shape = false;
  SeenSides seen;
  FrameClock clock;
  UnsurePair unsure;
  for (std::size_t i = 0; i < first_stage; ++i) {
    const StripVariant& v = STRIP_VARIANTS[i];
    const auto text = variant_text(frame, v);
    if (!text) continue;
    clock.record(*text);
    set_current_strip_variant(static_cast<std::int32_t>(i));

    if (const auto pair = parse_score_strip(*text)) {
      if (!seen.agree(*pair, *text)) return std::nullopt;
      const auto verdict = unsure.judge(*pair, !strip_score_has_outer_mark(*text), *text);
      if (verdict == UnsurePair::Verdict::refuse) return std::nullopt;
      if (verdict == UnsurePair::Verdict::accept) {
        log::info(kTag, "parsed {}-{} from '{}'", pair->first, pair->second, shown(*text, kFirstStageLogChars));
        count_score(ScoreCounter::strip_parsed_first);
        store_last_strip_score(pair->first, pair->second);
        return pair;
      }
      seen.add(*text);
      continue;
    }
    if (const auto pair = half_reading(*text, link)) {
      if (!seen.agree(*pair, *text)) return std::nullopt;
      if (unsure.judge(*pair, true, *text) != UnsurePair::Verdict::accept) return std::nullopt;
      return pair;
    }
    seen.add(*text);
    if (text_has_timer_shape(i, *text) && i == 0) wide_had_timer_shape = true;
    log::warn(kTag, "no parse (serit={} x={}) text='{}'", strip_variant_label(static_cast<std::int32_t>(i)), v.x,
              shown(*text, kFirstStageLogChars));
    count_score(ScoreCounter::strip_empty_first);
  }
  if (pressure && !inside_exemption()) {
    unsure.log_unconfirmed();
    return std::nullopt;
  }
  return read_medium_stage(frame, wide_had_timer_shape, seen, clock, unsure, link);
}

void record_strip_text(std::string_view text) {
  auto& record = state().strip_timer;
  if (record.is_damaged()) return;
  const std::uint64_t now = now_ms();
  record.write([&](StripTimerRecord& r) {
    r.text_ms = now;
    r.text = std::string(first_chars(text, kStripTextChars));
  });
}

void record_strip_timer(std::string_view text) {
  const std::uint64_t now = now_ms();
  const auto seconds = parse_timer_seconds(text);
  const bool clock_alone = seconds && strip_shows_clock_alone(text);
  const bool any_figure = !extract_ints(text).empty();
  auto& record = state().strip_timer;
  if (record.is_damaged()) return;
  record.write([&](StripTimerRecord& r) {
    r.text_ms = now;
    r.text = std::string(first_chars(text, kStripTextChars));
    r.clock_disputed = false;
    if (clock_alone) {
      const bool same_clock = r.clock_alone_reads > 0 && r.timer_seconds == *seconds;
      r.clock_alone_reads = same_clock ? r.clock_alone_reads + 1 : 1;
    } else if (any_figure) {
      r.clock_alone_reads = 0;
    }
    if (seconds) {
      r.timer_ms = now;
      r.timer_seconds = *seconds;
      r.timer_readings += 1;
    }
  });
}

void store_last_strip_score(std::uint32_t left, std::uint32_t right) {
  auto& slot = state().last_score;
  if (slot.is_damaged()) return;
  slot.assign(ScoreStripState::StoredScore{left, right, core::monotonic_ms()});
}

std::optional<LastStripScore> last_strip_score() {
  const auto stored = state().last_score.read();
  if (!stored) return std::nullopt;
  const std::int64_t age = core::monotonic_ms() - stored->stored_ms;
  return LastStripScore{stored->left, stored->right, age > 0 ? static_cast<std::uint64_t>(age) : 0};
}

bool tail_has_no_digit(std::u32string_view chars, std::size_t position) {
  if (position > chars.size()) return true;
  const std::u32string_view tail = chars.substr(position);
  if (tail.size() > 2) return false;
  for (const char32_t c : tail) {
    if (is_ascii_digit(c)) return false;
  }
  return true;
}

bool text_has_timer_shape(std::size_t variant, std::string_view text) {
  const std::u32string chars = to_chars(trim_white_space(text));
  std::size_t start = 0;
  while (start < chars.size() && start < 3 && !is_ascii_digit(chars[start])) ++start;
  bool shaped = false;
  if (start <= 2 && start < chars.size() && is_ascii_digit(chars[start])) {
    std::size_t run = 0;
    while (start + run < chars.size() && is_ascii_digit(chars[start + run])) ++run;
    const std::size_t after = start + run;
    const bool timer_form = run == 1 && after + 2 < chars.size() && (chars[after] == U':' || chars[after] == U'.') &&
                            is_ascii_digit(chars[after + 1]) && is_ascii_digit(chars[after + 2]) &&
                            tail_has_no_digit(chars, after + 3);
    shaped = timer_form || ((run == 1 || run == 2) && tail_has_no_digit(chars, after));
  }
  if (shaped && variant < 3) count_strip_timer_shape_hit(variant);
  return shaped;
}

}  // namespace orvek::ocr
