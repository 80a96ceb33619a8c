// Asking the pages for a fresh token, and telling the player when they do
// not answer. Only the web UI can renew the session, so all the back end can
// do is ask, at a pace that several callers share without a lock.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/error_toast.h"
#include "app/neighbours.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::app {

namespace {

constexpr std::int64_t kLongExpiredS = -600;
constexpr std::int64_t kLongExpiredIntervalMs = 300'000;
constexpr std::int64_t kShortestStretchedIntervalMs = 60'000;
// From this many requests without a longer-lived token on, the player is told.
constexpr std::uint32_t kUnansweredBeforeNotice = 2;

std::int64_t effective_interval_ms(std::int64_t left_s, std::int64_t min_interval_ms) {
  // Long expired: callers on the usual pace slow down; one that asked for a
  // short interval (before its own service call) keeps it.
  if (left_s < kLongExpiredS && min_interval_ms >= kShortestStretchedIntervalMs &&
      min_interval_ms <= kLongExpiredIntervalMs) {
    return kLongExpiredIntervalMs;
  }
  return min_interval_ms;
}

ErrorToast unanswered_toast(bool english) {
  return bilingual_toast(
      "auth_refresh_unanswered", "warning", english,
      {"Oturum yenilenemiyor",
       "ORVEK oturumunu arka planda yenileyemiyor. Analizin durmaması için bir anlığına ORVEK penceresine alt-tab "
       "yap."},
      {"Session could not be refreshed",
       "ORVEK cannot refresh your session in the background. Alt-tab to the ORVEK window for a moment so analysis "
       "keeps running."});
}

void log_request_sent(std::int64_t left_s, std::string_view reason) {
  if (left_s > 0) {
    log::warn("auth-exp", "token ~{} dk sonra doluyor (reason={}) — auth-refresh-needed gönderildi", left_s / 60,
              reason);
  } else {
    log::warn("auth-exp", "token DOLMUŞ ({} sn önce, reason={}) — auth-refresh-needed gönderildi", -left_s, reason);
  }
}

}  // namespace

void request_auth_refresh(AuthSession& session, AppHandle& app, DisplayControl& display, std::int64_t lead_s,
                          std::int64_t min_interval_ms, std::string_view reason) {
  const SecondsLeft left = session.auth_seconds_left();
  if (!left.known || left.seconds > lead_s) return;

  const std::int64_t interval_ms = effective_interval_ms(left.seconds, min_interval_ms);
  const std::int64_t now_ms = core::monotonic_ms();
  std::int64_t previous_ms = session.last_request_ms.load();
  if (previous_ms != 0 && now_ms - previous_ms < interval_ms) return;
  // One caller per interval wins the stamp; the others leave the request to it.
  if (!session.last_request_ms.compare_exchange_strong(previous_ms, now_ms)) return;

  core::Json payload = core::Json::object();
  payload["remainingSec"] = left.seconds;
  payload["reason"] = reason;
  if (const Status sent = app.emit_all("auth-refresh-needed", payload); !sent) {
    // Give the stamp back so the next caller may try at once.
    std::int64_t ours = now_ms;
    session.last_request_ms.compare_exchange_strong(ours, previous_ms);
    log::warn("auth-exp", "auth-refresh-needed emit başarısız ({}) — damga geri alındı", describe(sent.error()));
    return;
  }
  log_request_sent(left.seconds, reason);

  const std::uint32_t unanswered = session.unanswered_requests.fetch_add(1) + 1;
  if (unanswered > kUnansweredBeforeNotice) notify_refresh_unanswered(session, app, display, unanswered);
}

void request_auth_refresh(AppHandle& app, DisplayControl& display, std::int64_t lead_s, std::int64_t min_interval_ms,
                          std::string_view reason) {
  request_auth_refresh(auth_session(), app, display, lead_s, min_interval_ms, reason);
}

void notify_refresh_unanswered(AuthSession& session, AppHandle& app, DisplayControl& display, std::uint32_t count) {
  if (session.unanswered_notice_sent.exchange(true)) return;
  services::record_error_code("auth_refresh_unanswered");
  log::error("auth-exp", "{} yenileme isteği CEVAPSIZ — frontend yanıt vermiyor, kullanıcı uyarıldı", count);

  const core::Json toast = error_toast_json(unanswered_toast(app_state().ui_english.load()));
  // The bridge copy matters most here: the player is in the game, not in our window.
  (void)app.emit_all("error-toast", toast);
  display.set_bridge_slot(BridgeSlot::toast, core::dump_json(toast));
}

}  // namespace orvek::app
