/*
 * Locks a side read on screen into MatchContext and keeps the marks that tell side_flip.cpp which
 * swaps that reading already covers. Banner hints and HUD side words each run through their own
 * two-reading confirmation, then meet in apply_half_turn_credit, which writes the side and updates
 * the lock round, the credited swap round and the last confirmation. The marks live in one shared
 * SideMarks object and describe the current side text, so they have to be reset together with it.
 */
#include "detection/side_rules.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"

namespace orvek::detection {
namespace {

constexpr std::string_view kAttacking = "attacking";
constexpr std::string_view kDefending = "defending";
// The screen may show the new side up to this many rounds before the swap.
constexpr std::uint32_t kCreditWindowRounds = 2;

std::uint8_t side_code(std::string_view side) {
  if (side == kAttacking) return 1;
  if (side == kDefending) return 2;
  return 0;
}

// One reading of a side that must be read twice in a row before it is
// locked. True exactly on the second identical reading of a run, so a run
// locks once however long it lasts; any other text ends the run.
bool confirm_side_reading(std::atomic<std::uint8_t>& last, std::atomic<std::uint32_t>& count,
                          std::string_view side) {
  const std::uint8_t code = side_code(side);
  if (code == 0) {
    last.store(0);
    count.store(0);
    return false;
  }
  // A different word starts a new run at 1. Readings of attacking, attacking, attacking give
  // counts 1, 2, 3 and return true only at 2; one defending in between starts over at 1.
  if (last.exchange(code) != code) {
    count.store(1);
    return false;
  }
  if (count.load() != 1) {
    count.fetch_add(1);
    return false;
  }
  count.store(2);
  return true;
}

struct LockOutcome {
  bool changed = false;
  std::string previous;
  std::uint32_t credit_round = 0;
};

}  // namespace

SideMarks& SideMarks::instance() {
  static SideMarks marks;
  return marks;
}

// The constructor is private, so the shared instance is the object being reset here.
void SideMarks::reset_for_test() { reset_side_marks(); }

void clear_banner_hint_confirmation() {
  auto& marks = SideMarks::instance();
  marks.banner_hint_last.store(0);
  marks.banner_hint_count.store(0);
}

void clear_hud_side_confirmation() {
  auto& marks = SideMarks::instance();
  marks.hud_side_last.store(0);
  marks.hud_side_count.store(0);
}

void reset_side_marks() {
  auto& marks = SideMarks::instance();
  marks.ocr_side_lock_round.store(0);
  marks.credited_swap_round.store(0);
  marks.ocr_side_confirm_next.store(0);
  marks.applied_side_swaps.store(0);
  marks.side_swap_score_limited.store(false);
  clear_banner_hint_confirmation();
  clear_hud_side_confirmation();
  marks.banner_side_mismatch_logged.store(false);
  marks.side_recheck_requested.store(false);
}

std::uint32_t half_time_swap_round(std::string_view mode) {
  const ModeRules* rules = find_mode_rules(mode);
  return rules ? rules->half_swap_round : 0;
}

std::uint32_t apply_half_turn_credit(std::string_view side, std::string_view label) {
  auto& marks = SideMarks::instance();
  const std::uint32_t rounds = detection_statics().round_count.load();
  // Read before the write because the end of this function overwrites the mark, and the credit
  // test needs the previous confirmation.
  const std::uint32_t confirm_next = marks.ocr_side_confirm_next.load();
  LockOutcome outcome;
  const bool written = write_match_context([&](MatchContext& record) {
    if (record.side == side) return;
    if (!record.side.empty()) {
      const std::uint32_t swap = half_time_swap_round(record.mode);
      // Credit needs an earlier confirmation from a lower round and a half-time swap one or two
      // rounds ahead. In competitive at round 11 with the old side confirmed at round 9, 9 < 11
      // and 12 - 11 = 1, so swap 12 is credited; at round 9 the distance is 3 and nothing is.
      // Testing swap > rounds first also keeps the unsigned subtraction from wrapping.
      const bool credit =
          confirm_next != 0 && confirm_next - 1 < rounds && swap > rounds && swap - rounds <= kCreditWindowRounds;
      if (credit) outcome.credit_round = swap;
    }
    outcome.changed = true;
    outcome.previous = std::move(record.side);
    record.side = std::string(side);
  });
  if (written && outcome.changed) {
    if (outcome.previous.empty()) {
      log::info("OCR-SIDE", "{} round {}: locked '{}' (was empty)", label, rounds, side);
    } else {
      log::info("OCR-SIDE", "{} round {}: locked '{}' (was '{}')", label, rounds, side, outcome.previous);
    }
    if (rounds != 0) marks.ocr_side_lock_round.store(rounds);
    // Stored on each change of side, so a lock without credit clears the credit of an earlier one.
    marks.credited_swap_round.store(outcome.credit_round);
    if (outcome.credit_round != 0) {
      log::warn("SIDE-FLIP",
                "yari-donus gecikme kredisi: OCR tarafi R{} swap'ini ZATEN yansitiyor (sayac {}, ayni yarida onceki "
                "OCR dogrulamasi round {}) — o swap programatik olarak TEKRAR uygulanmayacak",
                outcome.credit_round, rounds, confirm_next - 1);
    }
  }
  // Updated even when the side was unchanged, since a repeated reading confirms it too. The added
  // 1 keeps a confirmation in round 0 apart from 0, which means none.
  marks.ocr_side_confirm_next.store(rounds + 1);
  return rounds + 1;
}

void side_from_banner(std::string_view hint, bool suppressed) {
  auto& marks = SideMarks::instance();
  const std::string side = get_match_side();
  if (!side.empty() && side != hint) {
    // Raised on the first disagreeing hint and in whatever phase it arrives; the two-reading rule
    // below guards just the lock itself.
    marks.side_recheck_requested.store(true);
    if (!marks.banner_side_mismatch_logged.exchange(true)) {
      log::info("OCR-SIDE",
                "banner ipucu '{}' ≠ detected_side '{}' → sonraki BuyPhase'te taraf probu swap kapisi beklenmeden "
                "kosacak",
                hint, side);
    }
  }

  const GameState phase = detection_statics().phase();
  // A live-round hint counts even when suppressed, a buy-phase hint only when not. In other phases
  // the run is neither advanced nor cleared.
  if (!(phase == GameState::LiveRound || (phase == GameState::BuyPhase && !suppressed))) return;
  if (confirm_side_reading(marks.banner_hint_last, marks.banner_hint_count, hint)) {
    (void)apply_half_turn_credit(hint, fmt::format("banner-ipucu ({} okuma, {})", 2, game_state_name(phase)));
  }
}

void side_word(std::optional<std::string_view> side, std::uint64_t frame) {
  auto& marks = SideMarks::instance();
  if (!side) {
    // A HUD reading without a side word breaks the run, so the two matching words must come from
    // consecutive calls.
    clear_hud_side_confirmation();
    return;
  }
  if (confirm_side_reading(marks.hud_side_last, marks.hud_side_count, *side)) {
    (void)apply_half_turn_credit(*side, fmt::format("spawn-etiketi ({} ardisik kare) frame {}", 2, frame));
  }
}

}  // namespace orvek::detection
