/*
 * A background thread repeatedly lists the top-level windows, picks those whose title and owning
 * process both match the widget, and turns click-through on where it is off. start() and stop()
 * control the thread, and one pass can also be called directly.
 */
#include "display/widget_click_through.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "ocr/unicode_text.h"

namespace orvek::display {

namespace {

constexpr std::chrono::milliseconds kPassEvery{250};
constexpr std::string_view kPageMarker = "ORVEK_GB_WIDGET";
constexpr std::string_view kBridgePort = ":17893";
constexpr std::string_view kWidgetImage = "orvek-widget";

}  // namespace

bool WidgetClickThrough::is_widget_window(const platform::TopLevelWindow& window, const std::string& title) const {
  // The title test needs no process lookup, so it drops nearly every window before image_name_ is
  // called.
  if (title.find(kPageMarker) == std::string::npos && title.find(kBridgePort) == std::string::npos) return false;
  if (window.pid == 0) return false;
  const auto image = image_name_(window.pid);
  // The suffix match accepts a bare name or one with a path before it, in any letter case.
  return image && ocr::lower_case_full(*image).ends_with(kWidgetImage);
}

void WidgetClickThrough::find_widget_windows() {
  if (input_ == nullptr) return;
  auto listed = windows_.list_windows();
  if (!listed) return;
  for (const platform::TopLevelWindow& window : *listed) {
    // The title as a short read sees it: a marker beyond its end is missed.
    const std::string title(ocr::first_chars(window.title, kWidgetTitleChars));
    if (!is_widget_window(window, title)) continue;
    // An unreadable state is skipped like one already set, so a window is changed and logged only
    // when input is known to reach it.
    const auto already = input_->is_click_through(window.id);
    if (!already || *already) continue;
    (void)input_->make_click_through(window.id);
    // The request's own result is dropped; reading the state back decides what the log says.
    const auto now = input_->is_click_through(window.id);
    log::info("widget-ct", "click-through {} — hwnd=HWND(0x{:x}) title='{}'",
              now && *now ? "UYGULANDI" : "UYGULANAMADI", window.id, title);
  }
}

void WidgetClickThrough::start() {
  if (input_ == nullptr || thread_.joinable()) return;
  try {
    thread_ = core::start_thread("orvek-widget-ct", [this](std::stop_token stop) {
      do {
        // The first pass runs at once, and a stop request ends the loop through the sleep.
        find_widget_windows();
      } while (core::sleep_for(kPassEvery, stop));
    });
  } catch (const std::exception& e) {
    log::error("widget-ct", "click-through thread could not start: {}", e.what());
  }
}

void WidgetClickThrough::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orvek::display
