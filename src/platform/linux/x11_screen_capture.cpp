/*
 * Provides the monitor list, the window-to-monitor mapping, single grabs and continuous
 * duplication of one monitor. The first three run under a lock on one lazily opened connection,
 * while each duplication gets a connection and shared-memory image of its own and takes no lock. A
 * duplication is bound to the rectangle its monitor had at creation: once the screen layout
 * changes it reports access_lost for good, and a new one has to be made from a fresh monitor list.
 */
#include "platform/linux/x11_screen_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/linux/x11_shm_image.h"

namespace orvek::platform::x11 {
namespace {

// Works in 64 bits so that position plus size cannot overflow. Rectangles that merely touch have
// no common area: x ranges 0..1920 and 1920..3840 give right == left and thus 0.
std::int64_t overlap_area(const Rect& a, const Rect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

// Squared distance between the closest points of two rectangles.
std::int64_t gap_squared(const Rect& a, const Rect& b) {
  // The distance between two ranges on one axis, 0 when they overlap or touch. For 0..1920 and
  // 2000..2100 it is 80. Gaps of 30 across and 40 down make 900 + 1600 = 2500; the square orders
  // distances just as the root would.
  const auto axis_gap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) -> std::int64_t {
    if (a1 <= b0) return b0 - a1;
    if (b1 <= a0) return a0 - b1;
    return 0;
  };
  const std::int64_t dx = axis_gap(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
  const std::int64_t dy = axis_gap(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
  return dx * dx + dy * dy;
}

bool has_randr_monitors(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  int major = 1;
  int minor = 5;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  // XRRGetMonitors needs RandR 1.5, so 1.4 is refused here and the caller falls back to the whole
  // screen.
  return major > 1 || (major == 1 && minor >= 5);
}

std::vector<MonitorInfo> monitors_of(Display* display) {
  const std::string adapter = fmt::format("X11 {}", DisplayString(display));
  const int screen = DefaultScreen(display);
  std::vector<MonitorInfo> monitors;
  if (has_randr_monitors(display)) {
    int count = 0;
    // True asks for active monitors only. The result is a single allocation, released once after
    // the loop.
    XRRMonitorInfo* listed = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = listed[i];
      if (m.width <= 0 || m.height <= 0) continue;
      // The id is the monitor's name atom, which does not shift when the list order changes. The
      // index stays RandR's own, so it has gaps where empty monitors were skipped.
      monitors.push_back(MonitorInfo{static_cast<MonitorId>(m.name), adapter, static_cast<std::uint32_t>(i),
                                     Rect{m.x, m.y, m.width, m.height}, m.primary != 0});
    }
    if (listed != nullptr) XRRFreeMonitors(listed);
  }
  // Guarantees a list that is never empty, which the front() call below depends on.
  if (monitors.empty()) {
    monitors.push_back(MonitorInfo{kWholeScreenMonitor, adapter, 0,
                                   Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true});
  }
  // A desktop always has a primary display; without a RandR primary the first one is.
  const bool has_primary =
      std::any_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.is_primary; });
  if (!has_primary) monitors.front().is_primary = true;
  // Moves the primary to the front and keeps the others in order: A, B (primary), C becomes B, A,
  // C. X11DisplaySensors::primary_refresh_rate takes the first entry as the primary.
  std::stable_partition(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.is_primary; });
  return monitors;
}

// At depth 24 the fourth byte of a pixel is padding and carries no alpha, so only depth 32 keeps
// it.
AlphaSource alpha_of_depth(int depth) { return depth == 32 ? AlphaSource::keep : AlphaSource::opaque; }

