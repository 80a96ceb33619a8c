#pragma once
// What the player is told when a call to the maker's web service failed: an
// "error-toast" for the windows and a copy in the bridge's toast slot. An
// expired login (the service refused the token the back end still holds) is
// more than a notice: the running watch is torn down, the back end signs out
// and the pages are told with "auth-expired".
//
// Runs on round-dispatch and match-report threads, concurrently with the
// watch thread and the command dispatcher. Every record it touches is one
// atomic or one lock held briefly, never two at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error_toast.h"
#include "app/notice_severity.h"
#include "coach/ai_error.h"

namespace orvek::app {
struct Neighbours;
class AppHandle;
}  // namespace orvek::app

namespace orvek::watch {

/// "warning" for limits and passing outages, "info" for a spent quota,
/// "error" for everything the player cannot wait out.
[[nodiscard]] app::Severity ai_error_severity(const coach::AiError& error) noexcept;

/// The rate limit's retry delay in whole seconds; none for every other kind.
[[nodiscard]] std::optional<std::uint64_t> ai_error_retry_after(const coach::AiError& error) noexcept;

/// The notice for `error`, its title in the UI language, `message` unchanged.
[[nodiscard]] app::ErrorToast ai_error_toast(const coach::AiError& error, bool english, std::string message);

/// Shows the notice; for AuthExpired also tears the watch and the login down.
/// `message` is the caller's text in the UI language.
void report_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours,
                     std::string message);

/// True when `error` is AuthExpired for a token the pages have replaced since
/// the request was sent (`request_token` is the token it carried).
[[nodiscard]] bool is_stale_token_401(const coach::AiError& error, std::string_view request_token);

/// For the callers of report_ai_error: a stale-token 401 is only logged and
/// counted ("auth_401_stale_token"), never reported. True when that was the
/// case and the caller must not report the error; `caller` names it in the log.
[[nodiscard]] bool absorb_stale_token_401(const coach::AiError& error, std::string_view request_token,
                                          std::string_view caller);

}  // namespace orvek::watch
