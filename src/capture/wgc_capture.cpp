/*
 * Keeps one window-capture session and hands out its newest frame as RGBA pixels.
 * start_wgc_session releases the previous session, opens the next one step by step and publishes
 * it in session_ only after capture has started. Pushed frames reach slot_ through store_frame,
 * tagged with the epoch of their session; grab_wgc_frame empties that slot, then drains the
 * session and prefers what the drain returns. Stopping or replacing a session releases it first
 * and starts a new epoch afterwards, so a late frame finds its epoch outdated. The code of a start
 * error is derived from its message text, so the wording of those messages matters.
 */
#include "capture/wgc_capture.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <variant>

#include "capture/error_text.h"
#include "capture/frame_buffers.h"
#include "capture/wgc_errors.h"
#include "core/log.h"

namespace orvek::capture {
namespace {

// The log line in start_wgc_session spells this value out as 250ms, so the two must change
// together.
constexpr std::chrono::milliseconds kMinUpdateInterval{250};
// A content size this close to the buffer is a flap of the window edge, not a resize.
constexpr std::int32_t kFlapPixels = 2;
constexpr std::size_t kConsentValueMaxChars = 16;

// These texts become the step part of "[WGC] <step>: <error>", and wgc_init_step_class recognises
// the step by them. A text changed here without its entry in kStepClasses would be classed as
// "other".
const char* step_text(platform::WindowCaptureStep step) {
  switch (step) {
    case platform::WindowCaptureStep::device:
      return "D3D11CreateDevice";
    case platform::WindowCaptureStep::item:
      return "CreateForWindow";
    case platform::WindowCaptureStep::item_size:
      return "item.Size";
    case platform::WindowCaptureStep::frame_pool:
      return "CreateFreeThreaded";
    case platform::WindowCaptureStep::session:
      return "CreateCaptureSession";
    case platform::WindowCaptureStep::start:
      return "StartCapture";
  }
  return "StartCapture";
}

std::string step_message(std::string_view step, std::string_view error) {
  return fmt::format("[WGC] {}: {}", step, error);
}

// The braces evaluate from left to right, so the message is classified before it is moved from.
// "[WGC] CreateForWindow: 0x80070057" gives the code "capture_init_failed:cfw:80070057".
Error start_error(std::string message) { return Error{classify_wgc_init_error(message), std::move(message)}; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool border_consent_denied(platform::Registry& registry) {
  auto read = registry.value(platform::RegistryHive::current_user, kBorderConsentKey, kBorderConsentValue);
  // Two layers are tested: the read itself may fail, and a read that worked may have found no
  // value.
  if (!read || !read->has_value()) return false;
  const auto* text = std::get_if<std::string>(&**read);
  if (text == nullptr || text->size() > kConsentValueMaxChars) return false;
  return ascii_iequals(*text, "deny");
}

WgcCapture::WgcCapture(platform::WindowCaptureBackend& backend, platform::Registry& registry)
    : backend_(backend), registry_(registry) {}

// The frame handler captures this, and slot_ and slot_mutex_ are declared after session_, so they
// would be destroyed before it. The session is therefore released here, while the members its
// handler uses still exist.
WgcCapture::~WgcCapture() {
  auto state = session_.take();
  state.reset();
  start_new_epoch();
}

bool WgcCapture::wgc_supported() {
  if (const auto known = support_.load(); known != 0) return known == 1;
  std::lock_guard lock(support_mutex_);
  // A thread that waited for the lock finds the answer stored by the one before it, so the back
  // end is not asked twice.
  if (const auto known = support_.load(); known != 0) return known == 1;
  const Status supported = backend_.check_supported();
  support_.store(supported ? 1 : 2);
  if (supported) {
    log::info("capture", "WGC supported — using it as the primary (fullscreen-safe) path");
  } else {
    log::warn("capture", "WGC NOT supported (pre-1903?) — using DXGI/GDI only");
    log::debug("capture", "window capture unavailable: {}", error_text(supported.error()));
  }
  return static_cast<bool>(supported);
}

platform::WindowId WgcCapture::current_wgc_hwnd() const {
  if (session_.is_damaged()) return 0;
  const auto state = session_.read();
  return state ? state->window : 0;
}

// The increment and the emptying of the slot share the lock under which store_frame compares
// epochs, so no frame of the old epoch can slip in after the slot was emptied. fetch_add returns
// the old value, hence the + 1: the first call answers 1. The old frame is released after the
// inner block has let go of the lock.
std::uint64_t WgcCapture::start_new_epoch() {
  std::unique_ptr<platform::WindowFrame> left;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(slot_mutex_);
    epoch = epoch_.fetch_add(1) + 1;
    left = std::move(slot_);
  }
  return epoch;
}

void WgcCapture::store_frame(std::uint64_t epoch, std::unique_ptr<platform::WindowFrame> frame) {
  // Whichever frame loses is released after the lock is let go.
  std::unique_ptr<platform::WindowFrame> dropped;
  std::lock_guard lock(slot_mutex_);
  // A handler made for epoch 3 that fires once the epoch is 4 loses its frame here and leaves the
  // slot untouched.
  if (epoch == epoch_.load()) {
    dropped = std::exchange(slot_, std::move(frame));
  } else {
    dropped = std::move(frame);
  }
}

Result<std::unique_ptr<platform::WindowCaptureSession>> WgcCapture::open_session(platform::WindowId window,
                                                                                 platform::PixelSize& size) {
  auto item = backend_.create_item(window);
  if (!item) return fail(start_error(step_message(step_text(item.error().step), item.error().detail)));
  auto item_size = (*item)->size();
  if (!item_size) return fail(start_error(step_message("item.Size", error_text(item_size.error()))));
  size = *item_size;
  // The text still starts with "item.Size", so this failure is classed as "size", like a failed
  // size query.
  if (size.width < 1 || size.height < 1) {
    return fail(start_error(fmt::format("[WGC] item.Size {}x{} (pencere oluşuyor?)", size.width, size.height)));
  }
  auto session = (*item)->create_session(size);
  if (!session) return fail(start_error(step_message(step_text(session.error().step), session.error().detail)));
  return std::move(*session);
}

// The previous session is released before the new one is opened, so a start that fails after that
// leaves no session behind.
Status WgcCapture::start_wgc_session(platform::WindowId window) {
  if (!session_.is_damaged()) {
    auto previous = session_.take();
    if (previous) {
      previous.reset();
      start_new_epoch();
    }
  }
  flap_logged_.store(false);

  platform::PixelSize size;
  auto opened = open_session(window, size);
  if (!opened) return fail(opened.error());
  std::unique_ptr<platform::WindowCaptureSession> session = std::move(*opened);

  (void)session->set_cursor_capture(false);
  // This comes before start(), so a session refused over its border never begins to capture.
  if (auto refused = check_border_consent(*session)) {
    session.reset();
    log::warn("", "{} — WGC devre dışı, DXGI birincil olacak", *refused);
    return fail(start_error(std::move(*refused)));
  }
  if (session->set_min_update_interval(kMinUpdateInterval)) {
    log::info("orvek-wgc", "MinUpdateInterval=250ms uygulandı (24H2+)");
  } else {
    log::info("orvek-wgc", "MinUpdateInterval desteklenmiyor — atlandı (davranış eski haliyle)");
  }
  // The order matters: the epoch is taken before the handler that carries it is registered, and
  // the handler before start(). The very first frame then already matches the current epoch.
  const std::uint64_t epoch = start_new_epoch();
  auto handler = [this, epoch](std::unique_ptr<platform::WindowFrame> frame) { store_frame(epoch, std::move(frame)); };
  // A failed registration does not end the start, because grab_wgc_frame also drains the session
  // directly.
  if (auto registered = session->set_frame_handler(std::move(handler)); registered) {
    log::info("orvek-wgc", "FrameArrived en-yeni-kare yuvası açık (F16).");
  } else {
    log::warn("orvek-wgc", "FrameArrived kaydı başarısız ({}) — yalnız sıra-boşaltma yoklaması",
              error_text(registered.error()));
  }
  // The handler may already have filled the slot, so the epoch moves on after the release and any
  // such frame is discarded.
  if (auto started = session->start(); !started) {
    session.reset();
    start_new_epoch();
    return fail(start_error(step_message("StartCapture", error_text(started.error()))));
  }
  log::info("orvek-wgc", "Initialized for hwnd=0x{:x} ({}x{})", window, size.width, size.height);

  // Nothing is published into a damaged record; the new session is given up and the error is
  // classed as "mutex".
  if (session_.is_damaged()) {
    session.reset();
    return fail(start_error("[WGC] mutex poisoned"));
  }
  auto state = std::make_shared<ActiveSession>(ActiveSession{std::move(session), window});
  // A session another thread stored meanwhile is released outside the lock.
  auto replaced = session_.write([&](std::shared_ptr<ActiveSession>& slot) { return std::exchange(slot, state); });
  return {};
}

std::optional<std::string> WgcCapture::check_border_consent(platform::WindowCaptureSession& session) {
  // As a last resort the request is still made, but its result is ignored and border_state_ keeps
  // its value.
  if (border_last_resort_.load()) {
    (void)session.set_border_required(false);
    return std::nullopt;
  }
  if (auto asked = session.set_border_required(false); !asked) {
    border_state_.store(BorderState::denied);
    return fmt::format("[WGC-BORDER] SetIsBorderRequired yok (Win10/<20348?): {}", error_text(asked.error()));
  }
  // A failed read-back counts as "not required"; only a successful one that answers true refuses
  // the session.
  const auto read_back = session.is_border_required();
  const bool still_required = read_back && *read_back;
  const bool denied = border_consent_denied(registry_);
  if (still_required || denied) {
    border_state_.store(BorderState::denied);
    // fmt prints the flags as true or false, and classify_wgc_init_error searches for exactly
    // "gizlilik-reddi=true" and "geri-okuma=true".
    return fmt::format("[WGC-BORDER] çerçeve bastırılamadı (geri-okuma={}, gizlilik-reddi={})", still_required, denied);
  }
  // The exchange limits the log line to the change into suppressed; later sessions of the same
  // watch stay quiet.
  if (border_state_.exchange(BorderState::suppressed) != BorderState::suppressed) {
    log::info("wgc-border", "sarı çerçeve bastırıldı (API var + izin Allow)");
  }
  return std::nullopt;
}

void WgcCapture::record_latency(const platform::WindowFrame& frame) {
  const auto now = backend_.clock_now_100ns();
  const auto produced = frame.produced_at_100ns();
  // A clock reading before the production time would be negative and wrap to a huge unsigned
  // latency, so such a frame is not counted.
  if (!now || !produced || *now < *produced) return;
  // 10,000 units of 100 ns make one millisecond: a difference of 250,000 becomes 25, and fractions
  // are cut off.
  const auto latency_ms = static_cast<std::uint64_t>((*now - *produced) / 10'000);
  last_latency_ms_.store(latency_ms);
  std::uint64_t max = max_latency_ms_.load();
  // A failed exchange reloads max, so the loop ends once this value is stored or a larger one is
  // found.
  while (latency_ms > max && !max_latency_ms_.compare_exchange_weak(max, latency_ms)) {
  }
  frame_count_.fetch_add(1);
}

Result<std::optional<CaptureFrame>> WgcCapture::grab_wgc_frame() {
  if (session_.is_damaged()) return fail("capture_wgc_poisoned", "[WGC] mutex poisoned");
  // The copy keeps the session alive through this grab even if a stop on
  // another thread takes it out meanwhile; it is then released here.
  const auto state = session_.read();
  if (!state) return fail("capture_wgc_not_initialized", "[WGC] not initialized");

  std::unique_ptr<platform::WindowFrame> held;
  {
    std::lock_guard lock(slot_mutex_);
    // Taking the frame out of the slot means the same pushed frame is not delivered twice.
    held = std::move(slot_);
  }
  auto drained = state->session->drain();
  // When draining fails, the frame already taken from the slot is discarded too, and the caller
  // gets only the error.
  if (!drained) {
    held.reset();
    return fail("capture_wgc_session_dead",
                fmt::format("[WGC] TryGetNextFrame failed: {} (session dead)", error_text(drained.error())));
  }
  if (*drained) held = std::move(*drained);
  if (!held) return std::optional<CaptureFrame>();
  record_latency(*held);
  return read_frame(*held);
}

Result<std::optional<CaptureFrame>> WgcCapture::read_frame(platform::WindowFrame& frame) {
  const platform::PixelSize buffer = frame.buffer_size();
  if (buffer.width <= 0 || buffer.height <= 0) return std::optional<CaptureFrame>();
  const platform::PixelSize content = frame.content_size();
  platform::PixelSize copy = buffer;
  // A content size below 1 on either side is not used for comparison; the whole buffer is then
  // copied.
  const bool differs = content.width >= 1 && content.height >= 1 && content != buffer;
  if (differs) {
    // With a 1920x1080 buffer, content of 1918x1080 is off by 2 and gets cropped, while 1917x1080
    // is off by 3 and ends in "capture_wgc_resized".
    if (std::abs(content.width - buffer.width) > kFlapPixels ||
        std::abs(content.height - buffer.height) > kFlapPixels) {
      return fail("capture_wgc_resized",
                  fmt::format("[WGC] content {}x{} != buffer {}x{} — window resized, re-init needed", content.width,
                              content.height, buffer.width, buffer.height));
    }
    // Content may also be the larger one: 1922 wide against a 1920 buffer copies 1920, so the copy
    // stays inside the buffer.
    copy = platform::PixelSize{std::min(buffer.width, content.width), std::min(buffer.height, content.height)};
    if (!flap_logged_.exchange(true)) {
      log::info("wgc",
                "content {}x{} != buffer {}x{} — ≤{}px flap, oturum korundu, kare {}x{} kirpildi (canli-test #12 "
                "rank 6B; bu satir oturum basina 1 kez)",
                content.width, content.height, buffer.width, buffer.height, kFlapPixels, copy.width, copy.height);
    }
  }
  const auto width = static_cast<std::uint32_t>(copy.width);
  const auto height = static_cast<std::uint32_t>(copy.height);
  // Four bytes per pixel, multiplied as size_t: 1920x1080 asks for 8,294,400 bytes.
  auto image = frame.read_rgba(width, height, FrameBuffers::instance().take(std::size_t{width} * height * 4));
  if (!image) return fail("capture_wgc_read_failed", "[WGC] Map: " + error_text(image.error()));
  CaptureFrame out{width, height, std::move(image->rgba)};
  // Too few bytes is an error, while surplus bytes are trimmed so that the size matches the
  // dimensions exactly.
  if (out.rgba.size() < out.expected_size()) return fail("capture_wgc_read_failed", "[WGC] from_raw failed");
  out.rgba.resize(out.expected_size());
  return std::optional<CaptureFrame>(std::move(out));
}

void WgcCapture::stop_wgc_capture() {
  if (session_.is_damaged()) return;
  // take() empties the record, so a second stop finds nothing and returns. A grab in progress
  // holds its own copy, and the session then lives until that grab ends.
  auto state = session_.take();
  if (!state) return;
  state.reset();
  start_new_epoch();
  log::info("orvek-wgc", "Released");
}

// Clearing the last-resort flag too makes the next session pass the full border check again.
void WgcCapture::reset_border() {
  border_last_resort_.store(false);
  border_state_.store(BorderState::unknown);
}

WgcLatencyStats WgcCapture::take_latency_stats() {
  return WgcLatencyStats{frame_count_.exchange(0), last_latency_ms_.exchange(0), max_latency_ms_.exchange(0)};
}

void WgcCapture::reset_for_test() {
  session_.reset_for_test();
  start_new_epoch();
  flap_logged_.store(false);
  reset_border();
  // 0 stands for "not asked yet", so the next wgc_supported queries the back end again.
  support_.store(0);
  (void)take_latency_stats();
}

}  // namespace orvek::capture