// Reads one monitor's part of the root window, with its layout events arriving on the connection
// it owns. lost_ is set once and never cleared.
class X11Duplication final : public DesktopDuplication {
 public:
  X11Duplication(Connection connection, const MonitorInfo& monitor, std::unique_ptr<ShmImage> image)
      : connection_(std::move(connection)), monitor_(monitor), image_(std::move(image)) {
    // Taken from the member, because the constructor's parameter has already been moved from.
    Display* display = connection_.get();
    root_ = DefaultRootWindow(display);
    depth_ = DefaultDepth(display, DefaultScreen(display));
    randr_event_base_ = -1;
    int error_base = 0;
    if (XRRQueryExtension(display, &randr_event_base_, &error_base)) {
      XRRSelectInput(display, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      // A negative base marks RandR as absent, so pump_events does not compare event types against
      // a meaningless base.
      randr_event_base_ = -1;
    }
    // Resizing the root window sends a ConfigureNotify, which reveals a layout change even without
    // RandR. The sync makes both selections take effect before the first frame, and False keeps
    // events that are already queued.
    XSelectInput(display, root_, StructureNotifyMask);
    XSync(display, False);
  }
  ~X11Duplication() override {
    // The segment detaches before its connection closes.
    image_.reset();
  }

  [[nodiscard]] DuplicationInfo info() const override {
    return DuplicationInfo{static_cast<std::uint32_t>(monitor_.rect.width),
                           static_cast<std::uint32_t>(monitor_.rect.height), static_cast<std::uint32_t>(depth_),
                           std::nullopt};
  }

  // X11 always has the current image, so the wait is never used.
  [[nodiscard]] Result<AcquiredFrame> acquire_next_frame(std::chrono::milliseconds /*timeout*/) override {
    // Events come first, so that a layout change already reported stops the read of a stale
    // rectangle.
    pump_events();
    if (lost_) return AcquiredFrame{AcquireStatus::access_lost, {}};
    const Rect& r = monitor_.rect;
    RgbaImage image{static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height), {}};
    auto read = image_->read(root_, r.x, r.y, image.width, image.height, alpha_of_depth(depth_), image.rgba);
    if (read) return AcquiredFrame{AcquireStatus::frame, std::move(image)};
    // This code stands for a header or pixel layout problem on our side, not for a failed read of
    // the screen, so it gets its own error.
    if (read.error().code == "x11_image_failed") return fail("capture_staging_failed", read.error().detail);
    // The screen may have shrunk before its event was handled. A monitor at x 1920 with width 1920
    // needs a screen 3840 wide; if the screen is now 1920 wide, the failure counts as access_lost.
    // Any other failed read leaves lost_ unset, so the next call tries again.
    if (!monitor_fits_screen()) {
      lost_ = true;
      return AcquiredFrame{AcquireStatus::access_lost, {}};
    }
    return fail("capture_acquire_failed", read.error().detail);
  }

 private:
  // Any change of the screen's layout invalidates the monitor's rectangle.
  void pump_events() {
    Display* display = connection_.get();
    // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // RandR reports CRTC and output changes both as RRNotify, so two event types cover the three
      // selected masks.
      const bool randr = randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                                    event.type == randr_event_base_ + RRNotify);
      if (randr || (event.type == ConfigureNotify && event.xconfigure.window == root_)) lost_ = true;
    }
  }

  bool monitor_fits_screen() {
    // Asks the server for the current size; DisplayWidth and DisplayHeight would give the values
    // cached in the connection.
    const auto screen = drawable_size(connection_.get(), root_);
    if (!screen) return false;
    const Rect& r = monitor_.rect;
    return r.x >= 0 && r.y >= 0 && std::int64_t{r.x} + r.width <= std::int64_t{screen->first} &&
           std::int64_t{r.y} + r.height <= std::int64_t{screen->second};
  }

  Connection connection_;
  MonitorInfo monitor_;
  std::unique_ptr<ShmImage> image_;
  Window root_ = None;
  int depth_ = 24;
  int randr_event_base_ = -1;
  bool lost_ = false;
};

}  // namespace

std::optional<MonitorId> nearest_monitor(const Rect& window, const std::vector<MonitorInfo>& monitors) {
  std::optional<MonitorId> best;
  std::int64_t best_overlap = 0;
  for (const MonitorInfo& m : monitors) {
    const std::int64_t overlap = overlap_area(window, m.rect);
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = m.id;
    }
  }
  if (best) return best;
  std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
  for (const MonitorInfo& m : monitors) {
    const std::int64_t gap = gap_squared(window, m.rect);
    if (gap < best_gap) {
      best_gap = gap;
      best = m.id;
    }
  }
  return best;
}

X11ScreenCapture::X11ScreenCapture(std::string display_name) : display_name_(std::move(display_name)) {}

// The caller must hold mutex_. A failed open stores nothing, so a later call can succeed.
Result<Display*> X11ScreenCapture::shared_connection() {
  if (!connection_) {
    auto opened = open_connection(display_name_);
    if (!opened) return fail(opened.error());
    connection_ = std::move(*opened);
  }
  return connection_.get();
}

