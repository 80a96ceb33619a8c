/*
 * Turns the stored side text when the swaps a mode expects differ from those already accounted
 * for. Three counts are weighed against each other: the swaps expected from the round counter, the
 * swaps the committed score confirms, and the swaps the side read on screen already shows. The
 * first reconciler runs when the counter moves and the second when the mode becomes known after
 * the fact; both record their result in SideMarks::applied_side_swaps, so a swap already counted
 * is not applied again. The round-end title check at the bottom stands apart and uses the
 * BannerNotes stamps instead.
 */
#include "detection/side_flip.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"
#include "detection/side_rules.h"

namespace orvek::detection {
namespace {

constexpr std::string_view kAttacking = "attacking";
constexpr std::string_view kDefending = "defending";

// The other side word; absent for a text that is neither word, which is never flipped.
std::optional<std::string_view> other_side(std::string_view side) {
  if (side == kAttacking) return kDefending;
  if (side == kDefending) return kAttacking;
  return std::nullopt;
}

// Two swaps cancel out, so the text has to turn only when the counts differ by an odd number: 1
// against 2 turns it, 1 against 3 does not.
bool differ_in_parity(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 1u) != 0; }

// The swaps the side read on screen already shows: those due by the later of
// the round it was locked in and the swap round it was credited with.
std::uint32_t swaps_seen_on_screen(std::string_view mode) {
  // The credited round covers a side that was read before its swap round. A competitive side
  // locked at round 11 with credit for round 12 gives max(11, 12) = 12 and so one swap seen, where
  // the lock round alone would give none.
  const auto& marks = SideMarks::instance();
  return expected_side_flip(mode, std::max(marks.ocr_side_lock_round.load(), marks.credited_swap_round.load()));
}

struct ModeAndScore {
  std::string mode;
  std::optional<ScorePair> score;
};

}  // namespace

std::uint32_t expected_side_flip(std::string_view mode, std::uint32_t rounds) {
  const ModeRules* rules = find_mode_rules(mode);
  if (rules == nullptr || rounds < rules->half_swap_round) return 0;
  if (!rules->has_overtime) return 1;
  // Continues the count without a gap: 1 just below kOvertimeSwapFrom, 2 at it, 3 one round later.
  return rounds < kOvertimeSwapFrom ? 1 : rounds - (kOvertimeSwapFrom - 2);
}

void reconcile_side_with_ocr(std::uint32_t rounds) {
  auto& record = match_context();
  if (record.is_damaged()) return;
  const ModeAndScore current =
      record.inspect([](const MatchContext& c) { return ModeAndScore{c.mode, c.committed_score}; });
  // Without a mode the number of swaps is unknown, so side and count stay as they are;
  // reconcile_side_late_mode catches up later.
  if (current.mode.empty()) {
    if (rounds == 3 || rounds == 4 || rounds == 12) {
      log::warn("SIDE-FLIP",
                "⚠ detected_mode EMPTY at R{} — side-swap SKIPPED (mode caption never OCR'd; side may now be wrong)",
                rounds);
    }
    return;
  }

  auto& marks = SideMarks::instance();
  const std::uint32_t applied = marks.applied_side_swaps.load();
  std::uint32_t expected = expected_side_flip(current.mode, rounds);
  // A counter that ran ahead of the score must not turn the side: only the
  // swaps the score itself reaches count.
  const std::optional<std::uint32_t> score_sum =
      current.score ? std::optional(current.score->left + current.score->right) : std::nullopt;
  // The extra 1 lets the score lag the counter by one round. In competitive at round 12, a score
  // sum of 11 still confirms the swap, while a sum of 10 gives expected_side_flip(11) = 0 and
  // holds it back. With no committed score the counter decides alone.
  const std::uint32_t confirmed = score_sum ? expected_side_flip(current.mode, *score_sum + 1) : expected;
  if (score_sum && confirmed < expected) {
    marks.side_swap_score_limited.store(true);
    if (expected != applied) {
      log::warn("SIDE-FLIP",
                "R{} swap SKOR-KORELASYONUNA takildi — round sayaci {} swap diyor, skor toplami {} yalniz {} swap "
                "onayliyor; fazlasi ERTELENDI (canli-test #11 kanit C)",
                rounds, expected, *score_sum, confirmed);
    }
    expected = confirmed;
  } else {
    marks.side_swap_score_limited.store(false);
  }

  const std::uint32_t seen = swaps_seen_on_screen(current.mode);
  // The side came from the screen at or beyond the expected swap, so turning it again would make
  // it wrong. The applied count is raised to match and the text is left alone.
  if (seen > 0 && seen >= expected) {
    if (applied < seen) {
      log::info("SIDE-FLIP",
                "defter OCR-topragina esitlendi (applied {}→{}, beklenen {}) — flip yok, taze OCR gercegi korunuyor",
                applied, seen, expected);
      marks.applied_side_swaps.store(seen);
    }
    marks.side_swap_score_limited.store(false);
    return;
  }
  // The counts may differ in either direction: if expected falls from 1 to 0, the code below turns
  // the side back.
  if (expected == applied) return;

  std::string old_side;
  std::optional<std::string_view> new_side;
  const bool written = write_match_context([&](MatchContext& c) {
    if (!differ_in_parity(expected, applied)) return;
    new_side = other_side(c.side);
    if (!new_side) return;
    old_side = c.side;
    c.side = std::string(*new_side);
  });
  // After a failed write the applied count keeps its old value, so the next call tries again.
  // After a successful one it advances even if the text did not turn.
  if (!written) return;
  if (new_side) {
    log::info("SIDE-FLIP", "★ mode={} after R{} → '{}' → '{}' (swaps applied {}→{})", current.mode, rounds,
              old_side, *new_side, applied, expected);
  }
  marks.applied_side_swaps.store(expected);
}

