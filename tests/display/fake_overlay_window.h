#pragma once
// The web-view overlay window as the show pipeline sees it, in memory: the
// frames it was shown at and the hides. One thread only.

#include <optional>
#include <vector>

#include "display/overlay_window.h"

namespace orvek::display::testing {

class FakeOverlayWindow final : public OverlayWindowPort {
 public:
  int dpi() override { return dpi_value; }
  std::optional<platform::Rect> game_monitor() override { return monitor; }
  int primary_screen_width() override { return 1920; }
  void place_and_show(platform::Rect frame) override { shows.push_back(frame); }
  void hide() override { ++hides; }
  void raise_to_top() override { ++raises; }
  OverlayWindowDiagnostics diagnostics() override {
    return {true, shows.empty() ? platform::Rect{} : shows.back(), 0x88, 0};
  }

  int dpi_value = 96;
  std::optional<platform::Rect> monitor;
  std::vector<platform::Rect> shows;
  int hides = 0;
  int raises = 0;
};

}  // namespace orvek::display::testing