Result<std::vector<MonitorInfo>> X11ScreenCapture::list_monitors() {
  std::lock_guard lock(mutex_);
  auto display = shared_connection();
  if (!display) return fail("capture_monitors_failed", display.error().detail);
  return monitors_of(*display);
}

Result<std::optional<MonitorId>> X11ScreenCapture::monitor_for_window(WindowId window) {
  std::lock_guard lock(mutex_);
  auto display = shared_connection();
  if (!display) return fail("capture_monitors_failed", display.error().detail);
  if (window == 0) return std::optional<MonitorId>();
  const auto x_window = static_cast<Window>(window);
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  {
    ErrorTrap trap(*display);
    Window child = None;
    // The window's own x and y are relative to its parent, often a window manager's frame, so its
    // origin is translated to root coordinates.
    const bool ok = XGetWindowAttributes(*display, x_window, &attributes) != 0 &&
                    XTranslateCoordinates(*display, x_window, DefaultRootWindow(*display), 0, 0, &x, &y, &child);
    // A window that is gone is an answer without a monitor, not an error; callers such as
    // refresh_rate_of_window tell the two apart.
    if (trap.error() || !ok) return std::optional<MonitorId>();
  }
  return nearest_monitor(Rect{x, y, attributes.width, attributes.height}, monitors_of(*display));
}

tl::expected<std::unique_ptr<DesktopDuplication>, DuplicationError> X11ScreenCapture::duplicate(
    const MonitorInfo& monitor) {
  auto connection = open_connection(display_name_);
  if (!connection) return tl::unexpected(DuplicationError{DuplicationStep::device, connection.error().detail});
  Display* display = connection->get();
  const int screen = DefaultScreen(display);
  const Rect& r = monitor.rect;
  // The server refuses reads that reach outside the root window, so a bad rectangle is turned down
  // before a segment is allocated.
  if (r.empty() || r.x < 0 || r.y < 0 || std::int64_t{r.x} + r.width > DisplayWidth(display, screen) ||
      std::int64_t{r.y} + r.height > DisplayHeight(display, screen)) {
    return tl::unexpected(DuplicationError{DuplicationStep::duplicate, "the monitor lies outside the screen"});
  }
  // Widened before multiplying. A 1920 x 1080 monitor takes 1920 * 1080 * 4 = 8,294,400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 4;
  auto image = ShmImage::create(display, DefaultVisual(display, screen), DefaultDepth(display, screen), bytes);
  if (!image) return tl::unexpected(DuplicationError{DuplicationStep::duplicate, image.error().detail});
  // The image holds a bare pointer to the display, so the connection must move in along with it
  // and outlive it.
  return std::unique_ptr<DesktopDuplication>(new X11Duplication(std::move(*connection), monitor, std::move(*image)));
}

Result<RgbaImage> X11ScreenCapture::grab_display(const MonitorInfo& monitor) {
  std::lock_guard lock(mutex_);
  auto display = shared_connection();
  if (!display) return fail("capture_grab_failed", display.error().detail);
  const Rect& r = monitor.rect;
  if (r.empty()) return fail("capture_grab_failed", "empty display");
  XImage* grabbed = nullptr;
  std::optional<std::string> error;
  {
    // A rectangle that no longer fits the screen raises an X error, which the trap turns into a
    // failed grab.
    ErrorTrap trap(*display);
    grabbed = XGetImage(*display, DefaultRootWindow(*display), r.x, r.y, static_cast<unsigned>(r.width),
                        static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    error = trap.error();
  }
  if (grabbed == nullptr || error) {
    if (grabbed != nullptr) XDestroyImage(grabbed);
    return fail("capture_grab_failed", "XGetImage: " + error_or(error, "no image"));
  }
  RgbaImage image{static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height), {}};
  const bool layout_ok = is_bgrx_layout(*grabbed);
  if (layout_ok) {
    bgra_rows_to_rgba(reinterpret_cast<const std::uint8_t*>(grabbed->data),
                      static_cast<std::size_t>(grabbed->bytes_per_line), image.width, image.height,
                      alpha_of_depth(grabbed->depth), image.rgba);
  }
  // This frees the pixels too, so it has to follow the conversion. The layout error is returned
  // only afterwards, so that path frees the image as well.
  XDestroyImage(grabbed);
  if (!layout_ok) return fail("capture_grab_failed", "pixel layout is not 32-bit BGRX");
  return image;
}

}  // namespace orvek::platform::x11
