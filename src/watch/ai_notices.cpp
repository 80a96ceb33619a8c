#include "watch/ai_notices.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/neighbours.h"
#include "core/json.h"
#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::watch {

namespace {

// The watch generation is marked stopped before WATCHING clears, so the old
// watch thread ends at its next check without touching a newer session.
// Capture and recognition go only after the records that use them are empty;
// their release leaves a watch thread that still holds them a working copy.
void tear_down_expired_login(app::Neighbours& neighbours, app::AuthSession& session) {
  neighbours.watch.mark_generation_stopped();
  (void)neighbours.watch.stop_watch_with_reason(app::StopReason::auth_expired);
  neighbours.detection.reset_detection();
  neighbours.watch.reset_black_frame_streak();
  neighbours.watch.clear_round_queue();
  neighbours.watch.clear_parked_prefetch();
  neighbours.watch.clear_held_feedback();
  neighbours.watch.clear_current_match_id();
  neighbours.capture.release_dxgi_capture();
  neighbours.capture.stop_wgc_capture();
  neighbours.capture.shutdown_ocr_engine();
  session.clear_token();
  session.reset_auth_expiry_state();
  log::warn("auth", "AuthExpired teardown: WATCHING=off, state reset, token cleared code=auth_expired");
}

}  // namespace

app::Severity ai_error_severity(const coach::AiError& error) noexcept {
  return std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, coach::QuotaExceeded>) {
          return app::Severity::info;
        } else if constexpr (std::is_same_v<Kind, coach::RateLimited> || std::is_same_v<Kind, coach::Unavailable> ||
                             std::is_same_v<Kind, coach::Network> || std::is_same_v<Kind, coach::Timeout>) {
          return app::Severity::warning;
        } else {
          return app::Severity::error;
        }
      },
      error);
}

std::optional<std::uint64_t> ai_error_retry_after(const coach::AiError& error) noexcept {
  const auto* limited = std::get_if<coach::RateLimited>(&error);
  return limited ? limited->retry_after_secs : std::nullopt;
}

app::ErrorToast ai_error_toast(const coach::AiError& error, bool english, std::string message) {
  return app::ErrorToast{coach::ai_error_code_name(error), coach::ai_error_title(error, english), std::move(message),
                         std::string(app::severity_name(ai_error_severity(error))), ai_error_retry_after(error)};
}

void report_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours,
                     std::string message) {
  const core::Json payload =
      app::error_toast_json(ai_error_toast(error, app::app_state().ui_english.load(), std::move(message)));
  (void)app.emit_all("error-toast", payload);
  // Written whatever became of the emit: the overlay page and the widget
  // read the notice from here.
  neighbours.display.set_bridge_slot(app::BridgeSlot::toast, core::dump_json(payload));
  if (!coach::is_auth_expired(error)) return;

  tear_down_expired_login(neighbours, app::auth_session());
  (void)app.emit_all("auth-expired", payload);
}

bool is_stale_token_401(const coach::AiError& error, std::string_view request_token) {
  return coach::is_auth_expired(error) && request_token != app::auth_session().token();
}

bool absorb_stale_token_401(const coach::AiError& error, std::string_view request_token, std::string_view caller) {
  if (!is_stale_token_401(error, request_token)) return false;
  log::warn("auth", "{}: 401 for a token replaced while the request ran — no teardown, the new token stays", caller);
  services::record_error_code("auth_401_stale_token");
  return true;
}

}  // namespace orvek::watch
