#pragma once
// The detection step's shared vocabulary: the game phase, what one tick
// reports to the watch loop, and the process-wide values the step publishes
// for the rules, the readers and the other threads.
//
// Every value in DetectionStatics is an atomic read and written with plain
// loads and stores (swaps where a flag is consumed). Time stamps are
// core::monotonic_ms() values, 0 meaning unset; "none" for a round number or
// count is all ones (kNoRound).

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "detection/record_helpers.h"

namespace orvek::detection {

/// The game phase, stored as one byte; values 8 and above read as QueueOrLobby.
enum class GameState : std::uint8_t {
  QueueOrLobby = 0,
  Loading = 1,
  AgentSelect = 2,
  BuyPhase = 3,
  LiveRound = 4,
  PostRound = 5,
  MatchEnded = 6,
  WatchingStopped = 7,
};

[[nodiscard]] GameState game_state_from_byte(std::uint8_t value) noexcept;
/// The variant name exactly ("QueueOrLobby", "LiveRound", ...), as logs and file names use it.
[[nodiscard]] std::string_view game_state_name(GameState state) noexcept;

/// Round results where they cross an interface as one byte.
inline constexpr std::uint8_t kRoundLost = 0;
inline constexpr std::uint8_t kRoundWon = 1;
inline constexpr std::uint8_t kRoundUnknown = 2;

struct TickLabels {
  /// "early", "mid" or "late" when the tick reports a death, else "none".
  std::string death_timing = "none";
  /// Why a round or the match closed in this tick, else "none".
  std::string close_source = "none";
  bool death_timed = false;
  bool combat_report_seen = false;
  bool hud_seen = false;
  bool score_changed = false;

  friend bool operator==(const TickLabels&, const TickLabels&) = default;
};

/// Both texts "none", every flag false.
[[nodiscard]] TickLabels default_tick_labels();

/// What one detection step hands back to the watch loop; every exit of the
/// step writes every field.
struct DetectionTickResult {
  /// The committed score as format_committed_score renders it.
  std::string score_text = "?-?";
  TickLabels labels;
  /// ROUND_COUNT when the result was built (see the step for the exceptions).
  std::uint32_t round = 0;
  bool in_match = false;
  bool round_ended = false;
  bool died = false;
  /// kRoundLost, kRoundWon or kRoundUnknown.
  std::uint8_t round_won = kRoundUnknown;
  GameState phase = GameState::QueueOrLobby;
  GameState previous_phase = GameState::QueueOrLobby;

  friend bool operator==(const DetectionTickResult&, const DetectionTickResult&) = default;
};

/// What the death check saw on one tick's frame.
enum class FrameDeathState : std::uint8_t { Unknown = 0, Alive = 1, DeathScreen = 2, Spectating = 3 };

/// The values the detection step publishes, process-wide. Upper-case names in
/// the comments are the names the rest of the system knows them by.
class DetectionStatics {
 public:
  static DetectionStatics& instance();

  /// The stored phase (a byte of 8 or more reads as QueueOrLobby).
  [[nodiscard]] GameState phase() const noexcept { return game_state_from_byte(phase_byte.load()); }
  void set_phase(GameState state) noexcept { phase_byte.store(static_cast<std::uint8_t>(state)); }

  /// Sets bit live_round_ticks + 1 of the location-read mask. A round longer
  /// than the mask is wide leaves the mask as it is instead of shifting past
  /// the word.
  void mark_location_read(std::uint32_t live_round_ticks_now) noexcept;

  /// The per-match values back to their start (the full match reset). The
  /// phase, the force-end request, the tick and pixel-probe counters, the
  /// per-tick spectator verdicts, the wipe count and the death sequence
  /// number outlive a match; the banner instants are left while their lock
  /// is damaged.
  void clear_match_values();

  /// Every value back to its start state.
  void reset_for_test();

  // --- the step's own state ---
  std::atomic<std::uint8_t> phase_byte{0};
  std::atomic<bool> force_end_requested{false};  // FORCE_END_REQUESTED (FORCE_MATCH_END)
  std::atomic<std::uint32_t> tick_count{0};      // TICK_COUNT, the detection tick number
  std::atomic<std::uint32_t> match_ended_ticks{0};  // MATCH_ENDED_TICKS
  std::atomic<std::uint8_t> hud_spectator_code{0};  // HUD_SPECTATOR_CODE, per tick
  std::atomic<bool> strip_clear{false};             // STRIP_CLEAR, per tick
  std::atomic<std::uint32_t> pixel_probe_count{0};  // the pixel-HUD probe counter
  /// Ticks counted towards a pixel-HUD confirmation; 0 = none in progress.
  std::atomic<std::uint32_t> confirmation_streak{0};
  /// Frames of the current match: one per tick that starts with the match
  /// confirmed; 0 after the match reset. Two score reads on the same value
  /// are one frame.
  std::atomic<std::uint32_t> match_frame_count{0};

