/*
 * Turns a setting's id into a usable value or nothing. The id picks a row in a constant table, the
 * row names an environment variable that is read afresh, and the resolver weighs that text against
 * the build default and checks addresses. A value that fails is reported through a table of atomic
 * flags, the only state kept between calls. Resolving itself touches neither the environment nor
 * the flags.
 */
#include "services/settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>

#include "core/log.h"
#include "services/build_settings.h"
#include "services/env_reader.h"

namespace orvek::services {

namespace {

namespace defaults = build_defaults;

// The rows must stand in the order of the Setting enumerators, because lookups use the enum value
// as the index: AccountKey is 3 and must be row 3. The row count also sizes the notice flags.
constexpr std::array<SettingSpec, 9> kSettings{{
    {Setting::ServiceUrl, "ORVEK_SERVICE_URL", SettingKind::Address, defaults::kServiceUrl, false},
    {Setting::WebsiteUrl, "ORVEK_WEBSITE_URL", SettingKind::Address, defaults::kWebsiteUrl, false},
    {Setting::AccountUrl, "ORVEK_ACCOUNT_URL", SettingKind::Address, defaults::kAccountUrl, false},
    {Setting::AccountKey, "ORVEK_ACCOUNT_KEY", SettingKind::Key, defaults::kAccountKey, false},
    {Setting::AssetUrl, "ORVEK_ASSET_URL", SettingKind::Address, defaults::kAssetUrl, false},
    {Setting::ReleaseUrl, "ORVEK_RELEASE_URL", SettingKind::Address, defaults::kReleaseUrl, false},
    {Setting::UpdatePubkey, "ORVEK_UPDATE_PUBKEY", SettingKind::Key, defaults::kUpdatePubkey, false},
    {Setting::ProgramData, "ORVEK_PROGRAM_DATA", SettingKind::Path, defaults::kProgramData, false},
    {Setting::RegistryRoot, "ORVEK_REGISTRY_ROOT", SettingKind::Path, defaults::kRegistryRoot, true},
}};

// Each setting says once per process that it is missing; a request path that
// asks every time must not fill the log.
class MissingNotices {
 public:
  bool first_time(Setting id) noexcept {
    // The exchange returns the old flag and sets it in one step, so when threads race on one
    // setting only one of them sees false and logs.
    return !announced_[static_cast<std::size_t>(id)].exchange(true, std::memory_order_acq_rel);
  }
  void reset_for_test() noexcept {
    for (auto& flag : announced_) flag.store(false, std::memory_order_release);
  }

 private:
  std::array<std::atomic<bool>, kSettings.size()> announced_{};
};

MissingNotices& notices() {
  static MissingNotices instance;
  return instance;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `prefix` must be passed in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// What may follow a loopback host: nothing, a path, or a numeric port and
// then nothing or a path. Anything else ("@evil", ".evil.com") names another host.
bool is_loopback_tail(std::string_view tail) noexcept {
  if (tail.empty() || tail.front() == '/') return true;
  if (tail.front() != ':') return false;
  tail.remove_prefix(1);
  // Without a slash, find gives npos and min turns it into the full length. For ":8080/x" the tail
  // is now "8080/x" and digits is 4; a bare ":" gives 0 and is refused.
  const std::size_t digits = std::min(tail.find('/'), tail.size());
  if (digits == 0 || digits > 5) return false;
  return std::all_of(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(digits), is_digit);
}

void announce_missing(const SettingSpec& spec, const SettingValue& value, std::size_t given_length) {
  // The fallback test comes first, so such a setting never uses up its flag. A rejected and an
  // unset value share one flag: whichever is met first is the one logged.
  if (spec.has_fallback || !notices().first_time(spec.id)) return;
  if (value.state == SettingState::RejectedAddress) {
    log::warn("settings",
              "{} is not an https:// address (plain http only to 127.0.0.1 or localhost) — a value of {} characters "
              "ignored, treated as not configured",
              spec.name, given_length);
    return;
  }
  log::info("settings", "{} is not configured — what needs it stays off", spec.name);
}

}  // namespace

std::span<const SettingSpec> all_settings() noexcept { return kSettings; }

const SettingSpec& setting_spec(Setting id) noexcept {
  assert(static_cast<std::size_t>(id) < kSettings.size());
  return kSettings[static_cast<std::size_t>(id)];
}

bool is_allowed_address(std::string_view url) noexcept {
  // The cast keeps bytes from 0x80 up out of the control range where char is signed.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
    return false;
  }
  if (starts_with_ci(url, "https://")) {
    const std::string_view rest = url.substr(8);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty() && authority.front() != ':' && authority.front() != '@';
  }
  if (!starts_with_ci(url, "http://")) return false;
  const std::string_view rest = url.substr(7);
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (starts_with_ci(rest, host) && is_loopback_tail(rest.substr(host.size()))) return true;
  }
  return false;
}

SettingValue resolve_setting(SettingKind kind, const std::optional<std::string>& env_value,
                             std::string_view build_default) {
  std::string_view chosen = env_value ? std::string_view(*env_value) : std::string_view();
  // Paths keep their white space. For the other kinds a blank variable becomes empty here and so
  // falls through to the build default.
  if (kind != SettingKind::Path) chosen = trim_white_space(chosen);
  if (chosen.empty()) chosen = kind == SettingKind::Path ? build_default : trim_white_space(build_default);
  if (chosen.empty()) return {};
  if (kind != SettingKind::Address) return {SettingState::Configured, std::string(chosen)};
  // A rejected environment value does not fall back to the build default; the setting then counts
  // as not configured.
  if (!is_allowed_address(chosen)) return {SettingState::RejectedAddress, {}};
  while (chosen.size() > 1 && chosen.back() == '/') chosen.remove_suffix(1);
  return {SettingState::Configured, std::string(chosen)};
}

std::optional<std::string> setting(Setting id) {
  const SettingSpec& spec = setting_spec(id);
  const auto env_value = read_env_text(spec.name);
  SettingValue value = resolve_setting(spec.kind, env_value, spec.build_default);
  if (value.is_configured()) return std::move(value.value);
  const std::size_t given = env_value && !env_value->empty() ? env_value->size() : spec.build_default.size();
  announce_missing(spec, value, given);
  return std::nullopt;
}

void reset_settings_for_test() { notices().reset_for_test(); }

}  // namespace orvek::services
