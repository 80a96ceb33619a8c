#include "detection/side_rules.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"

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

void SideMarks::reset_for_test() { reset_side_marks(); }

void clear_banner_hint_confirmation() {
  auto& marks = SideMarks::instance();
  marks.banner_hint_last.store(0);
  marks.banner_hint_count.store(0);
}

void reset_side_marks() {
  auto& marks = SideMarks::instance();
  marks.ocr_side_lock_round.store(0);
  marks.credited_swap_round.store(0);
  marks.ocr_side_confirm_next.store(0);
  clear_banner_hint_confirmation();
  marks.banner_side_mismatch_logged.store(false);
  marks.side_recheck_requested.store(false);
}

std::uint32_t half_time_swap_round(std::string_view mode) {
  if (mode == "competitive" || mode == "unrated") return 12;
  if (mode == "swiftplay") return 4;
  if (mode == "spike_rush") return 3;
  return 0;
}

std::uint32_t apply_half_turn_credit(std::string_view side, std::string_view label) {
  auto& marks = SideMarks::instance();
  const std::uint32_t rounds = detection_statics().round_count.load();
  const std::uint32_t confirm_next = marks.ocr_side_confirm_next.load();
  LockOutcome outcome;
  const bool written = write_match_context([&](MatchContext& record) {
    if (record.side == side) return;
    if (!record.side.empty()) {
      const std::uint32_t swap = half_time_swap_round(record.mode);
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
    marks.credited_swap_round.store(outcome.credit_round);
    if (outcome.credit_round != 0) {
      log::warn("SIDE-FLIP",
                "yari-donus gecikme kredisi: OCR tarafi R{} swap'ini ZATEN yansitiyor (sayac {}, ayni yarida onceki "
                "OCR dogrulamasi round {}) — o swap programatik olarak TEKRAR uygulanmayacak",
                outcome.credit_round, rounds, confirm_next - 1);
    }
  }
  marks.ocr_side_confirm_next.store(rounds + 1);
  return rounds + 1;
}

void side_from_banner(std::string_view hint, bool suppressed) {
  auto& marks = SideMarks::instance();
  const std::string side = get_match_side();
  if (!side.empty() && side != hint) {
    marks.side_recheck_requested.store(true);
    if (!marks.banner_side_mismatch_logged.exchange(true)) {
      log::info("OCR-SIDE",
                "banner ipucu '{}' ≠ detected_side '{}' → sonraki BuyPhase'te taraf probu swap kapisi beklenmeden "
                "kosacak",
                hint, side);
    }
  }

  const GameState phase = detection_statics().phase();
  if (!(phase == GameState::LiveRound || (phase == GameState::BuyPhase && !suppressed))) return;
  const std::uint8_t code = side_code(hint);
  if (code == 0) {
    clear_banner_hint_confirmation();
    return;
  }
  if (marks.banner_hint_last.exchange(code) != code) {
    marks.banner_hint_count.store(1);
    return;
  }
  if (marks.banner_hint_count.load() == 1) {
    marks.banner_hint_count.store(2);
    (void)apply_half_turn_credit(hint, fmt::format("banner-ipucu ({} okuma, {})", 2, game_state_name(phase)));
  } else {
    marks.banner_hint_count.fetch_add(1);
  }
}

}  // namespace orvek::detection
