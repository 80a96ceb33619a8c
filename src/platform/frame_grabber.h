#pragma once
// The capture back ends of the platform: a window capture that reads one
// window's own content (also while other windows cover it), and the screen
// side that lists the monitors, duplicates one monitor's image cheaply and
// grabs a display the slow, plain way.
//
// The portable capture code drives the steps below in a fixed order and
// words the errors; a back end only says at which step it stopped and why.
// Error details never carry window or resource ids, because the capture code
// turns "0x" + 8 hex digits in a detail into a telemetry code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/result.h"
#include "platform/window_id.h"

namespace orvek::platform {

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

/// 8-bit R, G, B, A, rows packed top to bottom (width * 4 bytes each).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// ---------------------------------------------------------------- window capture

/// Where opening a window capture stopped.
enum class WindowCaptureStep {
  /// The connection to the graphics system.
  device,
  /// The capture item for the window (the window is gone or cannot be captured).
  item,
  /// Reading the item's size.
  item_size,
  /// The buffers frames are copied into.
  frame_pool,
  /// The capture session of pool and item.
  session,
  /// Starting the session.
  start,
};

struct WindowCaptureError {
  WindowCaptureStep step = WindowCaptureStep::device;
  std::string detail;
};

/// One frame taken from a session's pool; its pixels are read on request.
/// Used on the thread that took it; destroying it releases it.
class WindowFrame {
 public:
  WindowFrame() = default;
  virtual ~WindowFrame() = default;
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  /// Size of the buffer that holds the frame (the pool's size); 0 × 0 when
  /// the frame holds no image.
  [[nodiscard]] virtual PixelSize buffer_size() const = 0;
  /// Size of the window content the frame shows; differs from the buffer
  /// after the window was resized.
  [[nodiscard]] virtual PixelSize content_size() const = 0;
  /// When the frame was produced, in 100 ns units of the back end's clock
  /// (see WindowCaptureBackend::clock_now_100ns).
  [[nodiscard]] virtual std::optional<std::int64_t> produced_at_100ns() const = 0;
  /// The top-left `width` × `height` pixels (at most the buffer size),
  /// written into `storage` (an earlier frame's buffer, or empty) when it
  /// has the size already, which spares allocating and clearing it.
  /// Errors: "capture_read_failed".
  [[nodiscard]] virtual Result<RgbaImage> read_rgba(std::uint32_t width, std::uint32_t height,
                                                    std::vector<std::uint8_t> storage) = 0;
};

/// A capture session of one window, created stopped. Every method except the
/// frame handler runs on the thread that owns the session; destroying the
/// session stops it, unregisters the frame handler (waiting for a running
/// call) and releases the window.
class WindowCaptureSession {
 public:
  /// Called on a thread of the back end with every frame that arrives.
  using FrameHandler = std::function<void(std::unique_ptr<WindowFrame>)>;

  WindowCaptureSession() = default;
  virtual ~WindowCaptureSession() = default;
  WindowCaptureSession(const WindowCaptureSession&) = delete;
  WindowCaptureSession& operator=(const WindowCaptureSession&) = delete;

  /// Errors: "capture_not_supported" (the back end cannot change it).
  [[nodiscard]] virtual Status set_cursor_capture(bool enabled) = 0;
  /// Asks for the on-screen capture border to be shown or not.
  /// Errors: "capture_not_supported".
  [[nodiscard]] virtual Status set_border_required(bool required) = 0;
  /// Whether the border is shown. Errors: "capture_not_supported".
  [[nodiscard]] virtual Result<bool> is_border_required() = 0;
  /// Limits how often new frames arrive. Errors: "capture_not_supported".
  [[nodiscard]] virtual Status set_min_update_interval(std::chrono::milliseconds interval) = 0;
  /// Registers the handler that receives arriving frames (replacing none).
  /// Errors: "capture_not_supported" (frames are then only taken by drain()).
  [[nodiscard]] virtual Status set_frame_handler(FrameHandler handler) = 0;
  /// Errors: "capture_start_failed".
  [[nodiscard]] virtual Status start() = 0;
  /// Empties the pool: the newest frame waiting there (older ones are
  /// released), or none when nothing new arrived.
  /// Errors: "capture_session_dead" (the window or the session is gone).
  [[nodiscard]] virtual Result<std::unique_ptr<WindowFrame>> drain() = 0;
};

/// The window to capture, before a session exists; owns the window's
/// redirection until a session takes it over.
class WindowCaptureItem {
 public:
  WindowCaptureItem() = default;
  virtual ~WindowCaptureItem() = default;
  WindowCaptureItem(const WindowCaptureItem&) = delete;
  WindowCaptureItem& operator=(const WindowCaptureItem&) = delete;

