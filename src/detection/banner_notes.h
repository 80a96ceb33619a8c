#pragma once
// What the round-banner reader notes for the detection step besides its
// reading: the buy-phase titles seen while a round was still believed live,
// the half-end and match-point titles, the spike plant, and how regularly the
// banner area was probed in a live round.
//
// Everything is written on the watch thread; the round dispatch threads read
// the probe statistics, so all of it is atomics or behind its own lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/guarded.h"

namespace orvek::detection {

/// Buy-phase title rounds kept per live round.
inline constexpr std::size_t kBuyBannerRoundCap = 32;

class BannerNotes {
 public:
  static BannerNotes& instance();

  /// The latest round-boundary hint in a live round (process clock; 0 none).
  std::atomic<std::uint64_t> round_boundary_hint_ms{0};
  /// Round numbers of buy-phase titles read in LiveRound, oldest first.
  core::Guarded<std::vector<std::uint32_t>> buy_banner_rounds;

  /// Banner probes of the current live round.
  std::atomic<std::uint64_t> banner_probe_last_ms{0};
  std::atomic<std::uint64_t> banner_probe_max_gap_ms{0};
  std::atomic<std::uint32_t> banner_probe_count{0};

  /// ROUND_COUNT + 1 when the half-end or the match-point title was last seen; 0 none.
  std::atomic<std::uint32_t> half_end_title_round{0};
  std::atomic<std::uint32_t> match_point_title_round{0};

  /// Set once per round by the spike-planted banner, with live_round_ticks then.
  std::atomic<bool> spike_planted{false};
  std::atomic<std::uint32_t> spike_plant_tick{0};

  void reset_for_test();

 private:
  BannerNotes() = default;
};

/// The match-point title: a single-frame banner confirmation is allowed in
/// the coming round.
void note_match_point_banner();
/// The half-end title ("last round before the swap").
void note_half_time_banner();
/// A buy-phase title test of a banner text: `found` when it showed buy-phase
/// words or a round number, `round` that number (0 none). Counts only while
/// the phase is LiveRound, where it hints that the round already ended.
void note_banner_in_buy_phase(bool found, std::uint32_t round);
/// Stamps one banner probe of a live round.
void mark_banner_window();
/// The spike-planted banner; once per round.
void latch_spike_planted();

/// Start of a live round: the probe statistics and the spike latch.
void clear_banner_window_marks();
void clear_spike_latch();
/// The buy-title rounds and the boundary hint (with the banner latches).
void clear_buy_banner_hints();
/// Everything above, title rounds included (the full match reset).
void reset_banner_notes();

}  // namespace orvek::detection
