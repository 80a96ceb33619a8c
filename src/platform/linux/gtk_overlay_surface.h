#pragma once
// The native overlay's windows on Linux: an undecorated, keep-above GTK
// window out of the task bar that never takes the focus, on an RGBA visual
// so the page's transparent parts show what lies beneath; optionally a
// WebKitGTK view of one page, and an empty input shape so the pointer passes
// through to the game. Every GTK call runs on the GTK main thread: calls from
// other threads are posted there and waited for.

#include <memory>

#include "platform/overlay_surface.h"
#include "platform/web_windows.h"

namespace orvek::platform::linux_os {

class GtkOverlaySurface final : public OverlaySurface {
 public:
  /// `loop` runs the GTK main thread and outlives the surface.
  explicit GtkOverlaySurface(UiLoop& loop);
  ~GtkOverlaySurface() override;

  Status create(const OverlayWindowSpec& spec, bool show_at_once) override;
  Status start_timer(std::chrono::milliseconds period, std::function<void()> tick) override;
  void wait_closed() override;
  void close() override;

  WindowId id() const override;
  int dpi() override;
  int primary_screen_width() override;
  void place(Rect frame) override;
  void show_no_activate() override;
  void hide() override;
  bool is_visible() override;
  bool is_topmost() override;
  void set_topmost() override;
  void raise_to_top() override;
  void paint() override;

  struct Shared;

 private:
  UiLoop& loop_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvek::platform::linux_os
