#pragma once
// The back end's copy of the player's login: the access token the web UI
// hands over, and how long it is expected to stay valid.
//
// The expiry is tracked on two arms: the token's own "exp" claim against the
// wall clock (switched off whenever it looks implausible), and a lifetime
// counted from the moment the token was stored on a clock that keeps running
// while the machine sleeps. Where both are known, the smaller remaining time
// wins.
//
// Any thread. Lock order: the token lock before the stamp lock. Everything
// else is a single atomic, so a reader may briefly see an old and a new
// value side by side; the two-arm computation tolerates that.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"

namespace orvek::app {

class AppHandle;
class DisplayControl;
struct Neighbours;

inline constexpr std::size_t kMaxTokenBytes = 4096;
inline constexpr std::int64_t kDefaultTokenLifetimeS = 3600;

/// Rejection texts of update_auth_token (the error's detail; the page sees it).
inline constexpr std::string_view kEmptyTokenRejected = "Empty token rejected — call clear_auth to wipe";
inline constexpr std::string_view kTokenNotJwt = "Token does not look like a JWT";
inline constexpr std::string_view kTokenUpdateFailed = "Failed to update token";

struct SecondsLeft {
  bool known = false;
  std::int64_t seconds = 0;  // negative: expired that long ago
  friend bool operator==(const SecondsLeft&, const SecondsLeft&) = default;
};

/// At most 4096 bytes, exactly three non-empty parts of A-Z a-z 0-9 - _.
[[nodiscard]] bool is_jwt_shaped(std::string_view token) noexcept;

/// The named claim of the token's payload as a whole number above 0.
[[nodiscard]] std::optional<std::int64_t> read_jwt_claim(std::string_view token, std::string_view claim);

class AuthSession {
 public:
  /// A copy of the token; "" when signed out or when its lock is damaged.
  [[nodiscard]] std::string token() const;
  [[nodiscard]] bool has_token() const { return !token().empty(); }
  /// Empties the token (skipped when its lock is damaged); the expiry state
  /// is left to reset_auth_expiry_state.
  void clear_token();

  /// "Token updated", or an error whose detail is the rejection text:
  /// "token_empty", "token_not_jwt", "token_lock_damaged".
  [[nodiscard]] Result<std::string> update_auth_token(std::string_view token);
  /// Records how long `token` is expected to stay valid.
  void store_token_expiry(std::string_view token);
  /// From the lifetime arm alone.
  [[nodiscard]] SecondsLeft token_seconds_left() const;
  /// Both arms combined.
  [[nodiscard]] SecondsLeft auth_seconds_left() const;
  /// Forgets every expiry and refresh record; the token text is untouched.
  void reset_auth_expiry_state();

  // Refresh bookkeeping, written by the refresh requests.
  std::atomic<std::int64_t> last_request_ms{0};  // program clock; 0 = never
  std::atomic<std::uint32_t> unanswered_requests{0};
  std::atomic<bool> unanswered_notice_sent{false};

  void reset_for_test();
  void poison_token_for_test() { token_.poison_for_test(); }
  void poison_stamp_for_test() { stamp_.poison_for_test(); }

 private:
  void reset_refresh_bookkeeping();

  core::Guarded<std::string> token_;
  std::atomic<std::int64_t> wall_deadline_s_{0};  // 0: wall-clock arm off
  std::atomic<std::int64_t> last_exp_s_{0};
  std::atomic<std::int64_t> lifetime_s_{0};
  core::Guarded<std::optional<std::int64_t>> stamp_;  // boot-time clock ms when stored
  std::atomic<bool> rejected_once_{false};
  std::atomic<bool> accepted_once_{false};
};

[[nodiscard]] AuthSession& auth_session();

/// The command clear_auth: stops a running watch (auth_clear), resets the
/// detection and the capture, empties the token, the expiry state, both
/// context records and the current match id. Always "Auth cleared".
[[nodiscard]] std::string clear_auth(AuthSession& session, Neighbours& neighbours);

/// Asks the pages for a fresh token ("auth-refresh-needed") when `lead_s` or
/// fewer seconds are left, at most once per `min_interval_ms` across all
/// callers. The third unanswered request in a row shows one notice.
void request_auth_refresh(AppHandle& app, DisplayControl& display, std::int64_t lead_s, std::int64_t min_interval_ms,
                          std::string_view reason);
/// The same on a given session (the watchdog's and the tests').
void request_auth_refresh(AuthSession& session, AppHandle& app, DisplayControl& display, std::int64_t lead_s,
                          std::int64_t min_interval_ms, std::string_view reason);

/// Once per unanswered streak: counts "auth_refresh_unanswered" and shows the
/// notice in the UI language as an "error-toast" and in the bridge's toast slot.
void notify_refresh_unanswered(AuthSession& session, AppHandle& app, DisplayControl& display, std::uint32_t count);

}  // namespace orvek::app
