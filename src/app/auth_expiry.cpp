// How long a stored token is expected to stay valid: the lifetime arm and the
// wall-clock arm, and when a new token counts as a real refresh.
#include <fmt/format.h>

#include "app/auth_session.h"
#include "core/clock.h"
#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::app {

namespace {

constexpr std::int64_t kMinLifetimeS = 60;
constexpr std::int64_t kMaxLifetimeS = 86'400;
constexpr std::int64_t kMinWallClockMs = 1'000;
// An exp this far behind or ahead of the system clock says the clock is wrong.
constexpr std::int64_t kWallPastToleranceS = 3'600;
constexpr std::int64_t kWallFutureToleranceS = 86'400;
// A refresh that still leaves this little on the wall clock means the clock runs ahead.
constexpr std::int64_t kRefreshedWallMinimumS = 600;

std::int64_t token_lifetime_s(std::int64_t exp, std::optional<std::int64_t> iat) {
  if (!iat || exp <= 0 || exp <= *iat) return kDefaultTokenLifetimeS;
  const std::int64_t lifetime = exp - *iat;
  return lifetime >= kMinLifetimeS && lifetime <= kMaxLifetimeS ? lifetime : kDefaultTokenLifetimeS;
}

bool wall_arm_plausible(std::int64_t exp, std::int64_t now_ms) {
  const std::int64_t now_s = now_ms / 1000;
  return exp > 0 && now_ms >= kMinWallClockMs && exp > now_s - kWallPastToleranceS &&
         exp < now_s + kWallFutureToleranceS;
}

}  // namespace

void AuthSession::store_token_expiry(std::string_view token) {
  const std::int64_t exp = read_jwt_claim(token, "exp").value_or(0);
  if (exp > 0 && exp == last_exp_s_.load()) return;

  const SecondsLeft before = auth_seconds_left();

  const std::int64_t lifetime = token_lifetime_s(exp, read_jwt_claim(token, "iat"));
  lifetime_s_ = lifetime;
  if (!stamp_.is_damaged()) stamp_.assign(core::boot_time_ms());

  const std::int64_t now_ms = core::wall_clock_ms();
  const std::int64_t now_s = now_ms / 1000;
  const bool wall_arm_on = wall_arm_plausible(exp, now_ms);
  if (exp > 0 && !wall_arm_on) {
    log::warn("auth-exp",
              "exp={} makul aralıkta değil (now={}) — duvar-saati kolu kapalı, monotonik ömür={} sn devrede", exp,
              now_s, lifetime);
  }
  last_exp_s_ = exp;
  wall_deadline_s_ = wall_arm_on ? exp : 0;

  if (exp == 0) {
    log::warn("auth-exp", "token exp okunamadı — varsayılan ömürle (monotonik) devam");
    services::record_error_code("auth_exp_unparsed");
  }

  const SecondsLeft after = auth_seconds_left();
  const bool grew = before.known && after.known && after.seconds > before.seconds;
  if ((!before.known && after.known) || grew) reset_refresh_bookkeeping();

  if (grew) {
    const std::int64_t deadline_s = wall_deadline_s_.load();
    if (deadline_s > 0 && now_s > 0 && deadline_s - now_s <= kRefreshedWallMinimumS) {
      wall_deadline_s_ = 0;
      log::warn("auth-exp",
                "yenileme sonrası duvar-saati kalanı hâlâ ≤{} sn — sistem saati İLERİ kaymış, duvar-saati kolu "
                "kapatıldı (monotonik kol devrede)",
                kRefreshedWallMinimumS);
    }
  }

  const SecondsLeft stored = auth_seconds_left();
  if (!stored.known) return;
  log::info("auth-exp", "token kaydedildi — kalan ~{} dk (ömür={} sn, duvar-saati kolu={})", stored.seconds / 60,
            lifetime, wall_deadline_s_.load() > 0 ? "açık" : "kapalı");
}

}  // namespace orvek::app
