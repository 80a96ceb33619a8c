// The window-capture step of the capture chain: reuse or start the session,
// back off after failed starts, and judge what the session delivered.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "capture/black_frame.h"
#include "capture/capture_chain.h"
#include "capture/error_text.h"
#include "capture/wgc_errors.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/saturating.h"

namespace orvek::capture {
namespace {

// A new session usually delivers within a few polls; 20 polls bound the wait at ~285 ms.
constexpr int kFirstFramePolls = 20;
// The wait is shorter than 20 gaps because no pause follows the last poll: 19 x 15 ms = 285 ms.
constexpr std::chrono::milliseconds kFirstFramePollGap{15};
// Failed starts of one window wait 2, 4, 8, 16, then 30 s.
constexpr std::int64_t kStartBackoffBaseMs = 2'000;
constexpr std::int64_t kStartBackoffCapMs = 30'000;
// Four doublings turn 2 s into 32 s, so from the fifth failure on it is the cap that sets the 30
// s.
constexpr std::uint32_t kStartBackoffMaxDoublings = 4;
constexpr std::uint32_t kPersistentFailureCount = 5;

std::int64_t start_backoff_ms(std::uint32_t failures) {
  return core::doubling_backoff_ms(failures, kStartBackoffBaseMs, kStartBackoffCapMs, kStartBackoffMaxDoublings);
}

using core::saturating_add;

}  // namespace

// Has three outcomes: a frame, an error inside the step that means "nothing new this tick", or an
// empty step that leaves the tick to the screen paths. A running session on this window is polled
// once, while a window without one goes through start_session unless its back-off still runs.
CaptureChain::WgcStep CaptureChain::try_wgc(platform::WindowId window) {
  std::optional<WgcAnswer> answer;
  if (wgc_.current_wgc_hwnd() == window) {
    answer = wgc_.grab_wgc_frame();
  } else if (window == state_.wgc_failed_hwnd_.load() && core::monotonic_ms() < state_.wgc_retry_at_ms_.load()) {
    // Only the window that failed is held back; a different window gets its start attempt at once.
    return std::nullopt;
  } else {
    answer = start_session(window);
    if (!answer) return std::nullopt;
  }
  // The geometry step comes before judge_wgc, so the black-frame test sees the image as it will be
  // returned.
  if (*answer && answer->value()) {
    answer->value() = geometry_.apply_window_geometry(window, std::move(*answer->value()));
  }
  return judge_wgc(std::move(*answer));
}

// Returns nothing when the start failed, with the back-off already noted. Otherwise it returns the
// first answer, which may still be empty or an error and is judged like one from a running
// session.
std::optional<CaptureChain::WgcAnswer> CaptureChain::start_session(platform::WindowId window) {
  if (auto started = wgc_.start_wgc_session(window); !started) {
    note_start_failure(window, started.error());
    return std::nullopt;
  }
  state_.wgc_init_failures_ = 0;
  state_.wgc_retry_at_ms_ = 0;
  state_.wgc_failed_hwnd_ = 0;
  // An empty answer from an earlier session must not pair with the first empty one of this
  // session, or judge_wgc would drop the new session after a single miss.
  state_.no_frame_toggle_ = false;
  WgcAnswer first = wait_first_frame();
  // The order of the tests matters: wgc_dropped_ is consumed only once a frame has arrived, so a
  // start that delivers nothing leaves it raised.
  if (first && *first && state_.wgc_dropped_.exchange(false)) state_.wgc_reinitialised_ = true;
  return first;
}

CaptureChain::WgcAnswer CaptureChain::wait_first_frame() {
  for (int poll = 1;; ++poll) {
    WgcAnswer grabbed = wgc_.grab_wgc_frame();
    // Counts the pauses already made, so poll 1 reports 0 ms and poll 20 reports 285 ms.
    const auto waited_ms = poll * kFirstFramePollGap.count() - kFirstFramePollGap.count();
    if (grabbed && *grabbed) {
      log::info("orvek-wgc", "ilk kare {}. yoklamada geldi (~{} ms)", poll, waited_ms);
      return grabbed;
    }
    // An error ends the wait at once; only empty answers are worth polling again.
    if (!grabbed) return grabbed;
    if (poll == kFirstFramePolls) {
      log::info("orvek-wgc", "ilk kare {} yoklamada (~{} ms) gelmedi — normal kaçırma serisine devredildi", poll,
                waited_ms);
      return grabbed;
    }
    core::sleep_for(kFirstFramePollGap);
  }
}

void CaptureChain::note_start_failure(platform::WindowId window, const Error& error) {
  const std::string& code = error.code;
  const std::string message = error_text(error);
  if (code.starts_with("capture_wgc_border_")) {
    // The border state is denied now, which keeps window capture off; no back-off needed.
    log::warn("wgc", "init failed: {}", message);
    state_.record_capture_error(code);
    return;
  }
  // The count belongs to one window: another window starts again at 1, and the top value is held
  // rather than wrapped to 0, which would restart the back-off.
  const std::uint32_t before = state_.wgc_init_failures_.load();
  const bool same_window = window == state_.wgc_failed_hwnd_.load();
  const std::uint32_t failures = !same_window                                          ? 1
                                 : before == std::numeric_limits<std::uint32_t>::max() ? before
                                                                                       : before + 1;
  const std::int64_t delay_ms = start_backoff_ms(failures);
  state_.wgc_failed_hwnd_ = window;
  state_.wgc_init_failures_ = failures;
  state_.wgc_retry_at_ms_ = saturating_add(core::monotonic_ms(), delay_ms);
  log::warn("wgc", "init failed ({}. deneme, sonraki deneme {} s): {}", failures, delay_ms / 1000, message);
  state_.record_capture_error(code);
  // Equality, not "at least": the sixth and later failures in a row add no further persistent
  // code.
  if (failures == kPersistentFailureCount) {
    state_.record_capture_error(fmt::format("capture_init_failed_persistent:{}", wgc_init_step_class(message)));
  }
}

// Decides between keeping and dropping the session. An error or a second empty answer in a row
// stops it, while a black frame only gives this tick to the screen paths and leaves the session
// running.
CaptureChain::WgcStep CaptureChain::judge_wgc(WgcAnswer answer) {
  if (!answer) {
    state_.no_frame_toggle_ = false;
    log::warn("wgc", "capture failed ({}) — re-init + DXGI fallback", error_text(answer.error()));
    // Stays raised across ticks until start_session sees a first frame, which is how a recovery is
    // told from a first start.
    state_.wgc_dropped_ = true;
    wgc_.stop_wgc_capture();
    return std::nullopt;
  }
  if (!*answer) {
    // One empty answer is normal between frames; two in a row mean a stale session.
    const bool second_in_a_row = state_.no_frame_toggle_.load();
    // The first miss sets the flag and the second clears it, so the next session begins a new
    // pair.
    state_.no_frame_toggle_ = !second_in_a_row;
    // This is a step holding an error, not an empty step, so a single miss does not bring in the
    // screen paths.
    if (!second_in_a_row) return WgcStep(fail(std::string(kCaptureNoNewFrame), "[WGC] No new frame"));
    log::warn("wgc", "no frame 2x — session presumed stale (display-mode change?), re-init + DXGI fallback");
    state_.wgc_dropped_ = true;
    wgc_.stop_wgc_capture();
    return std::nullopt;
  }
  state_.no_frame_toggle_ = false;
  CaptureFrame& frame = **answer;
  if (is_black_frame(frame)) {
    count_black_frame();
    log::warn("wgc", "black frame — falling back to DXGI");
    return std::nullopt;
  }
  // A good frame ends the black and fallback streaks, so the reports in count_black_frame and
  // count_wgc_fallback need unbroken runs.
  state_.black_streak_ = 0;
  state_.wgc_fallback_streak_ = 0;
  state_.last_frame_from_gdi_ = false;
  state_.last_frame_from_wgc_ = true;
  return WgcStep(CapturedFrame{std::move(frame), true});
}

}  // namespace orvek::capture
