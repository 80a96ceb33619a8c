/*
 * Moves the card from the native host to the web-view window by clearing one shared flag, and
 * reports whether this call did it.
 */
#include "display/overlay_fallback.h"

#include "app/app_state.h"
#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::display {

bool note_dcomp_host_unavailable(std::string_view reason) {
  app::AppState& state = app::app_state();
  // Checked before the exchange: in widget-only mode the short circuit leaves dcomp_host_active
  // untouched, and no notice or error count follows.
  const bool widget_only = state.native_overlay_hidden.load();
  // The exchange makes exactly one caller the one that switched.
  const bool switched = !widget_only && state.dcomp_host_active.exchange(false);
  if (switched) {
    state.dcomp_notice_pending = true;
    log::warn("overlay", "DComp host kullanilamiyor ({}) — webview overlay yedek yuzey olarak yeniden acildi", reason);
    services::record_error_code(reason);
    return true;
  }
  log::warn("overlay", "DComp host kullanilamiyor ({}) — webview yedegi acilmadi (widget_only={}, zaten_acik={})", reason,
            widget_only, !state.dcomp_host_active.load());
  return false;
}

}  // namespace orvek::display
