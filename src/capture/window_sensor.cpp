/*
 * Adds up how long each window state, page and page visibility lasted and prints the totals as one
 * line of text. A change first charges the time since the last sample to the old values and only
 * then stores the new one, so add_sensor_sample has to run before the assignment. Taking the text
 * closes the running interval, copies the totals under the lock and starts the next period. The
 * sampler works out the main window's state from window and monitor queries and passes it on only
 * when it has one.
 */
#include "capture/window_sensor.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/clock.h"

namespace orvek::capture {

namespace {

// Indexed by the numeric value of WindowState, so the order has to follow the enum; a missing
// entry would still compile and leave an empty label at the end.
constexpr std::array<std::string_view, kWindowStateCount> kWindowStateLabels = {
    "odak", "arka-oyun-ekrani", "arka-diger-ekran", "arka", "kucuk", "gizli", "?"};

struct ScreenLabel {
  std::string_view screen;
  std::string_view label;
};
constexpr std::array<ScreenLabel, 10> kScreenLabels = {{
    {"loading", "yukleniyor"},
    {"auth", "giris"},
    {"onboarding", "kurulum"},
    {"dashboard", "ana-sayfa"},
    {"watch-match", "izle"},
    {"history", "gecmis"},
    {"match-detail", "mac-detay"},
    {"settings", "ayarlar"},
    {"support", "destek"},
    {"progress", "gelisim"},
}};

constexpr std::string_view kUnknownPage = "?";

}  // namespace

std::string_view window_state_label(WindowState state) noexcept {
  const auto index = static_cast<std::size_t>(state);
  return index < kWindowStateCount ? kWindowStateLabels[index] : kWindowStateLabels.back();
}

std::optional<std::string_view> page_label_for_screen(std::string_view screen) noexcept {
  for (const ScreenLabel& entry : kScreenLabels) {
    if (entry.screen == screen) return entry.label;
  }
  return std::nullopt;
}

std::string format_sensor_durations(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  std::string out;
  for (const auto& [label, ms] : entries) {
    // Only an exact zero is left out: 400 ms still prints as `0s`, and 1500 ms as `2s`.
    if (ms == 0) continue;
    if (!out.empty()) out += ',';
    // Half up, without overflowing at the top of the range.
    fmt::format_to(std::back_inserter(out), "{}:{}s", label, ms / 1000 + (ms % 1000 >= 500 ? 1 : 0));
  }
  return out.empty() ? "-" : out;
}

std::uint64_t WindowSensor::now_ms() noexcept { return static_cast<std::uint64_t>(core::monotonic_ms()); }

void WindowSensor::add_sensor_sample(Record& record, std::uint64_t now) {
  // The very first sample has no start time, so it charges nothing and only sets last_ms.
  if (record.timed) {
    // Callers read the clock before they take the lock, so a thread can arrive with a time earlier
    // than last_ms; it counts as zero instead of wrapping to a huge unsigned value.
    const std::uint64_t elapsed = now > record.last_ms ? now - record.last_ms : 0;
    record.window_ms[static_cast<std::size_t>(record.state)] += elapsed;
    // The buckets run visible, hidden, unknown, while the enum numbers hidden 0 and visible 1, so
    // a plain cast would swap the first two.
    const std::size_t bucket = record.visibility == Visibility::visible  ? 0
                               : record.visibility == Visibility::hidden ? 1
                                                                         : 2;
    record.visibility_ms[bucket] += elapsed;
    const std::string_view page = record.page_label ? std::string_view(*record.page_label) : kUnknownPage;
    auto entry = std::find_if(record.page_ms.begin(), record.page_ms.end(),
                              [&](const auto& item) { return item.first == page; });
    if (entry == record.page_ms.end()) {
      record.page_ms.emplace_back(std::string(page), elapsed);
    } else {
      entry->second += elapsed;
    }
  }
  record.timed = true;
  record.last_ms = now;
}

// Leaves state, page_label and visibility alone, so the new period goes on charging to what held
// at the end of the old one.
void WindowSensor::start_period(Record& record, std::uint64_t now) {
  record.page_ms.clear();
  record.window_ms.fill(0);
  record.visibility_ms.fill(0);
  record.cards = 0;
  record.timed = true;
  record.last_ms = now;
}

void WindowSensor::record_window_state(WindowState state) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  add_sensor_sample(record_, now);
  record_.state = state;
}