  // --- shared with the rules ---
  std::atomic<std::uint32_t> round_count{0};        // ROUND_COUNT, rounds completed in the match
  std::atomic<bool> match_confirmed{false};         // MATCH_CONFIRMED
  std::atomic<std::uint32_t> confirmed_ticks{0};    // CONFIRMED_TICKS
  std::atomic<std::uint32_t> hudless_ticks{0};      // HUDLESS_TICKS
  std::atomic<std::uint64_t> agent_select_seen_ms{0};  // AGENT_SELECT_SEEN_MS
  std::atomic<std::uint64_t> agent_select_latch_drop_ms{0};  // 0 = never this match
  /// The last AgentSelect tick (a tick number), -1 = never; the agent-select
  /// latch holds while it lies fewer than 14 ticks back. The presentation
  /// screen drops it (store -1, release).
  std::atomic<std::int64_t> last_agent_select_tick{-1};
  std::atomic<std::uint32_t> agent_select_wipes{0};          // AGENT_SELECT_WIPES
  std::atomic<bool> agent_pick_confirmed{false};             // AGENT_PICK_CONFIRMED (lock-in latch)
  std::atomic<bool> agent_locked_by_presentation{false};     // AGENT_LOCKED_BY_PRESENTATION
  std::atomic<bool> agent_frozen_by_match{false};            // AGENT_FROZEN_BY_MATCH
  std::atomic<std::uint32_t> banner_wins{0};                 // BANNER_WINS, banner_win_count
  std::atomic<std::uint32_t> banner_losses{0};               // BANNER_LOSSES, banner_loss_count
  std::atomic<bool> lobby_end{false};  // the match ended on post-match lobby evidence
  /// ROUND_COUNT when the current live round began.
  std::atomic<std::uint32_t> live_round_entry_count{kNoRound};
  /// When the mode title stood where the score counters stand.
  std::atomic<std::uint64_t> mode_title_ms{0};

  // --- per tick, for the watch loop ---
  std::atomic<std::uint8_t> frame_death_state{0};  // FrameDeathState
  /// The spectator strip was read on this tick and showed no spectator sign.
  std::atomic<bool> strip_without_spectator{false};
  std::atomic<std::uint32_t> live_round_ticks{0};

  // --- the death ---
  std::atomic<bool> died_this_round{false};      // DIED_THIS_ROUND, death_latched
  std::atomic<std::uint32_t> death_tick{0};      // DEATH_FRAME: live_round_ticks at the latch
  std::atomic<std::uint64_t> death_time_ms{0};   // DEATH_TIME_MS
  std::atomic<std::uint32_t> death_seq{0};       // confirmed deaths so far
  /// The last three death-positive LiveRound evaluations, newest in bit 0.
  std::atomic<std::uint8_t> death_positive_ring{0};
  std::atomic<bool> carried_death_rollback{false};

  // --- per live round ---
  std::atomic<bool> death_signal_seen{false};
  std::atomic<std::uint8_t> loss_banner_bits{0};
  std::atomic<bool> round_end_banner_candidate{false};
  std::atomic<std::uint64_t> round_end_ms{0};
  std::atomic<std::uint64_t> live_round_start_ms{0};      // LIVE_START_MS
  std::atomic<std::uint64_t> round_start_stamp_ms{0};     // BUY_START_MS
  std::atomic<std::uint64_t> buy_countdown_anchor_ms{0};  // BUY_COUNTDOWN_END_MS
  std::atomic<std::uint64_t> first_buy_input_ms{0};       // FIRST_BUY_TEXT_MS
  std::atomic<std::uint32_t> carried_rollbacks{0};        // the carried-death count
  std::atomic<std::uint64_t> combat_report_25_ms{0};
  std::atomic<std::uint64_t> death_title_ms{0};
  /// Last health read while alive; -1 = none this round.
  std::atomic<std::int32_t> alive_hp_sample{-1};
  std::atomic<std::uint32_t> alive_hp_sample_tick{0};
  std::atomic<std::uint64_t> alive_hp_sample_ms{0};
  /// Bit live_round_ticks + 1 is set at each location read in a live round.
  std::atomic<std::uint64_t> location_read_mask{0};
  /// The unconfirmed single-frame banner candidate: kRoundLost, kRoundWon or kRoundUnknown (none).
  std::atomic<std::uint8_t> banner_candidate{kRoundUnknown};
  std::atomic<std::uint64_t> banner_candidate_ms{0};

  // --- score demotion marks (the provisional-score drop resets them) ---
  std::atomic<std::uint32_t> score_demote_count{0};
  std::atomic<std::uint32_t> score_demote_frame{kNoRound};

  /// Instants (monotonic ms) of the banner windows of this match.
  core::Guarded<std::vector<std::uint64_t>> banner_window_instants;

 private:
  DetectionStatics() = default;
};

[[nodiscard]] inline DetectionStatics& detection_statics() { return DetectionStatics::instance(); }

}  // namespace orvek::detection
