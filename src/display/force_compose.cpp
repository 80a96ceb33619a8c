/*
 * Keeps one tiny topmost window alive on a thread of its own. want() records the place and starts
 * the thread, which creates the surface, re-asserts it on a timer and sits in wait_closed until
 * the surface is closed. `running` admits one thread at a time, `window` publishes the created
 * window, and surface_mutex_ guards the pointer through which other threads close it.
 */
#include "display/force_compose.h"

#include <chrono>
#include <system_error>

#include "core/log.h"
#include "core/thread.h"
#include "display/overlay_placement.h"

namespace orvek::display {

namespace {

constexpr std::chrono::milliseconds kReassertPeriod{500};
constexpr int kSentinelAlpha = 1;

}  // namespace

ForceComposeState& ForceComposeState::instance() {
  static ForceComposeState state;
  return state;
}

void ForceComposeState::set_anchor(std::int32_t right, std::int32_t top) {
  // The edges are two separate atomics, so a reader may briefly pair a new right edge with the old
  // top.
  anchor_right_.exchange(right);
  anchor_top_.exchange(top);
}

MonitorEdges ForceComposeState::anchor() const { return {true, anchor_right_.load(), anchor_top_.load()}; }

void ForceComposeState::reset_for_test() {
  window = 0;
  running = false;
  set_anchor(0, 0);
}

ForceComposeSentinel::ForceComposeSentinel(SurfaceFactory make_surface, ForceComposeState& state)
    : make_surface_(std::move(make_surface)), state_(state) {}

ForceComposeSentinel::~ForceComposeSentinel() {
  // The thread ignores its stop token: closing the surface is what ends its wait and lets the join
  // return.
  close_now();
  if (thread_.joinable()) thread_.join();
}

void ForceComposeSentinel::want(MonitorEdges target) {
  state_.set_anchor(target.right, target.top);
  // The exchange lets only the caller that turns false into true start a thread. While one runs, a
  // new anchor is just recorded, since the sentinel reads its position once, before it creates the
  // window.
  if (state_.running.exchange(true)) return;
  try {
    // The thread before has cleared `running` as its last step, so this join is immediate.
    if (thread_.joinable()) thread_.join();
    thread_ = core::start_thread("orvek-force-compose", [this](std::stop_token) { force_compose_thread_main(); });
  } catch (const std::system_error&) {
    // Left set, the flag would make later calls return early and no sentinel could start again.
    state_.running = false;
  }
}

void ForceComposeSentinel::close_window() {
  if (state_.window.load() == 0) return;
  const std::lock_guard lock(surface_mutex_);
  if (surface_) surface_->close();
}

void ForceComposeSentinel::close_now() {
  const std::lock_guard lock(surface_mutex_);
  closing_ = true;
  if (surface_) surface_->close();
}

Status ForceComposeSentinel::run_force_compose_sentinel() {
  std::unique_ptr<platform::OverlaySurface> made = make_surface_();
  if (!made) return fail("window_create_failed", "no window system");
  // Usable without the lock, because only this thread replaces or resets surface_, and the reset
  // comes after this function returns.
  platform::OverlaySurface* surface = made.get();
  {
    const std::lock_guard lock(surface_mutex_);
    surface_ = std::move(made);
    // close_now may have come before the pointer was stored and found nothing to close; closing_
    // carries its request to here.
    if (closing_) surface->close();
  }
  const auto [x, y] = sentinel_origin(state_.anchor());
  platform::OverlayWindowSpec spec;
  spec.title = "ORVEK";
  spec.x = x;
  spec.y = y;
  spec.width = 1;
  spec.height = 1;
  spec.alpha = kSentinelAlpha;
  if (auto created = surface->create(spec, true); !created) return created;
  surface->set_topmost();
  state_.window = surface->id();
  const Status timer = surface->start_timer(kReassertPeriod, [surface] { surface->set_topmost(); });
  log::info("force-compose",
            "sentinel started hwnd=0x{:x} at ({},{}) alpha={} reassert={}ms — forcing game out of independent flip "
            "(injection-free)",
            surface->id(), x, y, kSentinelAlpha, kReassertPeriod.count());
  if (!timer) log::warn("force-compose", "SetTimer failed — topmost re-assert disabled (sentinel still placed once)");
  surface->wait_closed();
  state_.window = 0;
  log::info("force-compose", "sentinel stopped (independent-flip restored for performance)");
  return {};
}

void ForceComposeSentinel::force_compose_thread_main() {
  if (const Status ran = run_force_compose_sentinel(); !ran) {
    log::warn("force-compose", "sentinel thread init failed: {}", describe(ran.error()));
  }
  {
    const std::lock_guard lock(surface_mutex_);
    // Under the lock, so that neither close method can be calling into the surface while it is
    // destroyed.
    surface_.reset();
  }
  state_.window = 0;
  state_.running = false;
}

}  // namespace orvek::display