void WindowSensor::note_ui_state(std::optional<std::string_view> page_label, std::optional<bool> page_visible) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  if (page_label) {
    add_sensor_sample(record_, now);
    record_.page_label = std::string(*page_label);
  }
  // With both arguments given, the first call has already moved last_ms to now, so this one
  // charges zero and the elapsed time is not counted twice.
  if (page_visible) {
    add_sensor_sample(record_, now);
    record_.visibility = *page_visible ? Visibility::visible : Visibility::hidden;
  }
}

void WindowSensor::count_card_delivery() {
  std::lock_guard lock(mutex_);
  if (record_.cards < std::numeric_limits<std::uint32_t>::max()) ++record_.cards;
}

std::string WindowSensor::take_window_sensor_text() {
  const std::uint64_t now = now_ms();
  std::vector<std::pair<std::string, std::uint64_t>> window;
  std::vector<std::pair<std::string, std::uint64_t>> page;
  std::vector<std::pair<std::string, std::uint64_t>> visibility;
  std::uint32_t cards = 0;
  {
    std::lock_guard lock(mutex_);
    add_sensor_sample(record_, now);
    for (std::size_t i = 0; i < kWindowStateCount; ++i) {
      window.emplace_back(std::string(kWindowStateLabels[i]), record_.window_ms[i]);
    }
    page = record_.page_ms;
    visibility = {{"gorunur", record_.visibility_ms[0]}, {"gizli", record_.visibility_ms[1]},
                  {"?", record_.visibility_ms[2]}};
    cards = record_.cards;
    // Uses the same now as the closing sample, so no time falls between the two periods.
    start_period(record_, now);
  }
  return fmt::format("pencere={} sayfa={} ekran={} kart_teslim={}", format_sensor_durations(window),
                     format_sensor_durations(page), format_sensor_durations(visibility), cards);
}

void WindowSensor::reset_window_sensor() {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(mutex_);
  // The running interval is dropped uncharged; from here time counts as unsampled until the next
  // recorded state.
  record_.state = WindowState::unsampled;
  start_period(record_, now);
}

void WindowSensor::reset_for_test() {
  std::lock_guard lock(mutex_);
  record_ = Record{};
}

void WindowSensor::set_cards_for_test(std::uint32_t cards) {
  std::lock_guard lock(mutex_);
  record_.cards = cards;
}

std::optional<bool> WindowStateSampler::same_monitor(platform::WindowId main, platform::WindowId game) {
  if (game == 0) return std::nullopt;
  const auto game_status = windows_.window_status(game);
  if (!game_status || !game_status->exists) return std::nullopt;
  const auto main_monitor = displays_.monitor_of_window(main);
  const auto game_monitor = displays_.monitor_of_window(game);
  if (!main_monitor || !game_monitor || !*main_monitor || !*game_monitor) return std::nullopt;
  return **main_monitor == **game_monitor;
}

std::optional<WindowState> WindowStateSampler::classify(platform::WindowId main, platform::WindowId game) {
  if (main == 0) return std::nullopt;
  const auto status = windows_.window_status(main);
  if (!status || !status->exists) return std::nullopt;
  const std::optional<bool> same = same_monitor(main, game);
  // The order decides: a minimised window is reported as such whatever its visibility flag says,
  // and focus is tested before the monitors matter.
  if (status->is_minimised) return WindowState::minimised;
  if (!status->is_visible) return WindowState::hidden;
  const auto foreground = windows_.foreground_window();
  if (foreground && *foreground == main) return WindowState::focused;
  if (!same) return WindowState::behind;
  return *same ? WindowState::behind_on_game_monitor : WindowState::behind_on_other_monitor;
}

void WindowStateSampler::sample_window_state(platform::WindowId game) {
  // The window system is asked before the sensor's lock is taken.
  const std::optional<WindowState> state = classify(main_window_.load(), game);
  // Without a result the previous state stays in force and goes on collecting time.
  if (state) sensor_.record_window_state(*state);
}

}  // namespace orvek::capture