  /// The window's current size. Errors: "capture_item_size_failed".
  [[nodiscard]] virtual Result<PixelSize> size() = 0;
  /// A stopped session whose pool is `size`; the item stays usable.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<WindowCaptureSession>, WindowCaptureError> create_session(
      PixelSize size) = 0;
};

class WindowCaptureBackend {
 public:
  WindowCaptureBackend() = default;
  virtual ~WindowCaptureBackend() = default;
  WindowCaptureBackend(const WindowCaptureBackend&) = delete;
  WindowCaptureBackend& operator=(const WindowCaptureBackend&) = delete;

  /// Whether windows can be captured at all. Any thread.
  /// Errors: "capture_not_supported" with the reason.
  [[nodiscard]] virtual Status check_supported() = 0;
  /// Opens the graphics connection and the item for `window` (steps device
  /// and item). The calling thread then owns the item.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<WindowCaptureItem>, WindowCaptureError> create_item(
      WindowId window) = 0;
  /// Now on the clock of WindowFrame::produced_at_100ns, or none when it cannot be read.
  [[nodiscard]] virtual std::optional<std::int64_t> clock_now_100ns() = 0;
};

// ---------------------------------------------------------------- screen capture

/// Names a monitor for as long as it stays attached; 0 is "no monitor".
using MonitorId = std::uint64_t;

struct MonitorInfo {
  MonitorId id = 0;
  /// The graphics adapter that drives it and the output's index there.
  std::string adapter_name;
  std::uint32_t output_index = 0;
  /// Desktop coordinates.
  Rect rect;
  bool is_primary = false;
};

struct DuplicationInfo {
  /// Size of the duplicated mode.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The back end's pixel format number.
  std::uint32_t format = 0;
  /// Colour description of the output, when the back end knows it.
  struct Colour {
    std::uint32_t bits_per_colour = 0;
    /// 12 is the wide-gamut HDR colour space (ST 2084, BT.2020).
    std::uint32_t colour_space = 0;
  };
  std::optional<Colour> colour;
};

/// Where duplicating a monitor stopped.
enum class DuplicationStep {
  /// The device on the monitor's adapter.
  device,
  /// The duplication of the output.
  duplicate,
};

struct DuplicationError {
  DuplicationStep step = DuplicationStep::device;
  std::string detail;
};

enum class AcquireStatus {
  frame,
  /// Nothing changed on the monitor within the wait.
  timeout,
  /// The duplication no longer matches the desktop (mode change, monitor
  /// gone); it must be created again.
  access_lost,
};

struct AcquiredFrame {
  AcquireStatus status = AcquireStatus::timeout;
  /// The whole monitor, set when status is frame.
  RgbaImage image;
};

/// One monitor's image stream. Used by one thread at a time; destroying it
/// releases everything it holds.
class DesktopDuplication {
 public:
  DesktopDuplication() = default;
  virtual ~DesktopDuplication() = default;
  DesktopDuplication(const DesktopDuplication&) = delete;
  DesktopDuplication& operator=(const DesktopDuplication&) = delete;

  [[nodiscard]] virtual DuplicationInfo info() const = 0;
  /// Waits at most `timeout` for a new image.
  /// Errors: "capture_acquire_failed", "capture_staging_failed" (the copy
  /// target could not be made), "capture_read_failed".
  [[nodiscard]] virtual Result<AcquiredFrame> acquire_next_frame(std::chrono::milliseconds timeout) = 0;
};

class ScreenCaptureBackend {
 public:
  ScreenCaptureBackend() = default;
  virtual ~ScreenCaptureBackend() = default;
  ScreenCaptureBackend(const ScreenCaptureBackend&) = delete;
  ScreenCaptureBackend& operator=(const ScreenCaptureBackend&) = delete;

  /// The monitors attached to the desktop, the primary one first. Any thread.
  /// Errors: "capture_monitors_failed".
  [[nodiscard]] virtual Result<std::vector<MonitorInfo>> list_monitors() = 0;
  /// The monitor that shows most of `window`, else the nearest one; none when
  /// the window is gone. Any thread.
  /// Errors: "capture_monitors_failed".
  [[nodiscard]] virtual Result<std::optional<MonitorId>> monitor_for_window(WindowId window) = 0;
  /// Starts duplicating `monitor`; the calling thread then owns the result.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<DesktopDuplication>, DuplicationError> duplicate(
      const MonitorInfo& monitor) = 0;
  /// A plain, slow grab of `monitor`'s area of the desktop. Any thread.
  /// Errors: "capture_grab_failed".
  [[nodiscard]] virtual Result<RgbaImage> grab_display(const MonitorInfo& monitor) = 0;
};

}  // namespace orvek::platform
