#include "ocr/score_pair_reader.h"

#include "core/clock.h"
#include "core/log.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/pixel_digits.h"
#include "ocr/score_stats.h"
#include "ocr/score_strip_reader.h"
#include "services/switches.h"

namespace orvek::ocr {

namespace {

constexpr std::string_view kTag = "ocr-score";
// The pixel digits know 0 to 3 only.
constexpr std::uint32_t kPixelPathMaxScore = 3;

ScorePairState& state() { return ScorePairState::instance(); }

std::optional<ScorePair> read_pixel_pair(const capture::CaptureFrame& frame) {
  // Both boxes are always read, so one box's cost does not depend on the other's result.
  const auto left = read_score_digits_pixels(frame, kLeftDigitX, kLeftDigitW);
  const auto right = read_score_digits_pixels(frame, kRightDigitX, kRightDigitW);
  if (!left || !right) return std::nullopt;
  return ScorePair{*left, *right};
}

// The HUD's 1 is the one narrow figure: read right on the real frames and
// their copies, its blob was 0.16-0.68 of its height wide, a 2 to 6 or a 9
// 0.50 and more. A 0, 7 or 8 leaves a narrow arc where a bright sky breaks
// its stroke (0.18 on right reads), so a narrow blob says nothing of those.
constexpr double kWidestOne = 0.75;
constexpr double kNarrowestWideFigure = 0.45;

bool may_break_into_an_arc(std::uint32_t figure) { return figure == 0 || figure == 7 || figure == 8; }

// The engine's figure and the width of the blob it stands on disagree: a 1
// read off a blob as wide as a 0 (feed38's 0 on a white sky under JPEG), or a
// 4 read off a blob as narrow as the 1 it was.
bool width_belies_figure(std::uint32_t figure, const std::optional<FigureShape>& shape) {
  if (figure > 9 || !shape || shape->height == 0) return false;
  const double width = static_cast<double>(shape->width) / shape->height;
  if (figure == 1) return width > kWidestOne;
  return !may_break_into_an_arc(figure) && width < kNarrowestWideFigure;
}

// The HUD's 6 closes a ring in its lower half, and kept it on every right
// read of the real frames and their copies, blurred and recompressed; its 4
// is open. A 6 read off a blob with no such ring is another figure (a 4 at
// 1680 columns).
bool ring_belies_figure(std::uint32_t figure, const std::optional<FigureShape>& shape) {
  return figure == 6 && shape && !shape->lower_ring;
}

// The engine's single figures against the boxes' own pixels. A figure whose
// box holds two of one shape is a score of two figures read short (the 1 of
// an 11 under JPEG or blur). Two different figures whose pixels show one
// shape ("3 5" of a 5-5 on a 1600-column frame): one of the two is misread,
// and which is a guess.
bool pixels_belie_pair(const capture::CaptureFrame& frame, const ScorePair& pair) {
  if (pair.first > 9 && pair.second > 9) return false;
  const std::optional<FigureShape> left = score_figure_shape(frame, kLeftDigitX, kLeftDigitW);
  const std::optional<FigureShape> right = score_figure_shape(frame, kRightDigitX, kRightDigitW);
  for (const auto& [figure, shape] : {std::pair{pair.first, &left}, std::pair{pair.second, &right}}) {
    if (figure <= 9 && *shape && (*shape)->has_twin) {
      log::warn(kTag, "{}-{}: the {} stands beside a figure of its shape — two figures, no reading", pair.first,
                pair.second, figure);
      return true;
    }
    if (ring_belies_figure(figure, *shape)) {
      log::warn(kTag, "{}-{}: the {} stands on a figure with no ring in its lower half — no reading", pair.first,
                pair.second, figure);
      return true;
    }
    if (!width_belies_figure(figure, *shape)) continue;
    log::warn(kTag, "{}-{}: the {} stands on a figure {:.2f} of its height wide — no reading", pair.first,
              pair.second, figure, static_cast<double>((*shape)->width) / (*shape)->height);
    return true;
  }
  if (pair.first == pair.second || pair.first > 9 || pair.second > 9 || !left || !right) return false;
  const double overlap = figure_overlap(*left, *right);
  if (overlap < kSameFigureOverlap) return false;
  log::warn(kTag, "{}-{} read from two figures of one shape (overlap {:.2f}) — no reading", pair.first, pair.second,
            overlap);
  return true;
}

// The pair the last read gave: its figures' shapes were looked at then, and
// a score that stands is read again every tick.
bool read_last_time(const ScorePair& pair) {
  if (state().stability.is_damaged()) return false;
  return state().stability.inspect(
      [&](const std::optional<ScorePairState::Candidate>& slot) { return slot && slot->pair == pair; });
}

std::optional<ScorePair> read_afresh(const capture::CaptureFrame& frame, bool pixel_path, ScoreReadLink& link) {
  if (pixel_path) {
    if (auto pair = read_pixel_pair(frame)) return pair;
  } else if (!link.exchange_pixel_skip_logged()) {
    log::info(kTag, "pixel path skipped — committed side >3 (0-3 sozlugu bu rejimde gecersiz)");
  }
  if (!ocr_engine_ready()) return std::nullopt;
  std::optional<ScorePair> pair = read_score_strip(frame, link);
  if (pair && !read_last_time(*pair) && pixels_belie_pair(frame, *pair)) return std::nullopt;
  return pair;
}

struct CacheLookup {
  bool hit = false;
  std::optional<ScorePair> outcome;
};

CacheLookup look_up(const std::optional<ScorePairState::CacheKey>& key) {
  if (!key || state().cache.is_damaged()) return {};
  return state().cache.inspect([&](const ScorePairState::CacheEntry& entry) {
    if (!entry.valid || entry.key != *key) return CacheLookup{};
    return CacheLookup{true, entry.outcome};
  });
}

void store_score_pair_cache(const std::optional<ScorePairState::CacheKey>& key, const std::optional<ScorePair>& outcome) {
  if (!key || state().cache.is_damaged()) return;
  state().cache.assign(ScorePairState::CacheEntry{true, *key, outcome});
}

void invalidate_cache() {
  if (state().cache.is_damaged()) return;
  state().cache.assign(ScorePairState::CacheEntry{});
}

// True when the pair has now been read without interruption for the full time.
bool passes_stability_gate(const ScorePair& pair) {
  auto& candidate = state().stability;
  if (candidate.is_damaged()) return false;
  const std::int64_t now = core::monotonic_ms();
  const std::int64_t elapsed = candidate.write([&](std::optional<ScorePairState::Candidate>& slot) -> std::int64_t {
    if (!slot || slot->pair != pair) {
      slot = ScorePairState::Candidate{pair, now};
      return -1;
    }
    return now - slot->first_read_ms;
  });
  return elapsed >= kScoreStableMs;
}

void on_confirmed(const ScorePair& pair, ScoreReadLink& link) {
  link.pair_confirmed(pair);
  count_score(ScoreCounter::confirmed_pairs);
  const std::uint32_t logged = (pair.first << 8) | pair.second;
  if (state().last_confirmed_logged.exchange(logged) == logged) return;
  log::info(kTag, "★ {}-{} (stability-confirmed ≥{}ms)", pair.first, pair.second, kScoreStableMs);
  link.confirmed_pair_changed(pair);
}

}  // namespace

ScorePairState& ScorePairState::instance() {
  static ScorePairState s;
  return s;
}

void ScorePairState::reset_for_test() {
  cache_epoch = 0;
  cache.reset_for_test();
  stability.reset_for_test();
  last_confirmed_logged = 0xFFFF'FFFFu;
}

ScorePairReading read_score_pair(const capture::CaptureFrame& frame, ScoreReadLink& link) {
  const ScopedOcrCategory category(OcrProbeCategory::score);
  if (services::perf_probe_mode() == services::PerfProbeMode::ScoreOff) return {};
  count_score_read();
  if (!frame.is_consistent()) return {};

  const bool pixel_path = link.committed_high_score() <= kPixelPathMaxScore;
  std::optional<ScorePairState::CacheKey> key;
  if (const std::uint64_t epoch = score_cache_epoch(); epoch != 0) key = ScorePairState::CacheKey{epoch, &frame, pixel_path};

  CacheLookup cached = look_up(key);
  if (!cached.hit) {
    cached.outcome = read_afresh(frame, pixel_path, link);
    store_score_pair_cache(key, cached.outcome);
  }
  if (!cached.outcome) return {};

  const ScorePair pair = *cached.outcome;
  count_score_pair();
  count_score(ScoreCounter::raw_pairs);
  if (!passes_stability_gate(pair)) return ScorePairReading{std::nullopt, pair};
  on_confirmed(pair, link);
  return ScorePairReading{pair, pair};
}

void set_score_cache_epoch(std::uint64_t tick) {
  state().cache_epoch = tick;
  invalidate_cache();
}

void clear_score_cache_epoch() {
  state().cache_epoch = 0;
  invalidate_cache();
}

std::uint64_t score_cache_epoch() { return state().cache_epoch.load(); }

void clear_score_stability_candidate() {
  if (state().stability.is_damaged()) return;
  state().stability.assign(std::nullopt);
}

}  // namespace orvek::ocr