void reconcile_side_late_mode() {
  auto& marks = SideMarks::instance();
  const std::uint32_t rounds = detection_statics().round_count.load();
  struct Outcome {
    bool mode_known = false;
    std::string mode;
    std::uint32_t expected = 0;
    std::uint32_t confirmed = 0;
    bool score_limited = false;
    std::uint32_t seen = 0;
    std::uint32_t reflected = 0;
    std::string old_side;
    std::optional<std::string_view> new_side;
  } out;
  // The decision is made inside the write, so mode, score and side come from the same record; the
  // log lines follow from the copy in Outcome.
  const bool written = write_match_context([&](MatchContext& c) {
    if (c.mode.empty()) return;
    out.mode_known = true;
    out.mode = c.mode;
    out.expected = expected_side_flip(c.mode, rounds);
    if (c.committed_score) {
      out.confirmed = expected_side_flip(c.mode, c.committed_score->left + c.committed_score->right + 1);
      out.score_limited = out.confirmed < out.expected;
    }
    const std::uint32_t expected = out.score_limited ? out.confirmed : out.expected;
    out.seen = swaps_seen_on_screen(c.mode);
    out.reflected = std::max(marks.applied_side_swaps.load(), out.seen);
    // Competitive at 13 rounds, side locked at round 5, nothing applied: expected 1, reflected 0,
    // so the side turns. Locked at round 13 instead, seen and reflected are both 1 and it stays.
    if (expected >= out.seen && differ_in_parity(expected, out.reflected)) {
      out.new_side = other_side(c.side);
      if (out.new_side) {
        out.old_side = c.side;
        c.side = std::string(*out.new_side);
      }
    }
    marks.applied_side_swaps.store(expected);
  });
  if (!written || !out.mode_known) return;

  if (out.score_limited) {
    log::warn("SIDE-FLIP",
              "GEC-MOD mutabakati SKOR-KORELASYONUYLA sinirlandi — round sayaci {} swap diyor, skor yalniz {} "
              "onayliyor (canli-test #11 kanit C)",
              out.expected, out.confirmed);
  }
  const std::uint32_t expected = out.score_limited ? out.confirmed : out.expected;
  if (expected < out.seen) {
    log::info("SIDE-FLIP",
              "GEC MOD mutabakati: OCR-topragi ({} swap) sayacin beklentisinin ({}) onunde — flip yok, taze OCR "
              "gercegi korunuyor",
              out.seen, expected);
  } else if (out.new_side) {
    log::warn("SIDE-FLIP", "★ GEC MOD — retroaktif duzeltme (mode={}, completed={}): '{}' → '{}' (swaps yansimis {} / "
              "beklenen {})",
              out.mode, rounds, out.old_side, *out.new_side, out.reflected, expected);
  }
}

RoundEndTitles check_round_end_reason_latch(std::uint32_t round, std::string_view close_cause) {
  const auto& notes = BannerNotes::instance();
  // A stamp of 0 means no title was seen, never round 0.
  const auto matches = [round](std::uint32_t stamp) { return stamp != 0 && stamp == round; };
  const RoundEndTitles titles{matches(notes.match_point_title_round.load()),
                              matches(notes.half_end_title_round.load())};
  // The titles are matched before this test so that a claim withheld from a buy_phase_ocr close
  // can still be logged.
  if (close_cause != "buy_phase_ocr") return titles;
  if (titles.match_point || titles.half_end) {
    log::info("SNAPSHOT",
              "O10e: round {} buy_phase_ocr ile kapandı — başlık damgası (maç-puanı={} yarı-sonu={}) bu round'la "
              "eşleşiyor ama okuma sonraki round'un alım evresine ait olabilir → matchPointRound/halfEndRound "
              "YAZILMAZ",
              round, titles.match_point, titles.half_end);
  }
  return {};
}

}  // namespace orvek::detection
