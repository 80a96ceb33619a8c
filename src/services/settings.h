#pragma once
// The program's own settings: where the outside services live, their keys,
// and two folders. Each has a build-time default (empty: not configured) that
// the environment variable of the same name overrides at run time. They are
// not behaviour switches and follow no on/off rule.
//
// An address must be https://, or http:// to 127.0.0.1 or localhost (the
// tests' loopback stubs); anything else counts as not configured. A setting
// that is not configured is logged once, and the program then makes no
// request that needs it. Values of keys are never logged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek::services {

enum class Setting : std::uint8_t {
  ServiceUrl,    // the maker's web service
  WebsiteUrl,    // the maker's website (its pages open in the browser)
  AccountUrl,    // the hosted account service (web UI)
  AccountKey,    // its publishable key (web UI)
  AssetUrl,      // the public game-asset image service (web UI)
  ReleaseUrl,    // the release manifest
  UpdatePubkey,  // the key that signs releases
  ProgramData,   // the machine-wide program data folder
  RegistryRoot,  // root of the file-backed registry
};

enum class SettingKind : std::uint8_t { Address, Key, Path };

struct SettingSpec {
  Setting id;
  std::string_view name;  // the environment variable and CMake cache variable
  SettingKind kind;
  std::string_view build_default;
  bool has_fallback;  // the caller has its own default, so "not set" is not worth a log line
};

[[nodiscard]] std::span<const SettingSpec> all_settings() noexcept;
[[nodiscard]] const SettingSpec& setting_spec(Setting id) noexcept;

enum class SettingState : std::uint8_t { Configured, NotSet, RejectedAddress };

struct SettingValue {
  SettingState state = SettingState::NotSet;
  std::string value;  // set only when Configured

  [[nodiscard]] bool is_configured() const noexcept { return state == SettingState::Configured; }
};

/// True for "https://<host>..." and for "http://127.0.0.1" or "http://localhost"
/// followed by nothing, "/..." or ":<port>" (and optionally "/..."). Schemes and
/// the host name localhost compare case-insensitively.
[[nodiscard]] bool is_allowed_address(std::string_view url) noexcept;

/// The environment's value (nullopt or empty: not given) over the build
/// default. Addresses and keys are trimmed; addresses lose trailing "/" so
/// callers append "/api/..." directly.
[[nodiscard]] SettingValue resolve_setting(SettingKind kind, const std::optional<std::string>& env_value,
                                           std::string_view build_default);

/// The setting as it stands now (the environment is read on every call).
/// The first call that finds it not configured writes one "[SETTINGS]" line.
[[nodiscard]] std::optional<std::string> setting(Setting id);

[[nodiscard]] inline std::optional<std::string> service_base_url() { return setting(Setting::ServiceUrl); }
[[nodiscard]] inline std::optional<std::string> website_url() { return setting(Setting::WebsiteUrl); }
[[nodiscard]] inline std::optional<std::string> account_service_url() { return setting(Setting::AccountUrl); }
[[nodiscard]] inline std::optional<std::string> account_service_key() { return setting(Setting::AccountKey); }
[[nodiscard]] inline std::optional<std::string> asset_service_url() { return setting(Setting::AssetUrl); }
[[nodiscard]] inline std::optional<std::string> release_manifest_url() { return setting(Setting::ReleaseUrl); }
[[nodiscard]] inline std::optional<std::string> update_public_key() { return setting(Setting::UpdatePubkey); }
[[nodiscard]] inline std::optional<std::string> program_data_dir() { return setting(Setting::ProgramData); }
/// nullopt: the caller uses "registry" in the data folder.
[[nodiscard]] inline std::optional<std::string> registry_root_dir() { return setting(Setting::RegistryRoot); }

/// Lets every setting log its "not configured" line again. Only for tests.
void reset_settings_for_test();

}  // namespace orvek::services
