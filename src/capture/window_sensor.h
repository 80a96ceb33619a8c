#pragma once
// Where the player's attention was between two health snapshots: how long the
// main window was focused, behind the game, on another monitor, minimised or
// hidden; which page of the web UI was open and whether it was visible; and
// how many coach cards were delivered. Every interval is charged to the
// states that held while it ran, when the next operation closes it.
//
// One record for the process, fed from the watch thread (every tick), the
// command thread (page reports) and the round-dispatch threads (cards), all
// through one lock that is held only for the arithmetic.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_sensors.h"
#include "platform/window_finder.h"

namespace orvek::capture {

enum class WindowState : std::uint8_t {
  focused = 0,             // "odak": the main window has the focus
  behind_on_game_monitor,  // "arka-oyun-ekrani": visible, unfocused, on the game's monitor
  behind_on_other_monitor, // "arka-diger-ekran": visible, unfocused, on another monitor
  behind,                  // "arka": visible, unfocused, the game window unknown
  minimised,               // "kucuk"
  hidden,                  // "gizli"
  unsampled,               // "?"
};
inline constexpr std::size_t kWindowStateCount = 7;

[[nodiscard]] std::string_view window_state_label(WindowState state) noexcept;

/// The page label of a web UI screen name ("dashboard" -> "ana-sayfa"), or
/// nothing for a screen outside the table.
[[nodiscard]] std::optional<std::string_view> page_label_for_screen(std::string_view screen) noexcept;

/// "<label>:<seconds>s" for every entry with time (rounded half up), joined
/// with ","; "-" when none has time.
[[nodiscard]] std::string format_sensor_durations(const std::vector<std::pair<std::string, std::uint64_t>>& entries);

class WindowSensor {
 public:
  WindowSensor() = default;
  WindowSensor(const WindowSensor&) = delete;
  WindowSensor& operator=(const WindowSensor&) = delete;

  /// Closes the running interval and switches to `state`. Watch thread.
  void record_window_state(WindowState state);

  /// A page (label from page_label_for_screen) and/or its visibility as the
  /// web UI reported them; either may be absent. Command thread.
  void note_ui_state(std::optional<std::string_view> page_label, std::optional<bool> page_visible);

  /// One delivered round card; stops at the counter's maximum. Any thread.
  void count_card_delivery();

  /// "pencere=<window> sayfa=<page> ekran=<visibility> kart_teslim=<cards>"
  /// for the time since the last call, and the start of a new period.
  [[nodiscard]] std::string take_window_sensor_text();

  /// At a watch start: the window state goes back to unsampled and the
  /// totals to zero; the page and its visibility stay as last reported.
  void reset_window_sensor();

  void reset_for_test();
  void set_cards_for_test(std::uint32_t cards);

 private:
  enum class Visibility : std::uint8_t { hidden = 0, visible = 1, unknown = 2 };

  struct Record {
    bool timed = false;
    std::uint64_t last_ms = 0;
    std::array<std::uint64_t, kWindowStateCount> window_ms{};
    std::array<std::uint64_t, 3> visibility_ms{};  // visible, hidden, unknown
    std::vector<std::pair<std::string, std::uint64_t>> page_ms;
    std::optional<std::string> page_label;
    Visibility visibility = Visibility::unknown;
    WindowState state = WindowState::unsampled;
    std::uint32_t cards = 0;
  };

  /// Charges the time since the last sample to the current states. Lock held.
  static void add_sensor_sample(Record& record, std::uint64_t now_ms);
  static void start_period(Record& record, std::uint64_t now_ms);
  [[nodiscard]] static std::uint64_t now_ms() noexcept;

  std::mutex mutex_;
  Record record_;
};

/// Samples the main window's state for the sensor once per tick.
class WindowStateSampler {
 public:
  WindowStateSampler(WindowSensor& sensor, platform::WindowFinder& windows, platform::DisplaySensors& displays)
      : sensor_(sensor), windows_(windows), displays_(displays) {}
  WindowStateSampler(const WindowStateSampler&) = delete;
  WindowStateSampler& operator=(const WindowStateSampler&) = delete;

  /// The main window, once the setup step knows it (0: none yet). Any thread.
  void set_main_window(platform::WindowId window) noexcept { main_window_.store(window); }

  /// One sample against the cached game window (0: none). Without a main
  /// window, or once it is gone, no sample is taken. Watch thread.
  void sample_window_state(platform::WindowId game);

  /// The state of `main` as seen now, or nothing when it is not a window.
  [[nodiscard]] std::optional<WindowState> classify(platform::WindowId main, platform::WindowId game);

 private:
  /// Whether both windows are on one monitor; nothing when that cannot be told.
  [[nodiscard]] std::optional<bool> same_monitor(platform::WindowId main, platform::WindowId game);

  WindowSensor& sensor_;
  platform::WindowFinder& windows_;
  platform::DisplaySensors& displays_;
  std::atomic<platform::WindowId> main_window_{0};
};

}  // namespace orvek::capture
