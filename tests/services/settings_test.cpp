/*
 * Checks how settings are resolved from the environment and the build defaults. The first two
 * tests are tables: one for the address filter, one for the resolver that picks, trims and
 * validates a value. The later tests go through the accessors, with a scoped environment and a log
 * capture, to see what a caller gets and what is logged. The last one compares the settings table
 * with the switches.
 */
#include "services/settings.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "services/switches.h"
#include "services/test_env.h"

namespace orvek::services {
namespace {

TEST(SettingsTest, AllowedAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com/base/", true},
      {"HTTPS://API.EXAMPLE.COM", true},
      {"https://api.example.com:8443", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:40123", true},
      {"http://127.0.0.1:40123/api", true},
      {"http://localhost", true},
      {"http://LocalHost:8080/", true},
      {"http://example.com", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.2", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://localhost:", false},
      {"http://localhost:123456", false},
      {"http://localhost:8x", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443", false},
      {"https://exa mple.com", false},
      {"https://example.com\r\nX: y", false},
      {"ftp://example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_address(c.url), c.allowed);
  }
}

TEST(SettingsTest, EnvironmentOverridesTheBuildDefault) {
  struct Case {
    const char* name;
    SettingKind kind;
    std::optional<std::string> env;
    const char* build_default;
    SettingState state;
    const char* value;
  };
  const Case cases[] = {
      {"neither", SettingKind::Address, std::nullopt, "", SettingState::NotSet, ""},
      {"build default", SettingKind::Address, std::nullopt, "https://svc.example", SettingState::Configured,
       "https://svc.example"},
      {"environment wins", SettingKind::Address, "http://127.0.0.1:9000/", "https://svc.example",
       SettingState::Configured, "http://127.0.0.1:9000"},
      {"empty environment keeps the default", SettingKind::Address, " ", "https://svc.example",
       SettingState::Configured, "https://svc.example"},
      {"trailing slashes and spaces go", SettingKind::Address, " https://svc.example/api// ", "",
       SettingState::Configured, "https://svc.example/api"},
      {"plain http elsewhere is refused", SettingKind::Address, "http://svc.example", "https://svc.example",
       SettingState::RejectedAddress, ""},
      {"bad build default is refused", SettingKind::Address, std::nullopt, "http://svc.example",
       SettingState::RejectedAddress, ""},
      {"key trimmed", SettingKind::Key, "  pk_live_123\n", "", SettingState::Configured, "pk_live_123"},
      {"path kept as given", SettingKind::Path, " /srv/data/ ", "/default", SettingState::Configured, " /srv/data/ "},
      {"path default", SettingKind::Path, "", "/default", SettingState::Configured, "/default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingValue value = resolve_setting(c.kind, c.env, c.build_default);
    EXPECT_EQ(value.state, c.state);
    // For a refused address the expected value is empty, so the rejected text cannot be used by a
    // caller that skips the state.
    EXPECT_EQ(value.value, c.value);
  }
}

TEST(SettingsTest, AccessorsReadTheEnvironmentAndLogMissingOnce) {
  ScopedTestEnv env;
  log::LogCapture capture;
  // With a default built in, an unset variable would still resolve, and the checks for nullopt and
  // the log line would fail.
  if (!setting_spec(Setting::ServiceUrl).build_default.empty() || !setting_spec(Setting::ReleaseUrl).build_default.empty()) {
    GTEST_SKIP() << "this build has default service addresses";
  }

  EXPECT_EQ(service_base_url(), std::nullopt);
  EXPECT_EQ(service_base_url(), std::nullopt);
  // Two reads of the missing setting leave one log line.
  EXPECT_EQ(capture.count("[SETTINGS] ORVEK_SERVICE_URL is not configured"), 1u);

  // The variable is set after two failed reads, so this fails if an accessor caches the missing
  // result.
  env->set("ORVEK_SERVICE_URL", "http://127.0.0.1:5555/");
  EXPECT_EQ(service_base_url(), "http://127.0.0.1:5555");

  env->set("ORVEK_RELEASE_URL", "http://releases.example/manifest.json");
  EXPECT_EQ(release_manifest_url(), std::nullopt);
  EXPECT_EQ(release_manifest_url(), std::nullopt);
  EXPECT_EQ(capture.count("[SETTINGS] ORVEK_RELEASE_URL is not an https:// address"), 1u);
  // The log names the variable but must not repeat the refused address.
  EXPECT_FALSE(capture.contains("releases.example"));

  // The registry root falls back to the data folder without a word.
  EXPECT_EQ(registry_root_dir(), std::nullopt);
  EXPECT_FALSE(capture.contains("ORVEK_REGISTRY_ROOT"));
}

TEST(SettingsTest, KeysAreNeverLogged) {
  // A default key would replace the blank one set below, and nothing would be reported as missing.
  if (!setting_spec(Setting::UpdatePubkey).build_default.empty()) GTEST_SKIP() << "this build has a default key";
  ScopedTestEnv env;
  log::LogCapture capture;
  env->set("ORVEK_ACCOUNT_KEY", "pk_secret_value");
  env->set("ORVEK_UPDATE_PUBKEY", "  ");
  EXPECT_EQ(account_service_key(), "pk_secret_value");
  EXPECT_EQ(update_public_key(), std::nullopt);
  // This line also guarantees that the loop below has at least one captured line to search.
  EXPECT_EQ(capture.count("ORVEK_UPDATE_PUBKEY is not configured"), 1u);
  for (const std::string& line : capture.lines()) EXPECT_EQ(line.find("pk_secret"), std::string::npos) << line;
}

TEST(SettingsTest, SettingsAreDistinctFromSwitches) {
  for (const SettingSpec& spec : all_settings()) {
    SCOPED_TRACE(std::string(spec.name));
    // Comparing addresses shows that the lookup by id returns this very table entry, so two
    // entries sharing an id would fail here.
    EXPECT_EQ(&setting_spec(spec.id), &spec);
    EXPECT_EQ(find_switch(spec.name), nullptr);
  }
}

}  // namespace
}  // namespace orvek::services
