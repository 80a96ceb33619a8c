#pragma once
// The death-signal bookkeeping of a live round that the spectating, health
// and combat-report rules keep beside the detection statics (game_state.h
// holds the latch itself, the alive health sample, the combat-report and
// death-title stamps). Independent atomics, each read and written on its own;
// time stamps are core::monotonic_ms() values with 0 meaning unset.
//
// The K06-B signature: the health reading that had been alive turns
// unreadable for several evaluations in a row right after the red combat
// report opened. It is the only trace some deaths leave (the last player
// alive on the side gets no spectator strip).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "detection/record_helpers.h"

namespace orvek::detection {

class DeathSignalState {
 public:
  static DeathSignalState& instance();

  /// Evaluated frames in a row without a spectator sign while the death is latched.
  std::atomic<std::uint32_t> spec_gone_frames{0};
  /// Consecutive LiveRound evaluations whose health read failed.
  std::atomic<std::uint32_t> hp_none_run{0};
  /// The first failed read of the current run.
  std::atomic<std::uint64_t> hp_none_series_ms{0};
  /// When the signature was first completed this round, the run start then,
  /// and the longest run seen while it held.
  std::atomic<std::uint64_t> k06b_latched_ms{0};
  std::atomic<std::uint64_t> k06b_series_ms{0};
  std::atomic<std::uint32_t> k06b_peak{0};
  std::atomic<bool> weak_spectator_seen{false};
  /// A health reading of exactly 100 was seen at the current frame size. It
  /// outlives rounds and matches: only a new frame size clears it.
  std::atomic<bool> hp_crop_verified{false};
  /// The last frame size (width in the high half) and the size last warned about.
  std::atomic<std::uint64_t> hp_frame_size{0};
  std::atomic<std::uint64_t> hp_warned_size{0};
  /// Raised by the clutch inference on a spike loss with the signature; the
  /// watch loop takes it and stores ROUND_COUNT in suspect_death_round.
  std::atomic<bool> suspect_death_flag{false};
  std::atomic<std::uint32_t> suspect_death_round{kNoRound};
  /// The alive counts of the last death were logged but not measured.
  std::atomic<bool> alive_counts_unmeasured{false};
  /// The last round counter value the retro killer attribution handled; 0 none.
  std::atomic<std::uint32_t> retro_last_round{0};
  /// The agent names of the player's teammates; a damaged lock reads as empty.
  core::Guarded<std::vector<std::string>> ally_agent_names;

  void reset_for_test();

 private:
  DeathSignalState() = default;
};

[[nodiscard]] inline DeathSignalState& death_signal_state() { return DeathSignalState::instance(); }

/// Start of a live round: the latch, the death-positive ring, the alive
/// health sample and every per-round death signal go back to unset.
void begin_live_round_death_signals();

/// The full match reset: everything above plus the ally names, the suspect
/// flag and its round, and the retro attribution's round. The crop
/// verification and the frame-size slots stay (they belong to the window).
void clear_death_signal_match_values();

/// Stores an alive health sample with its live-round tick and time. Only a
/// positive reading is alive evidence: 0 (or nothing read) leaves the sample
/// as it is, so the "never read" sentinel can never turn into a reading of 0.
/// True when it stored.
bool store_alive_hp_sample(std::uint8_t hp, std::uint32_t tick, std::uint64_t now_ms);

/// The alive health sample of this round; nothing when none was read.
[[nodiscard]] std::optional<std::uint8_t> alive_hp_reading();

/// The signature holds now: an alive sample exists, at least 5 failed reads
/// in a row, and the combat report scored 25 or more no more than 3000 ms
/// before the run began (or at any time after).
[[nodiscard]] bool k06b_signature_holds();

/// Counts one failed health read of a LiveRound evaluation and evaluates the signature.
void count_k06b_signature();

/// Evaluates the signature: raises the peak while it holds and latches it
/// the first time in the round.
void complete_k06b_signature();

/// The death-screen title as a death signal (off unless ORVEK_KILLED_BY_DEATH
/// is "1"): the title with a strong combat report and the signature, live or
/// latched, whose run began no more than 3000 ms after the title.
[[nodiscard]] bool flag_death_screen_title();

}  // namespace orvek::detection
