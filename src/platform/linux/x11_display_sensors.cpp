/*
 * Answers display questions by combining two sources: the monitor list comes through screen_,
 * which keeps its own connection and lock, while DPI and refresh timings are queried on a second
 * connection held here. A refresh query narrows step by step, from window to monitor, to the
 * monitor's rectangle, to the RandR mode covering it, to a rate in Hz. mutex_ guards only the
 * connection held here and is not recursive, so it is taken after the calls into screen_ and never
 * by a method that goes on to call refresh_of_monitor.
 */
#include "platform/linux/x11_display_sensors.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace orvek::platform::x11 {

namespace {

// The sums are widened to 64 bits before adding, so a large position plus a size cannot overflow.
// Both extents must be positive on their own, because two negative ones would multiply to a
// positive area. For x ranges 0..1920 and 1900..3820 the width is 1920 - 1900 = 20.
std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                         std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                         std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const noexcept { XRRFreeScreenResources(r); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const noexcept { XRRFreeCrtcInfo(c); }
};

/// The refresh rate of the active output mode that covers most of `area`.
Result<std::uint32_t> refresh_of_area(Display* display, const Rect& area) {
  ErrorTrap trap(display);
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
  if (!resources || trap.error()) return fail("display_query_failed", error_or(trap.error(), "no RandR resources"));
  RRMode best_mode = None;
  std::int64_t best_overlap = 0;
  for (int i = 0; i < resources->ncrtc; ++i) {
    std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(display, resources.get(), resources->crtcs[i]));
    // A CRTC without a mode drives no output, and one that cannot be read is passed over instead
    // of failing the whole query.
    if (!crtc || crtc->mode == None) continue;
    const Rect shown{crtc->x, crtc->y, static_cast<std::int32_t>(crtc->width), static_cast<std::int32_t>(crtc->height)};
    // The strict comparison lets the first CRTC win a tie, as with mirrored outputs, and keeps one
    // with no overlap from being chosen.
    if (const std::int64_t covered = overlap(shown, area); covered > best_overlap) {
      best_overlap = covered;
      best_mode = crtc->mode;
    }
  }
  // With no mode chosen the loop is skipped, and the final error is returned.
  for (int i = 0; best_mode != None && i < resources->nmode; ++i) {
    const XRRModeInfo& mode = resources->modes[i];
    if (mode.id != best_mode) continue;
    const auto hz = refresh_hz_of_mode(mode.dotClock, mode.hTotal, mode.vTotal, (mode.modeFlags & RR_DoubleScan) != 0,
                                       (mode.modeFlags & RR_Interlace) != 0);
    if (hz) return *hz;
    return fail("display_query_failed", "the mode has no timings");
  }
  return fail("display_query_failed", "no active output shows the monitor");
}

}  // namespace

