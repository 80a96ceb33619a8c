/*
 * Turns the configured base addresses into the text of a content security policy. Each setting
 * goes through usable and parse_source_host, which reduce it to scheme, host and port or drop it.
 * content_security_policy then widens the hosts with wildcards where needed, collects them in an
 * image list and a connection list, and joins the directives. With no usable setting the pages can
 * load images and open connections only to their own origin, plus data: and blob: images.
 */
#include "shell/csp.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/log.h"

namespace orvek::shell {

namespace {

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string with_port(const SourceHost& source, std::string_view scheme, std::string_view host) {
  std::string out = std::string(scheme) + "://" + std::string(host);
  if (!source.port.empty()) out += ":" + source.port;
  return out;
}

// The account service hands each customer a subdomain of its own domain, so
// its pages and sockets live on siblings of the configured host.
std::string account_domain(std::string_view host) {
  // "login.example.com" becomes "example.com", while "example.com" stays whole; cutting that one
  // too would leave "com" and admit every host below it.
  if (std::count(host.begin(), host.end(), '.') < 2) return std::string(host);
  return std::string(host.substr(host.find('.') + 1));
}

std::optional<SourceHost> usable(std::string_view setting, std::string_view url) {
  // An empty setting is a normal state and is dropped without the warning that a malformed one
  // gets.
  if (url.empty()) return std::nullopt;
  auto parsed = parse_source_host(url);
  if (!parsed) {
    log::warn("shell", "{} is not an https address; the pages may not reach it", setting);
  }
  return parsed;
}

// `more` is taken by value, so the caller can append the same list twice while the strings are
// moved out of the copy.
void append(std::vector<std::string>& list, std::vector<std::string> more) {
  list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::string directive(std::string_view name, const std::vector<std::string>& sources) {
  std::string out(name);
  for (const std::string& source : sources) out += " " + source;
  return out;
}

}  // namespace

std::optional<SourceHost> parse_source_host(std::string_view url) {
  SourceHost out;
  if (const auto sep = url.find("://"); sep != std::string_view::npos) {
    out.scheme = lower(url.substr(0, sep));
    url.remove_prefix(sep + 3);
  } else {
    return std::nullopt;
  }
  // Cutting at the path, query or fragment first keeps a colon in the path from being read as the
  // port separator.
  const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  const auto colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  // A space or ";" would end a source or a directive in the policy text, so only plain host
  // characters pass. This also refuses "user@host" and bracketed IPv6 addresses.
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
  if (host.front() == '.' || host.back() == '.' || host.front() == '-') return std::nullopt;
  if (colon != std::string_view::npos &&
      (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    return std::nullopt;
  }
  out.host = lower(host);
  out.port = std::string(port);
  if (out.scheme == "https") return out;
  if (out.scheme == "http" && is_loopback(out.host)) return out;
  return std::nullopt;
}

std::string content_security_policy(const CspSources& sources) {
  std::vector<std::string> img = {"'self'"};
  std::vector<std::string> connect = {"'self'"};

  if (const auto service = usable("ORVEK_SERVICE_URL", sources.service_url)) {
    std::vector<std::string> hosts = {with_port(*service, service->scheme, service->host)};
    if (!is_loopback(service->host)) hosts.push_back(with_port(*service, "https", "*." + service->host));
    append(img, hosts);
    append(connect, hosts);
  }
  if (const auto account = usable("ORVEK_ACCOUNT_URL", sources.account_url)) {
    if (is_loopback(account->host)) {
      append(img, {with_port(*account, "http", account->host)});
      append(connect, {with_port(*account, "http", account->host), with_port(*account, "ws", account->host)});
    } else {
      const std::string any = "*." + account_domain(account->host);
      append(img, {with_port(*account, "https", any)});
      append(connect, {with_port(*account, "https", any), with_port(*account, "wss", any)});
    }
  }
  if (const auto asset = usable("ORVEK_ASSET_URL", sources.asset_url)) {
    append(img, {with_port(*asset, asset->scheme, asset->host)});
  }
  img.emplace_back("data:");
  img.emplace_back("blob:");

  // default-src is the fallback for kinds of content without a directive here, such as media, and
  // holds them to the shell's own origin.
  const std::vector<std::string> parts = {
      directive("default-src", {"'self'"}),
      directive("script-src", {"'self'", "'unsafe-inline'"}),
      directive("style-src", {"'self'", "'unsafe-inline'"}),
      directive("img-src", img),
      directive("connect-src", connect),
      directive("font-src", {"'self'", "data:"}),
  };
  std::string policy;
  for (const std::string& part : parts) {
    if (!policy.empty()) policy += "; ";
    policy += part;
  }
  return policy;
}

}  // namespace orvek::shell
