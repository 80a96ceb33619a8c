/*
 * Raises, repeats and clears watch warnings through one process-wide WatchWarnings. A raise asks
 * two lists in turn: the timed one decides whether the status event goes out, the other whether
 * the log line, toast and their companions do. Each list records its answer under its own lock
 * before the matching events are sent. Clearing drops only the timed entry, so a condition that
 * returns shows in the status at once but brings no second toast until start_watch empties both
 * lists.
 */
#include "app/watch_warnings.h"

#include <algorithm>
#include <array>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/error_toast.h"
#include "app/neighbours.h"
#include "app/watch_warning_texts.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::app {

namespace {

// The fullscreen notice is informational for telemetry, and the overlay page
// cannot be seen in exclusive fullscreen anyway, so it gets no bridge copy.
constexpr std::string_view kFseExclusive = "fse_exclusive";
// The watch loop counts this failure itself ("ocr_init_failed").
constexpr std::string_view kOcrUnavailable = "ocr_unavailable";

// "fse_exclusive" becomes "info_fse_exclusive" whatever severity it was raised with; for other
// codes the severity alone picks the prefix.
std::string warning_error_code(std::string_view code, Severity severity) {
  const bool informational = severity == Severity::info || code == kFseExclusive;
  return std::string(informational ? "info_" : "warn_") + std::string(code);
}

// The message keeps its leading symbol here, unlike in the toast.
void announce(AppHandle& app, std::string_view code, Severity severity, std::string_view message) {
  core::Json status = core::Json::object();
  status["status"] = "warning";
  status["code"] = code;
  status["severity"] = severity_name(severity);
  status["message"] = message;
  (void)app.emit_all("status-update", status);
}

// Has no repeat check of its own: the caller must have got true from take_first_warning.
void warn_once(AppHandle& app, DisplayControl& display, std::string_view code, Severity severity,
               std::string_view title, std::string_view message) {
  log::warn("watch-warn", "{} ({}) — kullanici uyarildi (oturumda ilk)", code, severity_name(severity));
  if (code != kOcrUnavailable) services::record_error_code(warning_error_code(code, severity));

  const ErrorToast toast{std::string(code), std::string(title), std::string(without_leading_symbols(message)),
                         std::string(severity_name(severity)), std::nullopt};
  const core::Json payload = error_toast_json(toast);
  (void)app.emit_all("error-toast", payload);
  if (code != kFseExclusive) display.set_bridge_slot(BridgeSlot::toast, core::dump_json(payload));
}

}  // namespace

// Check and record share one lock, so of two threads offering the same code together only one gets
// true. After an announcement at 10000 ms, an offer at 69999 is refused and one at 70000 passes. A
// refusal leaves the stored time alone; otherwise a condition raised on each tick would never
// repeat.
bool WatchWarnings::take_announcement(std::string_view code, std::int64_t now_ms) {
  std::lock_guard lock(active_mutex_);
  const auto found =
      std::find_if(active_.begin(), active_.end(), [&](const Announcement& a) { return a.code == code; });
  if (found != active_.end()) {
    if (now_ms - found->at_ms < kWarningRepeatMs) return false;
    active_.erase(found);
  }
  active_.push_back(Announcement{std::string(code), now_ms});
  return true;
}

bool WatchWarnings::take_first_warning(std::string_view code) {
  std::lock_guard lock(warned_mutex_);
  if (std::find(warned_.begin(), warned_.end(), code) != warned_.end()) return false;
  warned_.emplace_back(code);
  return true;
}

void WatchWarnings::forget_announcement(std::string_view code) {
  std::lock_guard lock(active_mutex_);
  std::erase_if(active_, [&](const Announcement& a) { return a.code == code; });
}

void WatchWarnings::start_watch() {
  {
    // The inner block frees this mutex before the other is taken, so no lock order has to be kept.
    std::lock_guard lock(active_mutex_);
    active_.clear();
  }
  std::lock_guard lock(warned_mutex_);
  warned_.clear();
}

bool WatchWarnings::is_announced(std::string_view code) const {
  std::lock_guard lock(active_mutex_);
  return std::any_of(active_.begin(), active_.end(), [&](const Announcement& a) { return a.code == code; });
}

bool WatchWarnings::was_warned(std::string_view code) const {
  std::lock_guard lock(warned_mutex_);
  return std::find(warned_.begin(), warned_.end(), code) != warned_.end();
}

WatchWarnings& watch_warnings() {
  static WatchWarnings warnings;
  return warnings;
}

void emit_watch_warning(AppHandle& app, DisplayControl& display, std::string_view code, Severity severity,
                        std::string_view title, std::string_view message) {
  WatchWarnings& warnings = watch_warnings();
  // The monotonic clock keeps the repeat interval unaffected by changes to the system time.
  if (warnings.take_announcement(code, core::monotonic_ms())) announce(app, code, severity, message);
  if (!warnings.take_first_warning(code)) return;
  warn_once(app, display, code, severity, title, message);
}

// The code is looked up before either list is touched, so an unknown one leaves no entry behind.
void warn_by_code(AppHandle& app, DisplayControl& display, std::string_view code, Severity severity) {
  const auto text = watch_warning_text(code, app_state().ui_english.load());
  if (!text) {
    log::error("watch-warn", "bilinmeyen uyari kodu '{}' — yayin yok", code);
    return;
  }
  emit_watch_warning(app, display, code, severity, text->title, text->message);
}

void clear_watch_warning(AppHandle& app, std::string_view code) {
  // Forgotten before the event is sent, so a new raise need not wait out the minute.
  watch_warnings().forget_announcement(code);
  log::info("watch-warn", "{} toparlandi — serit kaldiriliyor", code);
  core::Json status = core::Json::object();
  status["status"] = "warning_clear";
  status["code"] = code;
  (void)app.emit_all("status-update", status);
}

void publish_watch_finished(AppHandle& app, WatchSession& watch, std::string_view message, bool report_pending) {
  // Marked first, so a page reacting to "finished" does so after the mark.
  watch.mark_generation_stopped();
  core::Json status = core::Json::object();
  status["status"] = "finished";
  status["message"] = message;
  status["reportPending"] = report_pending;
  (void)app.emit_all("status-update", status);
}

// Passes repeat until one strips nothing, as the symbols may come in any order. For "⚠️ Ekran" the
// first pass takes U+26A0 and U+FE0F, the second the blank, the third nothing. The result is a
// view into the caller's text.
std::string_view without_leading_symbols(std::string_view text) noexcept {
  static constexpr std::array<std::string_view, 4> kLeading = {" ", "\u2139", "\u26A0", "\uFE0F"};
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (std::string_view symbol : kLeading) {
      if (text.starts_with(symbol)) {
        text.remove_prefix(symbol.size());
        stripped = true;
      }
    }
  }
  return text;
}

}  // namespace orvek::app
