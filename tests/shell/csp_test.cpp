/*
 * Checks how the configured service addresses become the page's Content-Security-Policy. Each
 * address is first cut down to scheme, host and port, or rejected, and the rest are placed in the
 * directives that fit their role. The three settings are given in the order service, account,
 * asset. An address that cannot be used costs its own entry and a log line, not the whole policy.
 */
#include "shell/csp.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"

namespace orvek::shell {
namespace {

TEST(CspTest, SourceHostsOnlyFromSecureOrLoopbackAddresses) {
  // The host is lowercased, the path and query are dropped, and plain http is accepted for
  // loopback only. Characters such as ";" and "'" must be rejected because the host is written
  // into the policy text, where a semicolon would start a new directive.
  const struct {
    const char* url;
    std::optional<SourceHost> expected;
  } cases[] = {
      {"https://api.orvek.example", SourceHost{"https", "api.orvek.example", ""}},
      {"https://API.Orvek.Example:8443/base/path?q=1", SourceHost{"https", "api.orvek.example", "8443"}},
      {"http://127.0.0.1:5123", SourceHost{"http", "127.0.0.1", "5123"}},
      {"http://localhost/x", SourceHost{"http", "localhost", ""}},
      {"http://api.orvek.example", std::nullopt},
      {"ftp://api.orvek.example", std::nullopt},
      {"api.orvek.example", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@api.orvek.example", std::nullopt},
      {"https://api.orvek.example:", std::nullopt},
      {"https://api.orvek.example:99999x", std::nullopt},
      {"https://a.example; script-src *", std::nullopt},
      {"https://a.example'", std::nullopt},
      {"https://.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_source_host(c.url), c.expected);
  }
}

TEST(CspTest, PolicyWithoutSettingsAdmitsOnlyOurOwnOrigin) {
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; connect-src 'self'; font-src 'self' data:");
}

TEST(CspTest, PolicyAdmitsEachServiceInItsRole) {
  // The service is admitted by its own host and its subdomains. The account host loses its first
  // label, so proj1.accounts.example becomes *.accounts.example, and it also gets wss for
  // connections. The asset host appears under img-src only.
  const std::string policy = content_security_policy(
      {"https://orvek.example/api", "https://proj1.accounts.example", "https://media.assets.example"});
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' https://orvek.example https://*.orvek.example https://*.accounts.example "
            "https://media.assets.example data: blob:; "
            "connect-src 'self' https://orvek.example https://*.orvek.example https://*.accounts.example "
            "wss://*.accounts.example; font-src 'self' data:");
}

TEST(CspTest, LoopbackTestServersAreAdmittedByExactOrigin) {
  const std::string policy = content_security_policy(
      {"http://127.0.0.1:4001", "http://127.0.0.1:4002", "http://localhost:4003"});
  EXPECT_NE(policy.find("img-src 'self' http://127.0.0.1:4001 http://127.0.0.1:4002 http://localhost:4003 data:"),
            std::string::npos);
  // The closing semicolon is part of the search: it proves that the list ends there and the asset
  // server on port 4003 is not admitted for connections. The account server gets ws here, matching
  // its http scheme.
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:4001 http://127.0.0.1:4002 ws://127.0.0.1:4002;"),
            std::string::npos);
  EXPECT_EQ(policy.find('*'), std::string::npos);
}

TEST(CspTest, AnUnusableSettingIsLeftOutAndNamed) {
  log::LogCapture capture;
  const std::string policy =
      content_security_policy({"http://orvek.example", "https://x.accounts.example; script-src *", ""});
  // Rejected settings are left out whole, with no attempt to keep their usable part, so the result
  // equals the policy without settings.
  EXPECT_EQ(policy, content_security_policy({}));
  EXPECT_TRUE(capture.contains("[SHELL] ORVEK_SERVICE_URL is not an https address"));
  EXPECT_TRUE(capture.contains("[SHELL] ORVEK_ACCOUNT_URL is not an https address"));
  // An empty setting counts as not set and is not reported.
  EXPECT_FALSE(capture.contains("ORVEK_ASSET_URL"));
}

}  // namespace
}  // namespace orvek::shell