std::optional<std::uint32_t> parse_xft_dpi(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t pos = 0;
  while (pos < resources.size()) {
    // The last line may lack a newline; find then yields npos, which is clamped to the end of the
    // text, and pos moves past it to stop the loop.
    const std::size_t end = std::min(resources.find('\n', pos), resources.size());
    std::string_view line = resources.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // strtod needs a terminated string, which a view into the middle of the text is not. It skips
    // the blanks or tab after the colon itself.
    const std::string value(line);
    char* parsed_end = nullptr;
    const double dpi = std::strtod(value.c_str(), &parsed_end);
    // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
    // first line with the key decides: a bad value there ends the search.
    if (parsed_end == value.c_str() || !(dpi >= 1.0 && dpi < 10'000.0)) return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(dpi));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> refresh_hz_of_mode(std::uint64_t dot_clock, std::uint32_t h_total, std::uint32_t v_total,
                                                bool double_scan, bool interlaced) {
  // Kept as a double so that halving an odd line count loses nothing. A 74,250,000 Hz clock with
  // 2200 x 1125 totals, interlaced, gives 562.5 lines and 74,250,000 / (2200 * 562.5) = 60 Hz.
  double lines = static_cast<double>(v_total);
  if (double_scan) lines *= 2;
  if (interlaced) lines /= 2;
  if (dot_clock == 0 || h_total == 0 || lines <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(dot_clock) / (h_total * lines)));
}

X11DisplaySensors::X11DisplaySensors(std::string display_name)
    : display_name_(display_name), screen_(std::move(display_name)) {}

Result<Display*> X11DisplaySensors::connection() {
  // Opened on first use. A failed attempt leaves connection_ empty, so the next call tries again.
  if (!connection_) {
    auto opened = open_connection(display_name_);
    if (!opened) return fail("display_query_failed", opened.error().detail);
    connection_ = std::move(*opened);
  }
  return connection_.get();
}

Result<std::uint32_t> X11DisplaySensors::window_dpi(WindowId window) {
  std::lock_guard lock(mutex_);
  auto display = connection();
  if (!display) return fail(display.error());
  ErrorTrap trap(*display);
  XWindowAttributes attributes{};
  // The window may vanish at any moment; the trap turns the resulting X error into "window_gone".
  // The root property is read under the same trap.
  if (window == 0 || XGetWindowAttributes(*display, static_cast<Window>(window), &attributes) == 0 || trap.sync()) {
    return fail("window_gone", "the window does not exist");
  }
  // Read afresh each time: the desktop may change its scaling while we run.
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1 << 16 asks for up to 256 KiB.
  const int status = XGetWindowProperty(*display, DefaultRootWindow(*display), XA_RESOURCE_MANAGER, 0, 1 << 16, False,
                                        XA_STRING, &type, &format, &items, &remaining, &data);
  std::optional<std::uint32_t> dpi;
  // Only in format 8 is the item count also the byte count, which the view below relies on.
  if (status == Success && data != nullptr && format == 8) {
    dpi = parse_xft_dpi(std::string_view(reinterpret_cast<const char*>(data), items));
  }
  if (data != nullptr) XFree(data);
  return dpi.value_or(kUnscaledDpi);
}

Result<std::int32_t> X11DisplaySensors::monitor_count() {
  const auto monitors = screen_.list_monitors();
  if (!monitors) return fail("display_query_failed", monitors.error().detail);
  return static_cast<std::int32_t>(monitors->size());
}

Result<std::optional<MonitorId>> X11DisplaySensors::monitor_of_window(WindowId window) {
  auto monitor = screen_.monitor_for_window(window);
  if (!monitor) return fail("display_query_failed", monitor.error().detail);
  return *monitor;
}

Result<std::uint32_t> X11DisplaySensors::refresh_of_monitor(MonitorId monitor) {
  const auto monitors = screen_.list_monitors();
  if (!monitors) return fail("display_query_failed", monitors.error().detail);
  // The id is looked up in a fresh list, since the monitor may have been unplugged since the
  // caller got it.
  const auto found = std::find_if(monitors->begin(), monitors->end(), [&](const auto& m) { return m.id == monitor; });
  if (found == monitors->end()) return fail("display_query_failed", "the monitor is gone");
  std::lock_guard lock(mutex_);
  auto display = connection();
  if (!display) return fail(display.error());
  return refresh_of_area(*display, found->rect);
}

Result<std::uint32_t> X11DisplaySensors::refresh_rate_of_window(WindowId window) {
  const auto monitor = monitor_of_window(window);
  if (!monitor) return fail(monitor.error());
  if (!*monitor) return fail("window_gone", "the window does not exist");
  return refresh_of_monitor(**monitor);
}

Result<std::uint32_t> X11DisplaySensors::primary_refresh_rate() {
  // The screen side lists the primary monitor first.
  const auto monitors = screen_.list_monitors();
  if (!monitors) return fail("display_query_failed", monitors.error().detail);
  if (monitors->empty()) return fail("display_query_failed", "no monitor");
  return refresh_of_monitor(monitors->front().id);
}

}  // namespace orvek::platform::x11
