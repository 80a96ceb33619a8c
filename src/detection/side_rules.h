#pragma once
// The player's side from the screen: a side read on screen is locked into
// MatchContext, crediting a half-time swap that the screen already shows
// before the round counter gets there; side hints of round banners are
// locked after two identical readings.
//
// Watch thread only; the marks are atomics so other threads may read them.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::detection {

class SideMarks {
 public:
  static SideMarks& instance();

  /// ROUND_COUNT when a screen reading last changed the side.
  std::atomic<std::uint32_t> ocr_side_lock_round{0};
  /// The swap round the locked side already reflected; 0 none.
  std::atomic<std::uint32_t> credited_swap_round{0};
  /// ROUND_COUNT + 1 at the last lock attempt; 0 none.
  std::atomic<std::uint32_t> ocr_side_confirm_next{0};
  /// Banner-hint confirmation: the last hint (0 none, 1 attacking, 2
  /// defending) and how many times in a row it was read.
  std::atomic<std::uint8_t> banner_hint_last{0};
  std::atomic<std::uint32_t> banner_hint_count{0};
  /// The banner-hint mismatch line was written this match.
  std::atomic<bool> banner_side_mismatch_logged{false};
  /// A banner hint disagreed with the side: the next buy phase re-reads the
  /// side without waiting for its swap gate (SIDE_RECHECK_REQUESTED).
  std::atomic<bool> side_recheck_requested{false};
  /// HUD side-word confirmation: the last word (same codes) and its run length.
  std::atomic<std::uint8_t> hud_side_last{0};
  std::atomic<std::uint32_t> hud_side_count{0};
  /// Swaps applied to the side text so far this match.
  std::atomic<std::uint32_t> applied_side_swaps{0};
  /// The last reconciliation held swaps back that the score did not confirm.
  std::atomic<bool> side_swap_score_limited{false};

  void reset_for_test();

 private:
  SideMarks() = default;
};

/// The round after which the mode swaps sides at half time: 12 for
/// "competitive" and "unrated", 4 for "swiftplay", 3 for "spike_rush"; 0 for
/// modes without a swap.
[[nodiscard]] std::uint32_t half_time_swap_round(std::string_view mode);

/// Locks a side read on screen ("attacking" or "defending") into
/// MatchContext; `label` says where it was read, for the log. Returns
/// ROUND_COUNT + 1.
std::uint32_t apply_half_turn_credit(std::string_view side, std::string_view label);

/// A banner's side hint ("attacking" or "defending"). `suppressed` (the
/// banner held no spike-carrier notice) keeps a buy-phase hint from counting.
void side_from_banner(std::string_view hint, bool suppressed);

/// The side word of a HUD-state reading (absent when it showed none); a
/// side is locked on the second identical reading in a row. `frame` is the
/// frame number, for the log.
void side_word(std::optional<std::string_view> side, std::uint64_t frame);

/// Forgets the banner hint being confirmed (each new buy phase).
void clear_banner_hint_confirmation();
/// Forgets the HUD side word being confirmed (each new buy phase).
void clear_hud_side_confirmation();
/// The full match reset.
void reset_side_marks();

}  // namespace orvek::detection
