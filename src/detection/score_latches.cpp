/*
 * Tracks score reads and commits through packed pairs in ScoreMarks and two latches of its own. A
 * logged read becomes the pending observation, and an offer to the score decision empties that
 * slot, so a pair still pending when the next one arrives was never offered. A commit refreshes
 * the packed score, its larger side and its time together.
 */
#include "detection/score_latches.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"

namespace orvek::detection {

namespace {

// Above this the pixel digits (which know only 0 to 3) cannot read the score.
constexpr std::uint32_t kPixelDigitMax = 3;

// A packed value that holds no pair prints as "-", so the log line also works before the first
// commit.
std::string committed_text(std::uint32_t packed) {
  const auto pair = unpack_score(packed);
  return pair ? fmt::format("{}-{}", pair->left, pair->right) : std::string("-");
}

}  // namespace

ScoreLatchState& ScoreLatchState::instance() {
  static ScoreLatchState state;
  return state;
}

void ScoreLatchState::clear() {
  committed_at.assign(std::nullopt);
  pixel_skip_logged = false;
}

void latch_committed_score(std::uint32_t left, std::uint32_t right) {
  auto& marks = ScoreMarks::instance();
  auto& latches = ScoreLatchState::instance();
  marks.committed_score_packed = pack_score(left, right);
  // A damaged guard costs only the commit time; the packed score and its larger side are still
  // updated.
  if (!latches.committed_at.is_damaged()) latches.committed_at.assign(core::monotonic_ms());
  const std::uint32_t high = std::max(left, right);
  marks.committed_high_score = high;
  if (high <= kPixelDigitMax) latches.pixel_skip_logged = false;
}

void store_pixel_score(std::uint32_t left, std::uint32_t right) {
  auto& marks = ScoreMarks::instance();
  marks.last_read_packed = pack_score(left, right);
  marks.last_read_ms = static_cast<std::uint64_t>(core::monotonic_ms());
  marks.last_read_round_count = detection_statics().round_count.load();
}

std::optional<PackedPair> track_score_read_change(std::uint32_t left, std::uint32_t right) {
  auto& marks = ScoreMarks::instance();
  const std::uint32_t packed = pack_score(left, right);
  marks.last_read_packed = packed;
  const std::uint32_t old = marks.pending_observation.exchange(packed);
  const std::uint32_t committed = marks.committed_score_packed.load();
  // Zero means that nothing was left pending, and it has to be ruled out before the unpacked value
  // is dereferenced. With 3-2 committed, a pending 4-2 followed by 5-2 hands back 4-2.
  if (old == 0 || old == packed || old == committed) return std::nullopt;
  const PackedPair previous = *unpack_score(old);
  const auto& statics = detection_statics();
  log::info("score-obs",
            "★ {}-{} karar politikasına HİÇ sunulmadı (sessiz; commit {}, durum {}, sayaç {}) — yeni ★ {}-{} "
            "(DK1/H6 gözlem, davranış aynı)",
            previous.left, previous.right, committed_text(committed), game_state_name(statics.phase()),
            statics.round_count.load(), left, right);
  return previous;
}

bool exchange_pixel_skip_logged() { return ScoreLatchState::instance().pixel_skip_logged.exchange(true); }

}  // namespace orvek::detection
