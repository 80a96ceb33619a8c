/*
 * Captures whole-monitor images through DXGI desktop duplication and keeps that working across
 * lost access, failed creations and a stop. Creations go through init_impl, which records the
 * target, drops the old duplication, builds a new one and stores it only while armed. A capture
 * works on its own shared copy of the record and, when there is none, calls lazy_reinit once the
 * back-off time has passed. Arm has to come first, because a disarmed object stores no
 * duplication.
 */
#include "capture/dxgi_capture.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture/error_text.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/saturating.h"

namespace orvek::capture {
namespace {

constexpr std::chrono::milliseconds kAcquireTimeout{500};
constexpr std::int64_t kBackoffBaseMs = 1'000;
constexpr std::int64_t kBackoffCapMs = 30'000;
constexpr std::uint32_t kBackoffMaxDoublings = 5;
// The wide-gamut HDR colour space (ST 2084 transfer, BT.2020 primaries).
constexpr std::uint32_t kHdrColourSpace = 12;

std::int64_t backoff_ms(std::uint32_t failures) {
  return core::doubling_backoff_ms(failures, kBackoffBaseMs, kBackoffCapMs, kBackoffMaxDoublings);
}

using core::saturating_add;

std::string monitor_text(platform::MonitorId monitor) { return fmt::format("0x{:x}", monitor); }

std::string frame_error_text(const Error& error) {
  if (error.code == "capture_staging_failed") return "[DXGI] CreateTexture2D: " + error_text(error);
  if (error.code == "capture_read_failed") return "[DXGI] Map: " + error_text(error);
  return "[DXGI] AcquireNextFrame: " + error_text(error);
}

// The list must not be empty, because front() is the fallback; create_state checks that first. The
// result refers into the list, so the list has to outlive it.
const platform::MonitorInfo& choose_monitor(const std::vector<platform::MonitorInfo>& monitors,
                                            std::optional<platform::MonitorId> target) {
  if (target) {
    for (const auto& monitor : monitors) {
      if (monitor.id == *target) return monitor;
    }
  }
  return monitors.front();
}

}  // namespace

DxgiCapture::DxgiCapture(platform::ScreenCaptureBackend& backend, DxgiHooks hooks)
    : backend_(backend), hooks_(std::move(hooks)) {}

DxgiCapture::~DxgiCapture() {
  auto state = state_.take();
  state.reset();
}

void DxgiCapture::report(std::string_view code) const {
  if (hooks_.record_capture_error) hooks_.record_capture_error(code);
}

// Creates nothing itself. With the retry time at 0, the next capture that finds no record goes
// straight to lazy_reinit.
void DxgiCapture::arm() {
  armed_.store(true);
  init_failures_.store(0);
  retry_at_ms_.store(0);
}

std::optional<platform::MonitorId> DxgiCapture::monitor_of(platform::WindowId window) {
  auto monitor = backend_.monitor_for_window(window);
  if (!monitor) return std::nullopt;
  return *monitor;
}

// None is not an error here: it makes choose_monitor take the first listed monitor.
std::optional<platform::MonitorId> DxgiCapture::game_monitor() {
  if (!hooks_.game_window) return std::nullopt;
  const auto window = hooks_.game_window();
  if (!window || *window == 0) return std::nullopt;
  return monitor_of(*window);
}

Status DxgiCapture::init_dxgi_duplication(std::optional<platform::MonitorId> target) { return init_impl(target); }

Result<std::shared_ptr<DxgiCapture::State>> DxgiCapture::create_state(std::optional<platform::MonitorId> target) {
  auto monitors = backend_.list_monitors();
  if (!monitors) {
    return fail("capture_dxgi_init_failed", "[DXGI] CreateDXGIFactory1: " + error_text(monitors.error()));
  }
  if (monitors->empty()) {
    return fail("capture_dxgi_init_failed",
                "[DXGI] no desktop-attached output on any adapter (headless render GPU only?)");
  }
  const platform::MonitorInfo& chosen = choose_monitor(*monitors, target);
  const std::string name = fmt::format("{} output#{}", chosen.adapter_name, chosen.output_index);
  auto duplication = backend_.duplicate(chosen);
  if (!duplication) {
    const auto& e = duplication.error();
    return fail("capture_dxgi_init_failed", e.step == platform::DuplicationStep::device
                                                ? fmt::format("[DXGI] D3D11CreateDevice({}) failed: {}", name, e.detail)
                                                : fmt::format("[DXGI] DuplicateOutput on {}: {}", name, e.detail));
  }
  const platform::DuplicationInfo info = (*duplication)->info();
  std::string colour_space = "?";
  std::string bits_per_colour = "?";
  if (info.colour) {
    colour_space = std::to_string(info.colour->colour_space);
    bits_per_colour = std::to_string(info.colour->bits_per_colour);
    if (info.colour->colour_space == kHdrColourSpace) {
      log::info("orvek-dxgi", "HDR çıkış tespit edildi (colorspace={}) — 8-bit yakalama kontrastı düşebilir",
                kHdrColourSpace);
      report("capture_hdr_on");
    }
  }
  log::info("orvek-dxgi",
            "Initialized on {}: {}x{} (target_monitor={}) monitor={} origin=({},{}) fmt={} colorspace={} bpc={}", name,
            info.width, info.height, target ? monitor_text(*target) : std::string("none"), monitor_text(chosen.id),
            chosen.rect.x, chosen.rect.y, info.format, colour_space, bits_per_colour);
  return std::make_shared<State>(State{std::move(*duplication), chosen.id, chosen.rect.x, chosen.rect.y});
}

// Each failed exit of init_impl passes through here, so the count and the retry time are updated
// together. The count stops at its maximum, as wrapping to 0 would look like a fresh start. A wait
// of 1,000 ms decided at time 5,000 gives a retry time of 6,000.
Status DxgiCapture::fail_init(Error error) {
  const std::uint32_t before = init_failures_.load();
  const std::uint32_t failures = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
  init_failures_.store(failures);
  retry_at_ms_.store(saturating_add(core::monotonic_ms(), backoff_ms(failures)));
  return fail(std::move(error));
}

Status DxgiCapture::init_impl(std::optional<platform::MonitorId> target) {
  {
    std::lock_guard lock(target_mutex_);
    requested_ = target ? DxgiTarget{DxgiTarget::Kind::monitor, *target} : DxgiTarget{DxgiTarget::Kind::any_monitor, 0};
  }
  // The old duplication goes first, since DXGI refuses a second one of the same output in one
  // process. When creation then fails, the old one does not come back and captures rely on
  // lazy_reinit.
  if (!state_.is_damaged()) {
    auto old = state_.take();
    old.reset();
  }
  auto created = create_state(target);
  if (!created) return fail_init(created.error());
  if (state_.is_damaged()) return fail_init(Error{"capture_dxgi_poisoned", "[DXGI] Mutex poisoned"});
  // Another initialisation may have filled the slot meanwhile. Its record is moved out to here so
  // that it is let go after the write, not under the lock.
  std::shared_ptr<State> replaced;
  // The armed flag is checked under the lock, so a stop during creation wins.
  const bool stored = state_.write([&](std::shared_ptr<State>& slot) {
    if (!armed_.load()) return false;
    replaced = std::exchange(slot, *created);
    return true;
  });
  // A stop during creation counts as a failed try too; arm clears the count and the retry time at
  // the next start.
  if (!stored) {
    created->reset();
    return fail_init(
        Error{"capture_dxgi_disarmed", "[DXGI] izleme init sırasında durdu — yeni çoğaltma bırakıldı"});
  }
  init_failures_.store(0);
  retry_at_ms_.store(0);
  return {};
}

// Asks for the game's monitor anew, so the duplication follows the window if it moved while there
// was none.
Result<std::shared_ptr<DxgiCapture::State>> DxgiCapture::lazy_reinit() {
  // Read before init_impl, which sets the count to 0 on success.
  const std::uint32_t failures_before = init_failures_.load();
  if (auto initialised = init_impl(game_monitor()); !initialised) {
    const std::int64_t left = std::max<std::int64_t>(0, retry_at_ms_.load() - core::monotonic_ms());
    log::warn("orvek-dxgi", "re-init başarısız ({}. deneme, sonraki {} ms): {}", init_failures_.load(), left,
              error_text(initialised.error()));
    return fail(initialised.error());
  }
  log::info("orvek-dxgi", "re-initialized after {} failed tries", failures_before);
  report("capture_dxgi_recovered");
  // Read back rather than assumed: a release on another thread may have emptied the slot since
  // init_impl filled it.
  auto state = state_.is_damaged() ? nullptr : state_.read();
  if (!state) return fail("capture_dxgi_not_initialized", "[DXGI] Not initialized");
  return state;
}

Result<std::optional<DxgiFrame>> DxgiCapture::capture_dxgi_frame() {
  if (state_.is_damaged()) return fail("capture_dxgi_poisoned", "[DXGI] Mutex poisoned");
  // The copy keeps the duplication alive through this capture even if a
  // release on another thread drops it meanwhile.
  std::shared_ptr<State> state = state_.read();
  if (!state) {
    if (!armed_.load()) return fail("capture_dxgi_not_initialized", "[DXGI] Not initialized");
    // Within the back-off the call fails without touching the back end. With a retry time of
    // 6,000, a call at 5,400 fails and one at 6,000 tries again.
    if (core::monotonic_ms() < retry_at_ms_.load()) {
      return fail("capture_dxgi_not_initialized", "[DXGI] Not initialized (yeniden deneme bekleniyor)");
    }
    auto reinitialised = lazy_reinit();
    if (!reinitialised) return fail(reinitialised.error());
    state = std::move(*reinitialised);
  }

  // This can wait up to 500 ms. It runs on the local copy with no lock held, so a release need not
  // wait for it.
  auto acquired = state->duplication->acquire_next_frame(kAcquireTimeout);
  if (!acquired) return fail("capture_dxgi_failed", frame_error_text(acquired.error()));
  switch (acquired->status) {
    case platform::AcquireStatus::timeout:
      return std::optional<DxgiFrame>();
    case platform::AcquireStatus::access_lost:
      log::info("orvek-dxgi", "Access lost — reinitializing");
      // This copy would otherwise keep the lost duplication alive while init_impl creates its
      // successor.
      state.reset();
      // This try ignores the retry time, but its failure sets a new one. Even on success the call
      // ends in an error, and the new duplication serves the next capture.
      if (auto initialised = init_impl(game_monitor()); !initialised) {
        log::warn("orvek-dxgi", "access-lost re-init başarısız: {}", error_text(initialised.error()));
      }
      return fail("capture_dxgi_access_lost", "[DXGI] Access lost");
    case platform::AcquireStatus::frame:
      break;
  }
  CaptureFrame frame{acquired->image.width, acquired->image.height, std::move(acquired->image.rgba)};
  if (!frame.is_consistent()) return fail("capture_dxgi_failed", "[DXGI] Failed to build image");
  // The origin comes from the record that produced the image; reading state_ again after a
  // retarget could give that of another monitor.
  return std::optional<DxgiFrame>(DxgiFrame{std::move(frame), state->origin_x, state->origin_y});
}

// If creation fails here, the later lazy tries go to the game's monitor, not to this one.
Status DxgiCapture::retarget_dxgi_output(platform::MonitorId monitor) {
  // Checked before init_impl, so a stopped watch keeps its requested target and gains no failed
  // try.
  if (!armed_.load()) return fail("capture_dxgi_disarmed", "[DXGI] izleme durdu — yeniden hedefleme yapılmadı");
  init_failures_.store(0);
  retry_at_ms_.store(0);
  return init_impl(monitor);
}

void DxgiCapture::release_dxgi_capture() {
  if (state_.is_damaged()) {
    armed_.store(false);
  } else {
    std::shared_ptr<State> dropped;
    state_.write([&](std::shared_ptr<State>& slot) {
      // Cleared in the same write that empties the slot. An init_impl racing with it either sees
      // the flag down and stores nothing, or stored earlier and has its record dropped here.
      armed_.store(false);
      dropped = std::move(slot);
      slot = nullptr;
    });
    dropped.reset();
    log::info("orvek-dxgi", "Resources released");
  }
  std::lock_guard lock(target_mutex_);
  requested_ = DxgiTarget{};
}

std::optional<platform::MonitorId> DxgiCapture::dxgi_current_monitor() const {
  if (state_.is_damaged()) return std::nullopt;
  const auto state = state_.read();
  if (!state) return std::nullopt;
  return state->monitor;
}

DxgiTarget DxgiCapture::dxgi_requested_target() const {
  std::lock_guard lock(target_mutex_);
  return requested_;
}

void DxgiCapture::reset_for_test() {
  state_.reset_for_test();
  armed_.store(false);
  init_failures_.store(0);
  retry_at_ms_.store(0);
  std::lock_guard lock(target_mutex_);
  requested_ = DxgiTarget{};
}

}  // namespace orvek::capture
