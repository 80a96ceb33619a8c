/*
 * Turns one capture attempt per tick into a frame for detection or a reason to end the tick. run()
 * times the attempt, hands the duration to sentry(), then passes an error text to skipped() and a
 * frame to delivered(). A delivered frame has to get past the desktop-fallback check, the
 * black-frame check and the probe, in this order. Run counters decide when a warning is due, and
 * the raised flags remember which ones to clear later. The statics are shared by the whole
 * process, while the other counters belong to one stage object.
 */
#include "watch/capture_stage.h"

#include <algorithm>
#include <limits>

#include "app/watch_warning_texts.h"
#include "app/watch_warnings.h"
#include "capture/black_frame.h"
#include "capture/tick_timing.h"
#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "services/telemetry_queue.h"
#include "watch/session_state.h"
#include "watch/watch_loop.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

namespace {

using namespace std::chrono_literals;

constexpr auto kBlockedWait = 3000ms;
constexpr std::uint32_t kNoFrameLogEvery = 50;

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

std::uint32_t saturating_add(std::uint32_t value) {
  // Stays at the maximum, since wrapping to 0 would drop a long run below its warning threshold.
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

/// The no-focus line: the first two in a row, then every 10th while a match
/// is confirmed (20th otherwise).
bool log_no_focus(std::uint32_t unfocused, bool confirmed) {
  // With a confirmed match the counts 0, 1, 10, 20 are logged; without one 0, 1, 20, 40.
  if (unfocused < 2) return true;
  return unfocused % (confirmed ? 10 : 20) == 0;
}

}  // namespace

CaptureStageStatics& CaptureStageStatics::instance() {
  static CaptureStageStatics statics;
  return statics;
}

void CaptureStageStatics::reset_for_test() {
  skipped_ticks.store(0);
  nofocus_ticks.store(0);
  last_capture_path.store(0);
  rig_profile_gen.store(0);
  border_notice_sent.store(false);
}

CaptureVerdict CaptureStage::run(services::PerfProbeMode probe, std::uint64_t tick_no) {
  const std::int64_t start = core::monotonic_ms();
  auto answer = ports_.capture_frame();
  const CaptureSideFlags flags = ports_.capture_side_flags();
  const std::int64_t elapsed = core::monotonic_ms() - start;
  // The clamp keeps a negative difference from becoming a huge unsigned value.
  capture::tick_cpu_baseline().capture_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  // Runs before the answer is looked at, so a slow attempt counts whether or not it gave a frame.
  // A frame already in hand is still delivered after a teardown.
  sentry(elapsed);
  if (!answer) return skipped(answer.error().detail, flags);
  return delivered(std::move(*answer), flags, probe, tick_no);
}

void CaptureStage::sentry(std::int64_t ms) {
  // Only overruns in direct succession add up: 2600 ms twice tears the session down, but 2600,
  // 2500, 2600 does not, because exactly 2500 is within the limit and resets the run.
  if (ms <= kSlowCaptureMs) {
    over_run_ = 0;
    return;
  }
  over_run_ = saturating_add(over_run_);
  if (over_run_ == 1) {
    log::warn("capture-sentry",
              "capture asamasi {} ms surdu (esik {} ms) — TEK asim, yalniz kayit; ardisik ikincide oturum yikilacak",
              ms, kSlowCaptureMs);
    return;
  }
  log::warn("capture-sentry", "★ ardisik {} asim ({} ms) — capture oturumu YIKILIYOR, sonraki tick temiz kuracak",
            over_run_, ms);
  ports_.stop_wgc_capture();
  over_run_ = 0;
  services::record_error_code("capture_stage_teardown");
}

CaptureVerdict CaptureStage::skipped(const std::string& text, const CaptureSideFlags& flags) {
  auto& statics = CaptureStageStatics::instance();
  if (text.starts_with("[NOFOCUS]")) {
    // Losing the focus breaks a run of failures, and such ticks go to their own counter instead of
    // skipped_ticks.
    failures_ = 0;
    const auto& detection = detection::detection_statics();
    const bool confirmed = detection.match_confirmed.load();
    if (log_no_focus(flags.unfocused_answers, confirmed)) {
      log::info("", "{} | maç_doğrulandı={} durum={}", text, confirmed,
                detection::game_state_name(detection.phase()));
    }
    statics.nofocus_ticks.fetch_add(1);
    return {std::nullopt, kNoFocusWait};
  }
  statics.skipped_ticks.fetch_add(1);
  if (contains(text, "No new frame")) {
    // failures_ is left alone here, so three failures, a tick without a new frame and two more
    // failures still reach the threshold of five.
    no_new_frames_ = saturating_add(no_new_frames_);
    if (no_new_frames_ == 1 || no_new_frames_ % kNoFrameLogEvery == 0) {
      log::info("capture", "yeni kare yok, tik atlandi ({}) — oturumda {}. kez (seyreltilmis log)", text,
                no_new_frames_);
    } else {
      log::debug("capture", "yeni kare yok ({}) — {}. kez", text, no_new_frames_);
    }
    return {};
  }
  failures_ = saturating_add(failures_);
  log::error("orvek", "Capture failed ({}x): {}", failures_, text);
  if (failures_ >= kFailuresBeforeWarning) {
    app::warn_by_code(app_, display_, "capture_failed", app::Severity::error);
    failed_raised_ = true;
  }
  return {};
}

// Touches only a warning this object raised, and lowering the flag keeps the clear from being sent
// again on each good tick.
void CaptureStage::clear_if_raised(bool& raised, std::string_view code) {
  if (!raised) return;
  app::clear_watch_warning(app_, code);
  raised = false;
}

void CaptureStage::withdraw_warnings() {
  clear_if_raised(blocked_raised_, "capture_blocked");
  clear_if_raised(black_raised_, "black_frame");
  clear_if_raised(failed_raised_, "capture_failed");
}

bool CaptureStage::fallback_frame() {
  fallback_run_ = saturating_add(fallback_run_);
  // The first two fallback frames in a row pass without a warning; the third and later ones raise
  // it. The choice of warning rests on `legacy` alone, and `d3d` goes only into the log line.
  if (fallback_run_ < kRunBeforeWarning) return true;
  const bool legacy = ports_.fullscreen_optimizations_disabled();
  const bool d3d = ports_.d3d_full_screen();
  if (legacy) {
    app::warn_by_code(app_, display_, "fso_disabled", app::Severity::error);
  } else {
    app::warn_by_code(app_, display_, "capture_blocked", app::Severity::error);
    blocked_raised_ = true;
  }
  log::warn("capture-honesty",
            "BLOCKED: {} consecutive desktop-fallback captures — skipping analysis (WGC+DXGI both failing, "
            "legacy_fse={} quns={})",
            fallback_run_, legacy, d3d);
  return true;
}

bool CaptureStage::black_frame(const capture::CaptureFrame& frame, bool from_window_capture) {
  auto& run = session_state().black_frame_run;
  // Window capture shows the game even when the game draws black.
  if (from_window_capture || !capture::is_black_frame(frame)) {
    run.store(0);
    clear_if_raised(black_raised_, "black_frame");
    return false;
  }
  // fetch_add returns the old value, so the third black frame reads 2 and gives n = 3. The log
  // line appears at exactly 3, once per run, while the warning is raised on every black frame from
  // there on.
  const std::uint32_t n = run.fetch_add(1) + 1;
  if (n == kRunBeforeWarning) log::warn("black-frame", "{} ardisik siyah kare (DXGI/GDI yolu) — kullanici uyariliyor", n);
  if (n >= kRunBeforeWarning) {
    app::warn_by_code(app_, display_, "black_frame", app::Severity::error);
    black_raised_ = true;
  }
  return true;
}

CaptureVerdict CaptureStage::delivered(capture::CapturedFrame captured, const CaptureSideFlags& flags,
                                       services::PerfProbeMode probe, std::uint64_t tick_no) {
  auto& statics = CaptureStageStatics::instance();
  failures_ = 0;
  const CapturePath path = flags.from_window_capture    ? CapturePath::window
                           : flags.from_desktop_fallback ? CapturePath::desktop
                                                         : CapturePath::duplication;
  statics.last_capture_path.store(static_cast<std::uint8_t>(path));
  clear_if_raised(failed_raised_, "capture_failed");

  // Every fallback frame ends the tick here, even the first two that raise no warning, so none of
  // them reaches detection.
  if (flags.from_desktop_fallback) {
    (void)fallback_frame();
    statics.skipped_ticks.fetch_add(1);
    return {std::nullopt, kBlockedWait};
  }
  fallback_run_ = 0;
  clear_if_raised(blocked_raised_, "capture_blocked");
  // The exchange runs only when the flag is set, so an ordinary frame does not use up the notice.
  // It is shown once per process, not once per session.
  if (flags.border_last_resort && !statics.border_notice_sent.exchange(true)) {
    app::warn_by_code(app_, display_, "wgc_border_notice", app::Severity::info);
  }

  if (black_frame(captured.frame, flags.from_window_capture)) {
    statics.skipped_ticks.fetch_add(1);
    return {std::nullopt, kBlockedWait};
  }

  const auto& frame = captured.frame;
  // The stored size starts at 0 x 0, so the first real frame writes the line, and after that only
  // a change of size does.
  if (frame.width != last_width_ || frame.height != last_height_) {
    log::info("", "{}",
              app::aspect_warning_text(frame.width, frame.height, services::sw::geom_gate(),
                                       services::sw::scale_normalize()));
    last_width_ = frame.width;
    last_height_ = frame.height;
  }
  if (watch_gen_ != 0) {
    // Raises the stored generation to this one, never back. With 4 stored and 5 here, the exchange
    // succeeds, `old` stays 4 and the profile is built; on the next tick `old` is 5 and nothing
    // happens. If a newer loop stores 6 first, the failed exchange loads 6 into `old` and this
    // older loop builds nothing.
    std::uint64_t old = statics.rig_profile_gen.load();
    while (old < watch_gen_ && !statics.rig_profile_gen.compare_exchange_weak(old, watch_gen_)) {
    }
    if (old < watch_gen_) ports_.build_rig_profile(frame.width, frame.height);
  }

  // The probe sits after all the checks above, so warnings and the rig profile work as usual; only
  // the frame is dropped before detection.
  if (probe == services::PerfProbeMode::CaptureOnly) {
    if (tick_no % 5 == 0) {
      log::info("ocr-budget", "probe=capture-only frame_calls=0 tick={}{}", tick_no, ports_.thread_and_process_times());
    }
    return {std::nullopt, kProbeWait};
  }
  return {std::move(captured), std::nullopt};
}

}  // namespace orvek::watch
