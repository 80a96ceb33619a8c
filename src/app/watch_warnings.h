#pragma once
// Watch warnings: conditions that make the coach card unreliable or
// invisible while a watch runs, announced on three channels — the
// "status-update" event (the status pill), the "error-toast" event and the
// bridge's toast slot (the overlay page and the widget).
//
// A raised code repeats its "status-update" at most once a minute; its toast,
// telemetry count and bridge copy come once per watch. Callers are the watch
// thread, the watch start and the watch thread's panic guard.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/notice_severity.h"

namespace orvek::app {

class AppHandle;
class DisplayControl;
class WatchSession;

inline constexpr std::int64_t kWarningRepeatMs = 60'000;

/// The two per-watch lists, each behind its own mutex; the two are never
/// held together and nothing is emitted while either is held. The lists hold
/// plain codes and times, so no failed writer can leave one half-written:
/// they are used as they are.
class WatchWarnings {
 public:
  /// True when `code`'s "status-update" is due at `now_ms` (never announced,
  /// or last announced 60 s or more before); it then counts as announced now.
  [[nodiscard]] bool take_announcement(std::string_view code, std::int64_t now_ms);
  /// True the first time `code` is offered during the current watch.
  [[nodiscard]] bool take_first_warning(std::string_view code);
  /// Forgets the code's announcement; whether it was warned about stays.
  void forget_announcement(std::string_view code);
  /// A new watch: both lists empty.
  void start_watch();

  [[nodiscard]] bool is_announced(std::string_view code) const;
  [[nodiscard]] bool was_warned(std::string_view code) const;

  void reset_for_test() { start_watch(); }

 private:
  struct Announcement {
    std::string code;
    std::int64_t at_ms = 0;
  };

  mutable std::mutex active_mutex_;  // ActiveWarnings
  std::vector<Announcement> active_;
  mutable std::mutex warned_mutex_;  // WarnedThisSession
  std::vector<std::string> warned_;
};

[[nodiscard]] WatchWarnings& watch_warnings();

/// Raises a warning with the texts given (the message with its leading symbol).
void emit_watch_warning(AppHandle& app, DisplayControl& display, std::string_view code, Severity severity,
                        std::string_view title, std::string_view message);

/// Raises a warning with its texts in the UI language; an unknown code is
/// only logged.
void warn_by_code(AppHandle& app, DisplayControl& display, std::string_view code, Severity severity);

/// The condition is over: the pill loses it at once; its toast stays spent
/// for the rest of the watch.
void clear_watch_warning(AppHandle& app, std::string_view code);

/// Marks the running generation stopped and tells the pages the watch ended.
void publish_watch_finished(AppHandle& app, WatchSession& watch, std::string_view message, bool report_pending);

/// `text` without its leading run of blanks, "ℹ", "⚠" and U+FE0F: the toast
/// shows its own icon.
[[nodiscard]] std::string_view without_leading_symbols(std::string_view text) noexcept;

}  // namespace orvek::app
