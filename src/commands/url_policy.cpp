#include "commands/url_policy.h"

#include "core/text.h"
#include "services/env_reader.h"
#include "services/settings.h"

#ifndef ORVEK_DEFAULT_ACCOUNT_DOMAIN
#define ORVEK_DEFAULT_ACCOUNT_DOMAIN ""
#endif
#ifndef ORVEK_DEFAULT_SUPPORT_EMAIL
#define ORVEK_DEFAULT_SUPPORT_EMAIL ""
#endif

namespace orvek::commands {

namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kMailScheme = "mailto:";

std::string domain_setting(std::string_view name, std::string_view build_default) {
  const auto env = services::read_env_text(name);
  std::string_view value = env && !env->empty() ? std::string_view(*env) : build_default;
  value = core::trim_ascii(value);
  while (!value.empty() && value.front() == '.') value.remove_prefix(1);
  return std::string(value);
}

std::string_view authority_of(std::string_view url) noexcept {
  const std::string_view rest = url.substr(kScheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_plain_authority(std::string_view authority) noexcept {
  for (const char c : authority) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above ASCII are refused too: they carry the Unicode spaces, and
    // the characters a browser folds into "/" or "." on its way to the host.
    if (byte < 0x20 || byte >= 0x7f || c == ' ' || c == '\\' || c == '@' || c == '%') return false;
  }
  return true;
}

bool is_subdomain_of(std::string_view host, std::string_view domain) noexcept {
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_mail_address_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Narrower than what mail allows, on purpose: nothing that a mail link could
// read as a second recipient, a header, an escape or the end of the address.
bool is_plain_mail_address(std::string_view address) noexcept {
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size()) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (i == at || is_mail_address_alnum(c) || c == '.' || c == '-') continue;
    if (i < at && (c == '_' || c == '+')) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string support_mail_address() {
  const auto env = services::read_env_text("ORVEK_SUPPORT_EMAIL");
  const std::string_view value =
      core::trim_ascii(env && !env->empty() ? std::string_view(*env) : std::string_view(ORVEK_DEFAULT_SUPPORT_EMAIL));
  return is_plain_mail_address(value) ? std::string(value) : std::string();
}

bool is_support_mail_link(std::string_view url, std::string_view address) noexcept {
  if (!is_plain_mail_address(address) || !url.starts_with(kMailScheme)) return false;
  return url.substr(kMailScheme.size()) == address;
}

OpenUrlDomains open_url_domains() {
  // The website's own address names its domain: the pages link to the same
  // site the back end lets them open.
  const std::optional<std::string> website = services::website_url();
  return {website ? std::string(open_url_host(*website)) : std::string(),
          domain_setting("ORVEK_ACCOUNT_DOMAIN", ORVEK_DEFAULT_ACCOUNT_DOMAIN)};
}

std::string_view open_url_host(std::string_view url) noexcept {
  if (!url.starts_with(kScheme)) return {};
  const std::string_view rest = url.substr(kScheme.size());
  return rest.substr(0, rest.find_first_of("/?#:"));
}

bool is_open_url_allowed(std::string_view url, const OpenUrlDomains& domains) noexcept {
  const std::string_view host = open_url_host(url);
  if (host.empty() || !is_plain_authority(authority_of(url))) return false;
  if (!domains.site.empty() && (host == domains.site || is_subdomain_of(host, domains.site))) return true;
  return !domains.account.empty() && is_subdomain_of(host, domains.account);
}

}  // namespace orvek::commands
