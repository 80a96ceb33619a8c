#pragma once
// Overlay windows that exist only in memory. Each records what was asked of
// it; the test fires the timer's ticks itself and closes windows as the
// window system would.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/overlay_surface.h"

namespace orvek::display::testing {

class FakeSurface final : public platform::OverlaySurface {
 public:
  explicit FakeSurface(platform::WindowId id) : id_(id) {}

  Status create(const platform::OverlayWindowSpec& spec, bool show_at_once) override;
  Status start_timer(std::chrono::milliseconds period, std::function<void()> tick) override;
  void wait_closed() override;
  void close() override;

  platform::WindowId id() const override { return id_; }
  int dpi() override;
  int primary_screen_width() override { return 1920; }
  void place(platform::Rect frame) override;
  void show_no_activate() override;
  void hide() override;
  bool is_visible() override;
  bool is_topmost() override;
  void set_topmost() override;
  void raise_to_top() override { note("raise"); }
  void paint() override { note("paint"); }

  // What the test sets before or between ticks.
  bool fail_create = false;
  bool fail_timer = false;
  void set_dpi(int dpi);
  /// Another window took the keep-above place.
  void lose_topmost();

  // What the test reads.
  [[nodiscard]] bool has_timer();
  /// One timer tick, as the window system would run it.
  void fire();
  [[nodiscard]] platform::OverlayWindowSpec spec();
  [[nodiscard]] std::vector<platform::Rect> placements();
  [[nodiscard]] std::vector<std::string> calls();
  [[nodiscard]] bool closed();
  [[nodiscard]] std::chrono::milliseconds period();

 private:
  template <class F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }
  void note(std::string call);

  const platform::WindowId id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::OverlayWindowSpec spec_;
  std::function<void()> tick_;
  std::chrono::milliseconds period_{0};
  std::vector<platform::Rect> placements_;
  std::vector<std::string> calls_;
  int dpi_ = 96;
  bool visible_ = false;
  bool topmost_ = false;
  bool closed_ = false;
};

/// Hands out FakeSurfaces (ids 0x100, 0x101, …) and keeps them reachable.
class FakeSurfaces {
 public:
  /// The factory the host takes; `prepare` runs on each new surface first.
  [[nodiscard]] std::function<std::unique_ptr<platform::OverlaySurface>()> factory();
  std::function<void(FakeSurface&)> prepare;

  [[nodiscard]] std::size_t count();
  /// The n-th surface made; waits (bounded) until it exists.
  [[nodiscard]] FakeSurface* wait_for(std::size_t n);

 private:
  std::mutex mutex_;
  std::condition_variable made_;
  // Shared with the handle the factory gives out, so a window its owner
  // already let go of can still be read.
  std::vector<std::shared_ptr<FakeSurface>> surfaces_;
  platform::WindowId next_id_ = 0x100;
};

}  // namespace orvek::display::testing
