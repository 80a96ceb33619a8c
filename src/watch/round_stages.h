#pragma once
// The in-match stages of a watch tick that deal with rounds: the coach
// card's display timer, the frames kept for a death, the AI request fired on
// the player's death, the round close with its held answers, the fallback
// card, the round-end request with its queue, and the tick tail with the
// watchdog of the AI call gate. One object per watch loop; it runs on the
// watch thread only. Process-wide bookkeeping lives in RoundBook, RoundQueue
// and the AI client's own records.

#include <cstdint>
#include <functional>
#include <string_view>
#include <memory>
#include <string>

#include "capture/capture_frame.h"
#include "core/json.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "watch/recent_frames.h"
#include "watch/round_ports.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

inline constexpr std::int64_t kWatchdogStaleMs = 70'001;
/// The rule of 60 "═" that frames the key AI events of the loop in the log.
inline constexpr std::string_view kRuleLine =
    "════════════════════════════════════════════════════════════";

/// A frame of the game window the request can carry (whole-screen frames never reach the stages).
[[nodiscard]] bool is_sendable(const capture::CaptureFrame& frame);

/// Unix milliseconds now; 0 when the clock reads before 1970.
[[nodiscard]] std::uint64_t unix_now_ms();
inline constexpr std::int64_t kCardDisplayMs = 20'000;

/// How a round-close step left the tick.
enum class RoundStep : std::uint8_t {
  Continue,  // the next rule of the round end applies
  Tail,      // on to the tick tail
  EndTick,   // straight to the end-of-tick statistics
};

/// "loss" for 0, "unknown" for 2, "win" for anything else.
[[nodiscard]] std::string result_text(std::uint8_t code);

/// The side the page's match context names, else the detected side.
[[nodiscard]] std::string resolve_side(const coach::UiMatchContext& ui);

/// {"analyzingRound": r, "message": "Round r sonu tespit edildi! Analiz ediliyor...", "status": "watching"},
/// the message in English ("Round r end detected! Analyzing...") when the UI is.
[[nodiscard]] core::Json round_status_payload(std::uint32_t round, bool english);

/// A round without an answer into the ledger (when it has no record) and the report rows;
/// the row's result text.
std::string record_survived_round(std::uint32_t round, const std::string& score, std::uint8_t code,
                                  const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery);
std::string record_suspect_death_round(std::uint32_t round, const std::string& score, std::uint8_t code,
                                       const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery);

/// What the dispatch needs of the death's place: its age and the last place
/// seen alive, when they belong to the snapshot's match and death.
[[nodiscard]] coach::LocationAges location_ages_for_round(bool died, std::uint32_t snapshot_epoch,
                                                          std::string_view death_location,
                                                          const detection::DeathSnapshot& record);

class RoundStages {
 public:
  /// `ui_context` gives the page's match context (a damaged lock: empty).
  RoundStages(app::AppHandle& app, RoundPorts& ports, std::function<coach::UiMatchContext()> ui_context);

  /// Loop start: no card on display, no round handled, no frames kept.
  void start_session();

  /// A tick whose detection result is not in a match: hides the card.
  void before_match(const detection::DetectionTickResult& result);

  /// A tick in a match, in a phase other than MatchEnded. True when the
  /// tick went through the tick tail.
  bool in_match(const detection::DetectionTickResult& result, std::shared_ptr<const capture::CaptureFrame> frame);

  [[nodiscard]] const RecentFrames& recent_frames() const { return frames_; }

 private:
  void hide_card(std::string_view reason_line);
  void hide_card_when_timer_over();
  void keep_recent_frame(const detection::DetectionTickResult& result,
                         const std::shared_ptr<const capture::CaptureFrame>& frame);
  void death_step(const detection::DetectionTickResult& result, const capture::CaptureFrame& frame);
  [[nodiscard]] RoundStep round_end(const detection::DetectionTickResult& result, const capture::CaptureFrame& frame);
  void survived_close(const detection::DetectionTickResult& result);
  void clear_stale_prefetch(DeathKey key, std::uint32_t round, bool revive);
  [[nodiscard]] RoundStep death_close(const detection::DetectionTickResult& result);
  [[nodiscard]] RoundStep fallback_card(const detection::DetectionTickResult& result);
  /// A close held for a death-time call that ended without an answer
  /// (failed, refused, canned or skipped): the round's placeholder card.
  void deliver_orphaned_close();
  /// Calls that ended without an answer after their round had closed.
  void deliver_closed_unanswered();
  [[nodiscard]] RoundStep round_end_request(const detection::DetectionTickResult& result,
                                            const capture::CaptureFrame& frame);
  void tick_tail();
  /// Takes the gate for the snapshot's id and starts it; false when the gate was held.
  bool start_now(coach::RoundSnapshot& snapshot);

  app::AppHandle& app_;
  RoundPorts& ports_;
  std::function<coach::UiMatchContext()> ui_context_;
  RecentFrames frames_;
  bool roundless_mode_logged_ = false;
  /// The death whose missing frame was last noted; the note is not repeated.
  DeathKey frameless_death_noted_ = 0;
};

}  // namespace orvek::watch
