/*
 * Runs the native card window on one thread: the start makes, publishes and places the window,
 * then blocks until it closes while a 100 ms timer does the work. Each tick reads the shared
 * display state and shows, restacks, places or hides the window to match. A failed start is
 * reported through note_unavailable instead. Closing can come from another thread, so the surface
 * and the closing mark change only under surface_mutex_.
 */
#include "display/overlay_host.h"

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"
#include "display/overlay_placement.h"
#include "services/switches.h"

namespace orvek::display {

namespace {

constexpr std::chrono::milliseconds kTickPeriod{100};
constexpr int kLoggedTicks = 10;

constexpr std::string_view kFailInjectCode = "dcomp_fail_inject";

// The count starts at 1, so reasserts 1, 2 and 3 are logged, then 100, 200 and so on; a window
// that keeps losing its place cannot flood the log at ten ticks a second.
bool logs_reassert(int count) { return count < 4 || count % 100 == 0; }

// The injected failure is a diagnosis aid and is logged in its own words.
std::string init_failure_text(const Error& error) {
  return error.code == kFailInjectCode ? error.detail : describe(error);
}

}  // namespace

OverlayHostSwitches program_host_switches() {
  using services::SwitchId;
  return {.fail_inject = [] { return services::read_switch_now(SwitchId::DcompFailInject); },
          .solid_fill = [] { return services::read_switch_now(SwitchId::DcompSolid); },
          .no_layered = [] { return services::read_switch_now(SwitchId::NoLayered); },
          .no_force_compose = [] { return services::read_switch_now(SwitchId::NoForceCompose); }};
}

// config_ is declared before state_ and sentinel_, so both can be built from it here. The two
// state pointers are dereferenced and must not be null.
OverlayHost::OverlayHost(OverlayHostConfig config)
    : config_(std::move(config)),
      state_(*config_.state),
      sentinel_(config_.make_sentinel_surface, *config_.sentinel_state) {}

// The close has to come before the join, because the host thread sits in wait_closed until its
// window is closed.
OverlayHost::~OverlayHost() {
  close_native_overlay_windows();
  if (thread_.joinable()) thread_.join();
}

void OverlayHost::spawn_overlay_host() {
  if (spawned_.exchange(true)) return;
  try {
    thread_ = core::start_thread("orvek-dcomp-overlay", [this](std::stop_token) { overlay_host_thread_main(); });
  } catch (const std::system_error&) {
    // Cleared so that a later call may try again; after a successful start the flag stays set,
    // even once the thread has ended.
    spawned_ = false;
    log::error("dcomp", "host thread spawn failed");
    config_.note_unavailable("overlay_dcomp_failed");
  }
}

// Both a failed start and an ordinary close end here. Only the failure is reported, and the
// surface is released in either case.
void OverlayHost::overlay_host_thread_main() {
  if (const Status ran = run_overlay_host(); !ran) {
    log::error("dcomp", "host thread init failed: {}", init_failure_text(ran.error()));
    state_.host_window = 0;
    config_.note_unavailable("overlay_dcomp_failed");
  }
  // Other threads close or describe the window under this lock, so they find it either alive or
  // gone, never half destroyed.
  const std::lock_guard lock(surface_mutex_);
  window_ = nullptr;
  surface_.reset();
}

Status OverlayHost::run_overlay_host() {
  // Tested before a window exists, so the injected failure takes the same path as a real one with
  // nothing to undo.
  if (config_.switches.fail_inject()) {
    return fail(std::string(kFailInjectCode), "ORVEK_DCOMP_FAIL_INJECT (tani) — init bilerek dusuruldu");
  }
  const bool solid = config_.switches.solid_fill();
  const bool layered = !config_.switches.no_layered();
  // Stored before the timer starts, since the ticks read it to decide on the sentinel.
  layered_ = layered;

  std::unique_ptr<platform::OverlaySurface> made = config_.make_host_surface();
  if (!made) return fail("window_create_failed", "no window system");
  platform::OverlaySurface* window = made.get();
  {
    // Published before create, so that a close arriving during the creation can already reach the
    // window.
    const std::lock_guard lock(surface_mutex_);
    surface_ = std::move(made);
    window_ = window;
    // The exit came first: the window closes as soon as it is made.
    if (closing_) window->close();
  }
  // A layered window lets the pointer through to the game; without it the
  // window takes the pointer, and the sentinel keeps the monitor composed.
  platform::OverlayWindowSpec spec;
  spec.title = "ORVEK";
  spec.url = config_.page_url;
  spec.width = kHostWidth;
  spec.height = kHostHeight;
  spec.click_through = layered;
  spec.solid_fill = solid;
  // Only raises the request; the placing itself waits for the next tick that wants the card
  // visible.
  spec.on_display_change = [this] { state_.reposition_pending = true; };
  if (auto created = window->create(spec, false); !created) return created;
  log::info("dcomp", "host window created hwnd=0x{:x} (layered={})", window->id(), layered);
  log::info("dcomp", "no window region — card composites; cursor handled via WM_SETCURSOR");
  window->paint();
  config_.register_webview("kart");
  place_overlay_host_window(true);
  log::info("dcomp", "navigated to bridge {} — overlay.html bridge-mode", config_.page_url);

  // Published only once the window is created and placed. Zero means not running, so each path out
  // of here sets it back.
  state_.host_window = window->id();
  if (auto timer = window->start_timer(kTickPeriod, [this] { tick(); }); !timer) {
    // A host without its timer never shows the card: count it as failed, so
    // the web-view overlay window takes over instead.
    log::info("dcomp", "SetTimer id=0 (keepalive {}ms)", kTickPeriod.count());
    state_.host_window = 0;
    window->close();
    return fail(timer.error().code, "SetTimer failed: " + describe(timer.error()));
  }
  log::info("dcomp", "SetTimer id=1 (keepalive {}ms)", kTickPeriod.count());
  window->wait_closed();

  state_.host_window = 0;
  log::info("dcomp", "host thread torn down");
  return {};
}

bool OverlayHost::sentinel_allowed() {
  if (layered_.load()) return false;
  // Reached only for a window that is not layered. The switch is read once and kept, so a later
  // change of it has no effect on this host.
  if (!no_force_compose_) no_force_compose_ = config_.switches.no_force_compose();
  return !*no_force_compose_;
}

void OverlayHost::tick() {
  platform::OverlaySurface* window = window_;
  if (window == nullptr) return;
  // The first tick is number 0, so ticks 0 to 9 are logged.
  const int n = ticks_++;
  const bool want = state_.want_visible.load();
  if (n < kLoggedTicks) {
    log::info("dcomp", "timer tick {} want_visible={} vis_before={}", n, want, window->is_visible());
  }
  // Settled on each tick before the card is shown or hidden, so the sentinel goes away within one
  // tick of the request being dropped and follows the monitor while it stands.
  if (want && sentinel_allowed()) {
    sentinel_.want(state_.target_monitor());
  } else {
    sentinel_.close_window();
  }
  if (!want) {
    window->hide();
    // Hiding repeats on each tick without a request; this flag limits the log to one line for each
    // change from shown to hidden.
    if (shown_logged_) {
      shown_logged_ = false;
      log::info("dcomp", "hidden (görünürlük isteği düştü)");
    }
    return;
  }
  show_tick(n);
}

void OverlayHost::show_tick(int n) {
  platform::OverlaySurface& window = *window_.load();
  // The exchange takes the request and clears it in one step, so one raised just afterwards
  // survives for the next tick. While the card is hidden this is not reached and the request stays
  // pending.
  place_overlay_host_window(state_.reposition_pending.exchange(false));
  window.show_no_activate();
  // The topmost style can be lost while the window runs, so it is checked on each showing tick and
  // set again before the raise.
  if (!window.is_topmost()) {
    window.set_topmost();
    const int k = ++topmost_reasserts_;
    if (logs_reassert(k)) log::warn("dcomp", "WS_EX_TOPMOST kaybolmus — HWND_TOPMOST yeniden basildi (toplam {})", k);
  }
  window.raise_to_top();
  window.paint();
  if (n <= 9) log::info("dcomp", "timer tick {} vis_after_show={}", n, window.is_visible());
  if (!shown_logged_) {
    shown_logged_ = true;
    const MonitorEdges monitor = state_.target_monitor();
    log::info("dcomp", "shown mon=({},{}) bilinen={} vis_after={} topmost={}", monitor.right, monitor.top, monitor.known,
              window.is_visible(), window.is_topmost());
  }
}

void OverlayHost::place_overlay_host_window(bool force) {
  platform::OverlaySurface& window = *window_.load();
  const int dpi = effective_dpi(window.dpi());
  // Without force, only a changed DPI places the window again, for example 96 to 144; a moved
  // monitor at the same DPI needs the reposition request.
  if (dpi == last_dpi_ && !force) return;
  last_dpi_ = dpi;
  window.place(host_frame(dpi, state_.target_monitor(), window.primary_screen_width()));
}

void OverlayHost::close_native_overlay_windows() {
  {
    const std::lock_guard lock(surface_mutex_);
    // Set even when there is no surface yet: run_overlay_host reads it under the same lock and
    // closes the window it has just made.
    closing_ = true;
    if (surface_) surface_->close();
  }
  sentinel_.close_now();
}

std::optional<std::string> OverlayHost::describe_card_window_state() {
  if (state_.host_window.load() == 0) return std::nullopt;
  const std::lock_guard lock(surface_mutex_);
  platform::OverlaySurface* window = window_.load();
  // The host thread may have released its window since the handle was read above, so the pointer
  // is checked again under the lock.
  if (window == nullptr) return std::nullopt;
  const auto seen = [](bool visible) { return visible ? "görünür" : "gizli"; };
  return fmt::format(
      "[DCOMP] kart: istek={} pencere={} dwm_cloaked={} topmost={} — pencere durumu; ekranda kompozit edildiğini "
      "KANITLAMAZ (Tam Ekran'da ekran görüntüsü gerekir)",
      seen(state_.want_visible.load()), seen(window->is_visible()), 0, window->is_topmost() ? "evet" : "YOK");
}

}  // namespace orvek::display
