#pragma once
// The game-absent ticks of the watch loop. The game can close in the middle
// of a match (a crash, the player quitting, a reconnect); on the closing tick
// the loop decides from what it has already read whether the match is over:
// with evidence of the end it is finalised and the watch stops as at a match
// end; a real match without that evidence is suspended and the watch waits
// for the game; anything else is dropped and the watch waits. While the game
// stays away each tick checks the suspended match's return time-out and
// keeps the page's status at "Valorant bekleniyor...".

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

class CaptureStage;
class PresenceStage;
class WatchPorts;

/// Evidence of a match end, judged when the game closed.
struct ExitEvidence {
  /// An observed score exists; left and right are meaningful only then.
  bool score_known = false;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool ended = false;
  /// The highest round among the report rows; 0 when there are none.
  std::uint32_t highest_round = 0;
  friend bool operator==(const ExitEvidence&, const ExitEvidence&) = default;
};

inline constexpr std::size_t kMinClosingRounds = 3;
/// Post-match lobby sightings this recent count as evidence.
inline constexpr std::uint64_t kLobbyEvidenceWindowMs = 60'000;

/// The newest parseable report-row score against the committed one, the
/// score rule's verdict, the lobby and progression evidence and the mode's
/// threshold; logs one line.
[[nodiscard]] ExitEvidence judge_exit_evidence();

/// The observed score as the logs print it: "Some((7, 5))" or "None".
[[nodiscard]] std::string observed_text(const ExitEvidence& evidence);

/// What a game-absent tick came to.
enum class AbsentTick : std::uint8_t {
  Waiting,  // the watch waits for the game (the status was sent)
  Leave,    // the session ended; the loop leaves without a final card
};

class GameClosedStage {
 public:
  /// Everything must outlive the stage.
  GameClosedStage(app::AppHandle& app, WatchPorts& ports, std::uint64_t watch_gen)
      : app_(app), ports_(ports), watch_gen_(watch_gen) {}

  /// One tick without the game; `closing` when the game ran on the previous tick.
  [[nodiscard]] AbsentTick tick(bool closing, CaptureStage& capture, PresenceStage& presence);
  /// The watch thread's stop, which ends finalisation's wait for an AI call early.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

 private:
  // Superseded: a session started while finalisation waited; it is not ours.
  enum class Closing : std::uint8_t { Nothing, Suspended, Finalised, Superseded };
  [[nodiscard]] bool generation_current() const;
  [[nodiscard]] Closing decide_closing();
  [[nodiscard]] AbsentTick closing_tick(CaptureStage& capture, PresenceStage& presence);
  [[nodiscard]] bool return_timed_out();
  void waiting_status();

  app::AppHandle& app_;
  WatchPorts& ports_;
  std::uint64_t watch_gen_ = 0;
  std::stop_token stop_;
};

}  // namespace orvek::watch
