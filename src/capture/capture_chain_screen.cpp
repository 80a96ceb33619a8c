// The screen paths of the capture chain: desktop duplication of the game's
// monitor, the plain grab of the game's display when duplication is blind,
// the last-resort switch back to window capture with its border, and the crop
// to the game's client area.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "capture/black_frame.h"
#include "capture/capture_chain.h"
#include "capture/error_text.h"
#include "capture/frame_crop.h"
#include "core/log.h"

namespace orvek::capture {
namespace {

// More consecutive black frames than this, or fallback ticks while window
// capture is available, are worth one telemetry report per watch.
constexpr std::uint32_t kBlackStreakReportAfter = 7;
constexpr std::uint32_t kFallbackStreakReportAfter = 6;
// Blind screen-path ticks before window capture is used with its border shown.
constexpr std::uint32_t kBlindTicksBeforeLastResort = 7;

std::string monitor_text(platform::MonitorId monitor) { return fmt::format("0x{:x}", monitor); }

std::string target_text(const DxgiTarget& target) {
  switch (target.kind) {
    case DxgiTarget::Kind::cleared:
      return "none";
    case DxgiTarget::Kind::any_monitor:
      return "any";
    case DxgiTarget::Kind::monitor:
      break;
  }
  return monitor_text(target.monitor);
}

std::int64_t overlap_area(const platform::Rect& a, const ClientRect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// The screen grab takes the first display it is given; this lists the
// display that shows the game first, so the grab has the game on it and
// carries that display's own origin for the crop. The game's display is the
// one its client area overlaps most, else the one its window is on; with
// neither known the order stays (the primary display first).
class GameDisplayFirst final : public platform::ScreenCaptureBackend {
 public:
  GameDisplayFirst(platform::ScreenCaptureBackend& screens, const ClientRect& client,
                   std::optional<platform::WindowId> window)
      : screens_(screens), client_(client), window_(window) {}

  [[nodiscard]] Result<std::vector<platform::MonitorInfo>> list_monitors() override {
    auto listed = screens_.list_monitors();
    if (!listed || listed->empty()) return listed;
    const auto game = game_display(*listed);
    if (game != listed->end()) std::rotate(listed->begin(), game, game + 1);
    return listed;
  }
  [[nodiscard]] Result<std::optional<platform::MonitorId>> monitor_for_window(platform::WindowId window) override {
    return screens_.monitor_for_window(window);
  }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::DesktopDuplication>, platform::DuplicationError> duplicate(
      const platform::MonitorInfo& monitor) override {
    return screens_.duplicate(monitor);
  }
  [[nodiscard]] Result<platform::RgbaImage> grab_display(const platform::MonitorInfo& monitor) override {
    return screens_.grab_display(monitor);
  }

 private:
  using Monitors = std::vector<platform::MonitorInfo>;

  [[nodiscard]] Monitors::iterator game_display(Monitors& monitors) {
    auto best = monitors.end();
    std::int64_t best_area = 0;
    if (client_.width > 0 && client_.height > 0) {
      for (auto it = monitors.begin(); it != monitors.end(); ++it) {
        if (const std::int64_t area = overlap_area(it->rect, client_); area > best_area) {
          best = it;
          best_area = area;
        }
      }
    }
    if (best != monitors.end() || !window_) return best;
    const auto shown_on = screens_.monitor_for_window(*window_);
    if (!shown_on || !*shown_on) return monitors.end();
    return std::find_if(monitors.begin(), monitors.end(),
                        [&](const platform::MonitorInfo& m) { return m.id == **shown_on; });
  }

  platform::ScreenCaptureBackend& screens_;
  ClientRect client_;
  std::optional<platform::WindowId> window_;
};

}  // namespace

void CaptureChain::count_black_frame() {
  if (state_.black_streak_.fetch_add(1) >= kBlackStreakReportAfter) {
    state_.report_once(state_.black_frames_reported_, "capture_black_frames");
  }
}

void CaptureChain::count_wgc_fallback() {
  if (!wgc_.wgc_supported()) return;
  const std::uint32_t before = state_.wgc_fallback_streak_.fetch_add(1);
  const bool border_blocked = wgc_.border_state() == BorderState::denied && !wgc_.border_last_resort();
  if (before > kFallbackStreakReportAfter || border_blocked) {
    state_.report_once(state_.wgc_fallback_reported_, "capture_wgc_fallback");
  }
}

void CaptureChain::retarget_dxgi(platform::WindowId window) {
  const auto game_monitor = dxgi_.monitor_of(window);
  if (!game_monitor || *game_monitor == 0 || *game_monitor == std::numeric_limits<platform::MonitorId>::max()) return;
  if (!dxgi_.is_armed()) return;
  const auto current = dxgi_.dxgi_current_monitor();
  const DxgiTarget requested = dxgi_.dxgi_requested_target();
  const bool named_a_monitor = requested.kind == DxgiTarget::Kind::monitor;
  // A request for the game's monitor that still ended elsewhere (the monitor
  // is not among the outputs) is not repeated every tick.
  const bool retarget = current ? *current != *game_monitor && !(named_a_monitor && requested.monitor == *game_monitor)
                                : named_a_monitor && requested.monitor != *game_monitor;
  if (!retarget) return;
  log::info("orvek-dxgi", "retarget: istenen={} seçili={} → oyun monitörü {}", target_text(requested),
            current ? monitor_text(*current) : std::string("none"), monitor_text(*game_monitor));
  state_.record_capture_error("capture_dxgi_retarget");
  if (auto moved = dxgi_.retarget_dxgi_output(*game_monitor); !moved) {
    log::warn("orvek-dxgi", "retarget başarısız: {}", error_text(moved.error()));
  }
}

Result<ScreenGrab> CaptureChain::grab_game_display(std::optional<platform::WindowId> window, const ClientRect& client) {
  GameDisplayFirst displays(screens_, client, window);
  auto grab = capture_gdi_fallback(displays);
  if (grab) state_.last_frame_from_gdi_ = true;
  return grab;
}

Result<CapturedFrame> CaptureChain::screen_paths(std::optional<platform::WindowId> window) {
  // Without a game window there is no client area to cut to, whatever was last known.
  const ClientRect client = window ? state_.client_rect() : ClientRect{};
  auto duplicated = dxgi_.capture_dxgi_frame();
  if (duplicated && !*duplicated) return fail(std::string(kCaptureNoNewFrame), "[DXGI] No new frame");

  Result<ScreenGrab> candidate = fail("capture_gdi_failed");
  if (!duplicated) {
    log::error("orvek", "DXGI capture failed ({}), falling back", error_text(duplicated.error()));
    candidate = grab_game_display(window, client);
  } else if (DxgiFrame& shot = **duplicated; !is_black_frame(shot.frame)) {
    state_.black_streak_ = 0;
    state_.last_frame_from_gdi_ = false;
    candidate = ScreenGrab{std::move(shot.frame), shot.origin_x, shot.origin_y};
  } else {
    count_black_frame();
    log::warn("orvek-dxgi", "WARNING: DXGI frame is black, falling back");
    candidate = grab_game_display(window, client);
  }

  watch_last_resort(candidate);
  if (!candidate) return fail(candidate.error());
  return CapturedFrame{crop_to_client(std::move(candidate->frame), client, candidate->origin_x, candidate->origin_y),
                       true};
}

void CaptureChain::watch_last_resort(const Result<ScreenGrab>& candidate) {
  if (wgc_.border_state() != BorderState::denied || wgc_.border_last_resort()) return;
  if (candidate && !is_black_frame(candidate->frame)) {
    state_.blind_streak_ = 0;
    return;
  }
  const std::uint32_t blind = state_.blind_streak_.fetch_add(1) + 1;
  if (blind <= kBlindTicksBeforeLastResort) return;
  state_.report_once(state_.black_frames_reported_, "capture_black_frames");
  log::warn("wgc-border", "DXGI+GDI {} tiktir kör — SON ÇARE: sarı çerçeveli WGC'ye dönülüyor (özel tam ekran?)",
            blind);
  wgc_.set_border_last_resort();
  state_.blind_streak_ = 0;
}

}  // namespace orvek::capture
