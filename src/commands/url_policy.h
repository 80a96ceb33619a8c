#pragma once
// Which web addresses open_url hands to the browser: pages of the maker's
// website (the domain and every subdomain) and of the hosted account
// service (its subdomains), over https only. Links the pages follow may also
// start an e-mail to the support address.
//
// The host is compared byte for byte. Before that the authority (everything
// between "https://" and the first "/", "?" or "#") must be plain: a
// backslash, "@", white space, a control character or "%" refuses the
// address, since browsers read "\" as "/" and "@" as the end of a user name,
// so such an authority names another host than the text we compared; so do
// bytes beyond ASCII (Unicode spaces, characters folded into "/" or ".").

#include <string>
#include <string_view>

namespace orvek::commands {

struct OpenUrlDomains {
  /// The maker's website domain ("example.com"); empty: none allowed.
  std::string site;
  /// The hosted account service's domain; empty: none allowed.
  std::string account;
};

/// The site: the host of the website setting (ORVEK_WEBSITE_URL, https
/// only). The account service: ORVEK_ACCOUNT_DOMAIN from the environment
/// (trimmed, any leading dots dropped), else the build's default.
[[nodiscard]] OpenUrlDomains open_url_domains();

/// The text between "https://" and the first "/", "?", "#" or ":"; nothing
/// (empty view) when `url` does not begin with exactly "https://".
[[nodiscard]] std::string_view open_url_host(std::string_view url) noexcept;

[[nodiscard]] bool is_open_url_allowed(std::string_view url, const OpenUrlDomains& domains) noexcept;

/// ORVEK_SUPPORT_EMAIL from the environment (trimmed), else the build's
/// default, the address the pages offer for a new e-mail to support. "" when
/// neither is set or the value is not one plain address (letters, digits and
/// "._+-", one "@", and a domain of letters, digits, "." and "-").
[[nodiscard]] std::string support_mail_address();

/// Whether `url` is exactly "mailto:" followed by `address`: no other
/// recipient, no header (cc, bcc, subject, body), nothing encoded. A link
/// that can only start a blank e-mail to support, and never one an
/// outside page composed. An empty `address` allows nothing.
[[nodiscard]] bool is_support_mail_link(std::string_view url, std::string_view address) noexcept;

}  // namespace orvek::commands
