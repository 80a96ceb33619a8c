#pragma once
// Deaths the screen never shows plainly. The last player alive on the side
// who loses the round gets only the round banner (the clutch inference); a
// "flawless" ceremony after a confirmed death means the opponents were the
// flawless side (the round was lost); and a death signal in the first
// seconds of a round, with no alive evidence and a died previous round, is
// the previous round's death still on screen (the carried-death guard).
// Watch thread only.

#include <cstdint>
#include <string_view>

namespace orvek::detection {

/// Bits of loss_banner_bits, accumulated from the LOST banner readings of a round.
inline constexpr std::uint8_t kLossEliminated = 1u << 0;         // "team eliminated" with the loss word
inline constexpr std::uint8_t kLossDefused = 1u << 1;            // spike defused
inline constexpr std::uint8_t kLossDetonated = 1u << 2;          // spike detonated
inline constexpr std::uint8_t kLossEliminatedInferred = 1u << 3; // "team eliminated", the loss word inferred

/// The kind of loss the LOST banner showed; the variant names are what the logs print.
enum class LossKind : std::uint8_t { Unknown, Elim, Defuse, Detonate };
[[nodiscard]] LossKind loss_kind_from_bits(std::uint8_t bits) noexcept;
[[nodiscard]] std::string_view loss_kind_name(LossKind kind) noexcept;

/// A round-end banner closed a live round: true when the player's death
/// must be counted now although none was latched. Fresh alive health (above
/// 0, at most 10000 ms old) vetoes an elimination inferred without the loss
/// word or an unreadable kind; a spike loss is never a death, at most the
/// suspect flag.
[[nodiscard]] bool infer_clutch_death(bool round_won, std::uint64_t now_ms);

/// A modifier-only "flawless" banner without a direction: true (the round
/// is lost) when a death was confirmed before it and no round-boundary hint
/// came since. `death_time_ms` is 0 without a latched death.
[[nodiscard]] bool judge_flawless_banner(bool modifier_only, std::string_view modifier_word, bool direction_assigned,
                                         std::uint64_t death_time_ms);

/// The death-positive ring reached two of three with no death latched: true
/// when the signal is the previous round's death carried over (off unless
/// ORVEK_CARRIED_DEATH_GUARD is "1"); then the step rolls back to BuyPhase.
[[nodiscard]] bool judge_carried_death();

}  // namespace orvek::detection
