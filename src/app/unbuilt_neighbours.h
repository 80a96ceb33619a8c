#pragma once
// Stand-ins for the subsystems above the app core that this build does not
// have yet (watch session, detection, capture release, in-game display,
// command contexts). A stand-in never reports success: it answers "not
// available" (false, nothing running, nothing to do), logs that once, and
// starts nothing. Each is replaced by the real one as its subsystem lands.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/neighbours.h"

namespace orvek::app {

/// Logs its line the first time only.
class OnceNote {
 public:
  void debug(std::string_view tag, std::string_view what);
  void warn(std::string_view tag, std::string_view what);

 private:
  std::atomic<bool> done_{false};
};

class UnbuiltWatchSession final : public WatchSession {
 public:
  bool watching() const override { return false; }
  std::uint64_t watch_gen() const override { return 0; }
  void mark_generation_stopped() override {}
  bool stop_watch_with_reason(StopReason) override { return false; }
  void queue_match_on_exit() override;
  void clear_current_match_id() override {}
  void reset_black_frame_streak() override {}
  void clear_round_queue() override {}
  void clear_held_feedback() override {}
  void clear_parked_prefetch() override {}

 private:
  OnceNote queue_note_;
};

class UnbuiltDetection final : public DetectionControl {
 public:
  void reset_detection() override {}
  void log_first_confirm_age(std::string_view) override {}
};

class UnbuiltCapture final : public CaptureControl {
 public:
  void release_dxgi_capture() override {}
  void stop_wgc_capture() override {}
  void shutdown_ocr_engine() override {}
};

class UnbuiltDisplay final : public DisplayControl {
 public:
  /// False: there is no bridge to listen with.
  bool start_bridge() override;
  void set_bridge_slot(BridgeSlot slot, std::string json_text) override;
  void note_dcomp_host_unavailable(std::string_view reason) override;
  /// No host to start: falls back to the web-view overlay window, as a host
  /// that failed to start does.
  void spawn_overlay_host() override;
  void set_overlay_want_visible(bool visible) override;
  void register_webview_process(int kind, platform::WindowId window) override;
  void start_widget_retry_thread() override;
  void start_widget_click_through_loop() override;
  void start_debug_show_thread(AppHandle& app) override;
  void close_native_overlay_windows() override;
  void overlay_ready() override;

 private:
  OnceNote bridge_note_;
  OnceNote slot_note_;
  OnceNote host_note_;
  OnceNote visible_note_;
  OnceNote webview_note_;
  OnceNote widget_note_;
  OnceNote click_through_note_;
  OnceNote debug_show_note_;
  OnceNote close_note_;
  OnceNote ready_note_;
};

class UnbuiltContexts final : public CommandContexts {
 public:
  void clear_match_context() override {}
  void clear_pattern_context() override {}
};

/// One of each. main() takes the whole set with neighbours(), or builds its
/// own Neighbours from the parts and a real implementation of one of them.
class UnbuiltNeighbours {
 public:
  [[nodiscard]] WatchSession& watch() { return watch_; }
  [[nodiscard]] DetectionControl& detection() { return detection_; }
  [[nodiscard]] CaptureControl& capture() { return capture_; }
  [[nodiscard]] DisplayControl& display() { return display_; }
  [[nodiscard]] CommandContexts& contexts() { return contexts_; }
  [[nodiscard]] Neighbours neighbours() { return {watch_, detection_, capture_, display_, contexts_}; }

 private:
  UnbuiltWatchSession watch_;
  UnbuiltDetection detection_;
  UnbuiltCapture capture_;
  UnbuiltDisplay display_;
  UnbuiltContexts contexts_;
};

}  // namespace orvek::app
