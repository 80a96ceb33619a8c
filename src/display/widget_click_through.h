#pragma once
// Keeps the widget's window click-through from outside, so clicks pass to the
// game below the card: every 250 ms, each top-level window of the widget app
// that shows the bridge page and still takes input is made click-through.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/window_finder.h"
#include "platform/window_input.h"

namespace orvek::display {

inline constexpr std::size_t kWidgetTitleChars = 159;

class WidgetClickThrough {
 public:
  /// The image name of a process ("orvek-widget"), or nothing when unreadable.
  using ImageName = std::function<std::optional<std::string>(std::uint32_t pid)>;

  /// `input` may be null (no display): nothing is done then. Both must outlive this object.
  WidgetClickThrough(platform::WindowFinder& windows, platform::WindowInput* input, ImageName image_name)
      : windows_(windows), input_(input), image_name_(std::move(image_name)) {}
  ~WidgetClickThrough() { stop(); }
  WidgetClickThrough(const WidgetClickThrough&) = delete;
  WidgetClickThrough& operator=(const WidgetClickThrough&) = delete;

  /// One pass over the top-level windows; a failed listing is dropped.
  void find_widget_windows();
  /// The 250 ms loop on its own thread, until stop().
  void start();
  void stop();

 private:
  [[nodiscard]] bool is_widget_window(const platform::TopLevelWindow& window, const std::string& title) const;

  platform::WindowFinder& windows_;
  platform::WindowInput* input_;
  ImageName image_name_;
  std::jthread thread_;
};

}  // namespace orvek::display
