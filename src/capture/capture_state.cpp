/*
 * Holds the capture chain's memory between ticks and filters the error codes that leave it. Codes
 * reach the sink by two ways: through a bounded list that drops repeats, or through a flag that
 * lets only its first raiser send. Both are opened again by the reset at watch start. The client
 * area is read and written as a whole under its own lock.
 */
#include "capture/capture_state.h"

#include <algorithm>
#include <utility>

namespace orvek::capture {

CaptureState::CaptureState(ErrorCodeSink record_error_code) : record_error_code_(std::move(record_error_code)) {}

// Returns a copy made under the lock, so the four fields come from one write.
ClientRect CaptureState::client_rect() const {
  std::lock_guard lock(client_mutex_);
  return client_rect_;
}

void CaptureState::set_client_rect(const ClientRect& rect) {
  std::lock_guard lock(client_mutex_);
  client_rect_ = rect;
}

void CaptureState::forget_client_rect() { set_client_rect(ClientRect{}); }

void CaptureState::send(std::string_view code) const {
  if (record_error_code_) record_error_code_(code);
}

// The check and the insertion share one lock, so two threads with the same code send it once. The
// inner block ends before send, so a sink that calls back in cannot deadlock. Once the list is
// full, new codes are dropped unsent.
void CaptureState::record_capture_error(std::string_view code) {
  {
    std::lock_guard lock(codes_mutex_);
    if (recorded_codes_.size() >= kMaxRecordedCaptureCodes) return;
    if (std::find(recorded_codes_.begin(), recorded_codes_.end(), code) != recorded_codes_.end()) return;
    recorded_codes_.emplace_back(code);
  }
  send(code);
}

void CaptureState::report_once(std::atomic<bool>& reported, std::string_view code) {
  // The exchange lets exactly one of several racing callers see false and send.
  if (!reported.exchange(true)) send(code);
}

// The values are loaded one by one, so a reading taken during a tick can mix old and new ones.
CaptureCounters CaptureState::counters() const {
  CaptureCounters out;
  out.last_frame_from_wgc = last_frame_from_wgc_.load();
  out.last_frame_from_gdi = last_frame_from_gdi_.load();
  out.game_foreground = game_foreground_.load();
  out.unfocused_ticks = unfocused_ticks_.load();
  out.focus_returns = focus_returns_.load();
  out.no_frame_toggle = no_frame_toggle_.load();
  out.wgc_dropped = wgc_dropped_.load();
  out.wgc_reinitialised = wgc_reinitialised_.load();
  out.wgc_init_failures = wgc_init_failures_.load();
  out.wgc_retry_at_ms = wgc_retry_at_ms_.load();
  out.wgc_failed_hwnd = wgc_failed_hwnd_.load();
  out.black_streak = black_streak_.load();
  out.wgc_fallback_streak = wgc_fallback_streak_.load();
  out.blind_streak = blind_streak_.load();
  return out;
}

// wgc_dropped_ and wgc_reinitialised_ are left alone too, so a session dropped before the reset
// can still be counted as recovered after it.
void CaptureState::reset_for_watch() {
  no_frame_toggle_ = false;
  wgc_init_failures_ = 0;
  wgc_retry_at_ms_ = 0;
  wgc_failed_hwnd_ = 0;
  black_streak_ = 0;
  wgc_fallback_streak_ = 0;
  blind_streak_ = 0;
  hwnd_missing_logged_ = false;
  black_frames_reported_ = false;
  wgc_fallback_reported_ = false;
  std::lock_guard lock(codes_mutex_);
  recorded_codes_.clear();
}

void CaptureState::reset_for_test() {
  reset_for_watch();
  last_frame_from_wgc_ = false;
  last_frame_from_gdi_ = false;
  game_foreground_ = false;
  unfocused_ticks_ = 0;
  focus_returns_ = 0;
  wgc_dropped_ = false;
  wgc_reinitialised_ = false;
  forget_client_rect();
}

}  // namespace orvek::capture
