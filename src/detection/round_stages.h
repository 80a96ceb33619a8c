#pragma once
// The stages of a confirmed tick after the match-end probes: the round-banner
// stage with the in-round pre-checks, the live-round death evidence, the
// phase switch around the round cycle, the round end, and the tail that
// stores the new phase and builds the tick's result.
//
// Watch thread only, inside one detection step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "detection/detection_seams.h"
#include "detection/game_state.h"
#include "detection/death_evidence.h"
#include "detection/round_timer_rules.h"
#include "detection/step_state.h"

namespace orvek::detection {

/// Ticks of a live round before a banner, a score change or buy text may end it.
inline constexpr std::uint32_t kMinLiveTicksToClose = 5;
/// A first round confirmed for fewer ticks than this trusts no round-end signal.
inline constexpr std::uint32_t kYoungMatchTicks = 15;

/// What the stages of one confirmed tick hand each other.
struct RoundTick {
  RoundTick(const capture::CaptureFrame& frame, const TickContext& tick, DetectionReaders& readers);
  RoundTick(const RoundTick&) = delete;
  RoundTick& operator=(const RoundTick&) = delete;

  const capture::CaptureFrame& frame;
  const TickContext& tick;
  /// The spectator strip and the health of this tick, each read at most once.
  StripCell strip;
  HpCell hp;
  /// The strip reader's status of this tick ("ok", "garbage", ...); empty before the read.
  std::string strip_status;
  bool ocr_ready = false;
  std::uint64_t now_ms = 0;

  // The round-banner stage and the pre-checks.
  bool banner_read = false;       // a banner reading was made in this tick
  bool banner_confirmed = false;  // the banner signal
  bool banner_won = false;
  bool banner_ambiguous = false;  // only a modifier was read
  std::string banner_text = "none";
  bool score_changed = false;
  bool live_buy_reading = false;  // read_buy_banner gave a reading in this live tick
  bool live_buy_words = false;    // ... with buy-phase words
  bool banner_buy_words = false;  // BANNER_BUY_WORDS_SEEN as taken in this tick
  double combat_score = 0;

  // The phase switch.
  GameState new_phase = GameState::QueueOrLobby;
  bool round_ended = false;
  bool died_in_round = false;
  std::uint8_t round_won = kRoundUnknown;

  /// The tick's health reading through the aspect gate.
  [[nodiscard]] HpReading health();
  [[nodiscard]] bool spectating() { return is_spectating_now(strip, frame); }
};

// The stages, in the order run_round_stages runs them.
/// The round banner, the score backup, buy text in the live round, the
/// combat-report score and the death-screen signal.
void run_banner_stage(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules);
/// Alive sampling, the death check and the death record (entry phase LiveRound).
void run_live_round_evidence(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules);
/// HUD_SPECTATOR_CODE and STRIP_CLEAR of the tick (every confirmed tick).
void write_frame_kind(RoundTick& rt);
/// The branch of the entry phase; sets new_phase, round_ended and round_won.
void run_phase_switch(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules);
/// The LiveRound branch: round end, rollback or staying live.
void run_live_round_branch(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules);
/// The side seed at the start of a live round.
void seed_live_round_side(RoundTick& rt, DetectionReaders& readers);
/// The tail: stores the phase and builds the result.
[[nodiscard]] DetectionTickResult finish_round_tick(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules);

/// The round timer at a death: the strip's estimate, else the timer region,
/// nothing while the timer is not counting the round down (`not_live`), and
/// never a time longer than the mode's clock runs.
struct TimerAtDeath {
  std::optional<std::uint32_t> seconds;
  std::string_view source;   // "strip-cache", "timer-region" or "sayac-canli-degil"
  std::string strip_text;    // for the log line when nothing was read
  std::uint64_t strip_text_age_ms = 0;
  std::string region_raw;
};
[[nodiscard]] TimerAtDeath read_timer_at_death(const capture::CaptureFrame& frame, DetectionReaders& readers,
                                               bool not_live, ClockMode mode);

/// Everything of a confirmed tick after the match-end probes. Always returns
/// the tick's result, fully written.
[[nodiscard]] DetectionTickResult run_round_stages(const capture::CaptureFrame& frame, const TickContext& tick,
                                                   DetectionReaders& readers, DetectionRules& rules);

}  // namespace orvek::detection
