#pragma once
// Whether the game runs and which top-level window is its game window.
//
// The window is cached for the whole process: kept while it is minimised,
// replaced when another game window shows up meanwhile, forgotten when it is
// destroyed or its handle now belongs to another process. Whether the game
// runs is answered from the cached window on a normal tick; without one, from
// a throttled look at the process list.
//
// Shared between threads (the watch thread writes most; the display-mode fix
// and the widget set-up also ask): the window and its process id change
// together under one mutex, everything else is an atomic. No lock is held
// while the window system or the process table is asked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/process_probe.h"
#include "platform/window_finder.h"

namespace orvek::capture {

enum class WindowSearch { Found, Minimised, None };

struct GameWindowAnswer {
  WindowSearch state = WindowSearch::None;
  /// The found or the cached minimised window; 0 with none.
  platform::WindowId window = 0;

  friend bool operator==(const GameWindowAnswer&, const GameWindowAnswer&) = default;
};

enum class WindowLiveness { Alive, Minimised, Gone };

enum class ProcessCheck { Found, NotFound, Failed };

struct CachedGameWindow {
  platform::WindowId window = 0;
  std::uint32_t pid = 0;

  friend bool operator==(const CachedGameWindow&, const CachedGameWindow&) = default;
};

/// Smaller windows (splash screens, launchers) are never the game window.
inline constexpr std::int64_t kMinGameWindowArea = 90'000;
/// While the cached window is minimised, the window list is searched at most this often.
inline constexpr std::int64_t kMinimisedSearchEveryMs = 5'000;
/// A process answer is reused this long: shortly after the window was lost, and otherwise.
inline constexpr std::int64_t kProcessReuseAfterLossS = 3;
inline constexpr std::int64_t kProcessReuseS = 15;
inline constexpr std::int64_t kAfterLossSpellS = 30;

/// One per process (built in main, passed by reference).
class GameWindowTracker {
 public:
  GameWindowTracker(platform::WindowFinder& windows, platform::ProcessProbe& processes);
  GameWindowTracker(const GameWindowTracker&) = delete;
  GameWindowTracker& operator=(const GameWindowTracker&) = delete;

  /// The game window: found, minimised (the cached one) or none. Once per
  /// capture tick, and wherever the game's monitor is needed.
  [[nodiscard]] GameWindowAnswer find_game_window();

  /// The state of `window` measured against the cached process id; a window
  /// whose handle now belongs to another process is gone.
  [[nodiscard]] WindowLiveness is_game_window_alive(platform::WindowId window);

  /// Cheap enough for every tick: no process look-up while a cached window
  /// lives. Never searches the window list (find_game_window fills the cache).
  /// A failed process look-up keeps the last answer rather than ending a live match.
  [[nodiscard]] bool is_game_running();

  /// Whether either game process runs; failed when that cannot be told.
  [[nodiscard]] ProcessCheck check_game_processes();

  /// Whether a process of exactly this image name runs (ASCII letter case aside).
  [[nodiscard]] ProcessCheck tasklist_has_process(std::string_view image_name);

  [[nodiscard]] CachedGameWindow cached_window() const;

  /// Called (on the thread that noticed, with no lock held) whenever the
  /// cached window is forgotten because it is gone.
  void set_window_lost_listener(std::function<void()> listener);

  void reset_for_test();

 private:
  struct Candidate {
    platform::WindowId window = 0;
    std::uint32_t pid = 0;
  };

  /// Unix seconds for the cache stamps; 0 when the clock cannot be read.
  [[nodiscard]] static std::int64_t unix_now_s() noexcept;

  [[nodiscard]] std::optional<Candidate> search_windows();
  [[nodiscard]] GameWindowAnswer while_minimised(platform::WindowId cached);
  void remember(const Candidate& candidate);
  void forget_window(platform::WindowId gone);
  [[nodiscard]] std::optional<bool> reusable_process_answer(std::int64_t now_s) const;
  [[nodiscard]] bool run_process_check(std::int64_t now_s);

  platform::WindowFinder& windows_;
  platform::ProcessProbe& processes_;

  mutable std::mutex cache_mutex_;
  CachedGameWindow cache_;
  std::function<void()> on_window_lost_;

  std::atomic<bool> minimised_logged_{false};
  std::atomic<std::int64_t> last_enum_ms_{0};          // monotonic ms, 0 = never
  std::atomic<std::int64_t> last_process_check_s_{0};  // Unix s, 0 = never
  std::atomic<bool> last_process_result_{false};
  std::atomic<std::int64_t> window_lost_at_s_{0};      // Unix s, 0 = never
  std::atomic<bool> last_answer_{false};               // what is_game_running last said
};

}  // namespace orvek::capture
