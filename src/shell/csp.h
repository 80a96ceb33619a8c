#pragma once
// The content security policy every page of the shell is served with. The
// outside hosts it admits are settings (base addresses), so the policy is
// built at start-up from them.

#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

/// The base addresses the pages may reach, as configured ("" = not configured).
struct CspSources {
  /// The maker's web service: its domain and every subdomain (images, requests).
  std::string service_url;
  /// The hosted account service: every subdomain of its domain (images,
  /// requests and secure websockets).
  std::string account_url;
  /// The public game-asset image service (images).
  std::string asset_url;
};

/// A base address reduced to what a policy source needs.
struct SourceHost {
  std::string scheme;  // "https", or "http" for a loopback test server
  std::string host;    // lower case
  std::string port;    // "" when the address names none
  friend bool operator==(const SourceHost&, const SourceHost&) = default;
};

/// Parses "https://host[:port][/...]"; "http://" only for 127.0.0.1 and
/// localhost. Anything else (other schemes, user info, odd characters) is
/// nullopt, so a setting can never add a directive of its own.
[[nodiscard]] std::optional<SourceHost> parse_source_host(std::string_view url);

/// The policy text, directives separated by "; ". A setting that is empty or
/// not a usable address leaves its sources out (and says so in the log).
[[nodiscard]] std::string content_security_policy(const CspSources& sources);

}  // namespace orvek::shell
