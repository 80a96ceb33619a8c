#pragma once
// The match end and the loop's way out. When the detection step reports
// MatchEnded (by itself, or forced by end_match_now) the loop closes the
// match: the last death-time answer is delivered, one queued round request
// is started, a surviving final round is recorded, the match is finalised
// and the session stops by itself — the player need not press stop between
// matches. The last card may stay on screen for a few seconds after the
// loop's session ended; the old loop acts on the overlay only while its
// generation is still the current one.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

namespace orvek::app {
class AppHandle;
}
namespace orvek::detection {
struct DetectionTickResult;
}

namespace orvek::watch {

class RoundPorts;
class WatchPorts;

/// The final round's card stays this long after the match end.
inline constexpr std::int64_t kFinalCardHoldMs = 8000;
inline constexpr std::string_view kWatchStoppedStatus = "İzleme durduruldu.";
inline constexpr std::string_view kWatchStoppedStatusEn = "Watching stopped.";

/// What the loop's way out needs to know of how the loop ended.
struct LoopEnding {
  /// The final card stays on screen until its hold ends.
  bool card_kept = false;
  /// The round of the parked answer delivered at the match end.
  std::uint32_t held_round = 0;
  /// The loop left through the game-absent path.
  bool via_game_absent = false;
};

/// "manual", "end_screen", "lobby" or "progression".
[[nodiscard]] std::string_view match_end_reason(bool manual_end, std::uint8_t end_verdict, bool lobby) noexcept;

class MatchEndStage {
 public:
  /// `rounds` is nothing while the round stages are not wired in; the
  /// stage then neither delivers nor records a round.
  /// `stop` (the watch thread's, at the program's exit) ends the waits for
  /// an AI call in flight early.
  MatchEndStage(app::AppHandle& app, WatchPorts& ports, RoundPorts* rounds, std::uint64_t watch_gen,
                std::stop_token stop = {})
      : app_(app), ports_(ports), rounds_(rounds), watch_gen_(watch_gen), stop_(std::move(stop)) {}

  /// The tick whose result entered MatchEnded; the loop leaves after it.
  [[nodiscard]] LoopEnding run(const detection::DetectionTickResult& result);

 private:
  [[nodiscard]] bool generation_current() const;
  /// The parked death-time answer delivered for the final round; its round, or 0.
  std::uint32_t deliver_parked(std::uint32_t relabel_from, std::uint32_t relabel_to, std::uint32_t seq);
  void flush_round_queue();
  /// The final round's placeholder card when it closed with the match and
  /// had no card; true when it was delivered.
  bool deliver_final_fallback(const detection::DetectionTickResult& result, std::uint8_t end_verdict);
  /// Keeps or hides the card on display; true when it stays.
  bool settle_card(std::uint32_t held_round, bool held_delivered);

  app::AppHandle& app_;
  WatchPorts& ports_;
  RoundPorts* rounds_ = nullptr;
  std::uint64_t watch_gen_ = 0;
  std::stop_token stop_;
};

/// Every way out of the loop: while `watch_gen` is current the final health
/// snapshot, the detection and recognition-budget resets, the capture
/// teardown, the final card's hold and the overlay hidden, then the process
/// priority back; an old loop touches nothing of the newer session.
void leave_watch_loop(app::AppHandle& app, WatchPorts& ports, std::uint64_t watch_gen, const LoopEnding& ending);

}  // namespace orvek::watch
