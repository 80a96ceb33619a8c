/*
 * Checks which addresses may be handed to the desktop: web pages by their host, and mail links by
 * comparison with one support address. The allowed domains and the support address are read from
 * environment variables, and a value that does not qualify becomes an empty string. An empty
 * domain or address then allows nothing, which links the two halves: a bad setting closes the door
 * instead of widening it.
 */
#include "commands/url_policy.h"

#include <gtest/gtest.h>

#include "services/test_env.h"

namespace orvek::commands {
namespace {

// First the site, which matches itself and its subdomains, then the account domain, which matches
// its subdomains only.
const OpenUrlDomains kDomains{"orvek.example", "accounts.example"};

TEST(OpenUrlPolicyTest, OnlyHttpsPagesOfTheSiteAndTheAccountServiceOpen) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://orvek.example/register", true},
      {"https://orvek.example", true},
      {"https://www.orvek.example/reset", true},
      {"https://orvek.example:8443/verify", true},
      {"https://orvek.example?ref=app", true},
      {"https://orvek.example#top", true},
      {"https://project.accounts.example/auth/v1/verify", true},
      {"https://accounts.example/", false},  // only its subdomains
      {"http://orvek.example/", false},
      {"HTTPS://orvek.example/", false},
      {"https:/orvek.example/", false},
      {"https:///orvek.example", false},  // empty host
      {"https://", false},
      {"https://orvek.example.evil.test/", false},  // the domain in the middle
      {"https://evilorvek.example/", false},
      {"https://ORVEK.EXAMPLE/", false},  // bytes, no case folding
      {"https://evil.test\\.orvek.example/", false},
      {"https://evil.test\\@orvek.example/", false},
      {"https://orvek.example@evil.test/", false},
      {"https://user@www.orvek.example/", false},
      {"https://evil.test%2f.orvek.example/", false},
      {"https://evil.test .orvek.example/", false},
      {"https://evil.test\t.orvek.example/", false},
      {"https://evil.test\n.orvek.example/", false},
      {"https://evil.test\xe2\x84\x80.orvek.example/", false},  // folds to "a/c" on the way to the host
      {"https://orvek.example/path with space\\and@at%20", true},  // only the authority must be plain
      {"javascript:alert(1)//https://orvek.example/", false},
      {"", false},
  };
  // The raw address serves as the trace text, since the table has no separate names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_open_url_allowed(c.url, kDomains), c.allowed);
  }
}

TEST(OpenUrlPolicyTest, AnUnconfiguredDomainAllowsNothing) {
  const OpenUrlDomains none{"", ""};
  EXPECT_FALSE(is_open_url_allowed("https://orvek.example/", none));
  // Matching on a dot plus the domain would shrink to a lone dot for an empty domain, and "host."
  // ends in one.
  EXPECT_FALSE(is_open_url_allowed("https://host./", none)) << "an empty domain must not match a trailing dot";
  // Each domain is judged separately: a configured site does not make an empty account domain
  // match.
  EXPECT_FALSE(is_open_url_allowed("https://a.accounts.example/", OpenUrlDomains{"orvek.example", ""}));
}

// The site is the host of the one website setting the pages also get, so a
// link the pages show is a link open_url opens.
TEST(OpenUrlPolicyTest, TheDomainsComeFromTheEnvironment) {
  struct Case {
    const char* website;
    const char* site;
  };
  const Case cases[] = {
      {" https://orvek.example/ ", "orvek.example"},
      {"https://www.orvek.example/tr/start", "www.orvek.example"},
      {"http://127.0.0.1:9/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.website);
    // A new environment for each case keeps one case's settings from reaching the next.
    services::ScopedTestEnv env;
    env->set("ORVEK_WEBSITE_URL", c.website);
    env->set("ORVEK_ACCOUNT_DOMAIN", "accounts.example");
    const OpenUrlDomains domains = open_url_domains();
    EXPECT_EQ(domains.site, c.site);
    EXPECT_EQ(domains.account, "accounts.example");
  }
}

TEST(SupportMailLinkTest, OnlyABlankMailToTheSupportAddressOpens) {
  const std::string_view address = "help@orvek.example";
  struct Case {
    const char* url;
    bool allowed;
  };
  // The link must equal "mailto:" plus the address, byte for byte. That one comparison rules out
  // further recipients, cc, bcc, a body, percent-encoding, other letter case and stray spaces
  // without having to parse them.
  const Case cases[] = {
      {"mailto:help@orvek.example", true},
      {"mailto:other@orvek.example", false},
      {"mailto:help@orvek.example.evil.test", false},
      {"mailto:HELP@orvek.example", false},  // bytes, as the page writes it
      {"mailto:help@orvek.example,victim@evil.test", false},
      {"mailto:help@orvek.example;victim@evil.test", false},
      {"mailto:help@orvek.example?cc=victim@evil.test", false},
      {"mailto:help@orvek.example?bcc=victim@evil.test", false},
      {"mailto:help@orvek.example?subject=hi&body=attach%20~/.ssh/id_rsa", false},
      {"mailto:help@orvek.example#x", false},
      {"mailto:help%40orvek.example", false},
      {"mailto:?to=help@orvek.example", false},
      {"mailto: help@orvek.example", false},
      {"mailto:help@orvek.example ", false},
      {"MAILTO:help@orvek.example", false},
      {"mailto:", false},
      {"javascript:location='mailto:help@orvek.example'", false},
      {"file:///etc/passwd", false},
      {"https://orvek.example/", false},  // web pages take the open_url road
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_support_mail_link(c.url, address), c.allowed);
  }
  EXPECT_FALSE(is_support_mail_link("mailto:", "")) << "no address configured: nothing opens";
  // Here link and setting agree exactly, so comparison alone would let the link through. The
  // address itself must also be plain.
  EXPECT_FALSE(is_support_mail_link("mailto:a@b?cc=c", "a@b?cc=c")) << "a configured value that is no plain address";
}

TEST(SupportMailLinkTest, TheAddressComesFromTheEnvironmentAndMustBePlain) {
  struct Case {
    const char* value;
    const char* address;
  };
  const Case cases[] = {
      {" help@orvek.example\n", "help@orvek.example"},
      {"first.last+tag_1@mail.orvek-support.example", "first.last+tag_1@mail.orvek-support.example"},
      {"help@orvek.example?cc=x@evil.test", ""},
      {"help@orvek.example,x@evil.test", ""},
      {"help@@orvek.example", ""},
      {"@orvek.example", ""},
      {"help@", ""},
      {"help orvek.example", ""},
      {"help@orv_ek.example", ""},
      {"h\xc3\xa9lp@orvek.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    services::ScopedTestEnv env;
    env->set("ORVEK_SUPPORT_EMAIL", c.value);
    EXPECT_EQ(support_mail_address(), c.address);
  }
}

}  // namespace
}  // namespace orvek::commands
