/*
 * Checks who may talk to the local shell server. A request is reduced to plain facts, and the
 * policy answers allow, sign_in or refuse, with the reason naming the check that failed. A session
 * normally proves itself by a cookie holding the secret, while a one-time code on the page link
 * admits a browser that has no cookie yet. Spending that code is the one piece of state these
 * tests see change in a policy. Cookie parsing and the size limits are tested as free functions.
 */
#include "shell/access_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvek::shell {
namespace {

// The port and the secret are written out again in the literals below, so a change here has to be
// repeated there.
constexpr std::uint16_t kPort = 40123;
constexpr const char* kSecret = "5ec2e7";

// A request that passes with nothing but address and cookie: origin and fetch_site are left unset,
// which the policy accepts. Tests start from it and alter what they are about.
RequestFacts good_request() {
  RequestFacts r;
  r.method = "GET";
  r.path = "/";
  r.host = "127.0.0.1:40123";
  r.cookies = {"orvek_session_40123=5ec2e7"};
  return r;
}

TEST(AccessPolicyTest, NamesAndCookieCarryThePort) {
  AccessPolicy policy(kPort, kSecret, std::nullopt);
  EXPECT_EQ(policy.origin(), "http://127.0.0.1:40123");
  EXPECT_EQ(policy.cookie_name(), "orvek_session_40123");
  EXPECT_EQ(policy.session_cookie(), "orvek_session_40123=5ec2e7; Path=/; HttpOnly; SameSite=Strict");
}

TEST(AccessPolicyTest, EveryCheckRefusesOnItsOwn) {
  struct Case {
    const char* name;
    void (*change)(RequestFacts&);
    Decision decision;
    std::string_view reason;
  };
  // Each refused row changes a single fact of the good request, so the reason shows which check
  // caught it. One matching cookie is enough, wherever it stands among stale ones or further
  // headers. The last row keeps its valid cookie and is still refused, because a request carrying
  // a sign-in code is judged by that code.
  const Case cases[] = {
      {"our own page", [](RequestFacts&) {}, Decision::allow, ""},
      {"same-origin call", [](RequestFacts& r) { r.method = "POST"; r.origin = "http://127.0.0.1:40123"; r.fetch_site = "same-origin"; },
       Decision::allow, ""},
      {"typed into the address bar", [](RequestFacts& r) { r.fetch_site = "none"; }, Decision::allow, ""},
      {"stale cookie beside the right one", [](RequestFacts& r) { r.cookies = {"orvek_session_40123=old; orvek_session_40123=5ec2e7"}; },
       Decision::allow, ""},
      {"right cookie in a second header", [](RequestFacts& r) { r.cookies = {"a=1", "orvek_session_40123=5ec2e7"}; },
       Decision::allow, ""},
      {"no Host", [](RequestFacts& r) { r.host.reset(); }, Decision::refuse, "host"},
      {"rebound name", [](RequestFacts& r) { r.host = "evil.example:40123"; }, Decision::refuse, "host"},
      {"localhost name", [](RequestFacts& r) { r.host = "localhost:40123"; }, Decision::refuse, "host"},
      {"other port", [](RequestFacts& r) { r.host = "127.0.0.1:40124"; }, Decision::refuse, "host"},
      {"other origin", [](RequestFacts& r) { r.origin = "http://127.0.0.1:40124"; }, Decision::refuse, "origin"},
      {"null origin", [](RequestFacts& r) { r.origin = "null"; }, Decision::refuse, "origin"},
      {"origin with a path", [](RequestFacts& r) { r.origin = "http://127.0.0.1:40123/"; }, Decision::refuse, "origin"},
      {"same-site page", [](RequestFacts& r) { r.fetch_site = "same-site"; }, Decision::refuse, "fetch_site"},
      {"cross-site page", [](RequestFacts& r) { r.fetch_site = "cross-site"; }, Decision::refuse, "fetch_site"},
      {"no cookie", [](RequestFacts& r) { r.cookies.clear(); }, Decision::refuse, "secret"},
      {"wrong secret", [](RequestFacts& r) { r.cookies = {"orvek_session_40123=5ec2e8"}; }, Decision::refuse, "secret"},
      {"secret prefix", [](RequestFacts& r) { r.cookies = {"orvek_session_40123=5ec2e"}; }, Decision::refuse, "secret"},
      {"another port's cookie", [](RequestFacts& r) { r.cookies = {"orvek_session_40124=5ec2e7"}; }, Decision::refuse, "secret"},
      {"secret as a cookie name", [](RequestFacts& r) { r.cookies = {"5ec2e7=orvek_session_40123"}; }, Decision::refuse, "secret"},
      {"sign-in without a code to spend", [](RequestFacts& r) { r.sign_in = "abc"; }, Decision::refuse, "sign_in_code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new policy for each row, so no row depends on what an earlier one did.
    AccessPolicy policy(kPort, kSecret, std::nullopt);
    RequestFacts request = good_request();
    c.change(request);
    const Verdict verdict = policy.check(request);
    EXPECT_EQ(verdict.decision, c.decision);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

TEST(AccessPolicyTest, SignInCodeIsSpentByItsFirstUse) {
  AccessPolicy policy(kPort, kSecret, std::string("c0de"));
  RequestFacts request = good_request();
  // Without the cookie, the sign_in result below can come from the code alone.
  request.cookies.clear();

  // Neither a wrong code nor the right code on another path uses up the code. Otherwise a stray
  // request could lock out the real link.
  request.sign_in = "c0df";
  EXPECT_EQ(policy.check(request).decision, Decision::refuse);
  request.path = "/ipc/invoke";
  request.sign_in = "c0de";
  EXPECT_EQ(policy.check(request).decision, Decision::refuse) << "only the page link signs in";
  EXPECT_FALSE(policy.sign_in_spent());

  request.path = "/";
  EXPECT_EQ(policy.check(request).decision, Decision::sign_in);
  EXPECT_TRUE(policy.sign_in_spent());
  // The identical request fails the second time, since the first success spent the code.
  const Verdict again = policy.check(request);
  EXPECT_EQ(again.decision, Decision::refuse);
  EXPECT_EQ(again.reason, "sign_in_code");

  // The sign-in link is still held to our address and origin.
  AccessPolicy fresh(kPort, kSecret, std::string("c0de"));
  // The host is checked before the code is looked at, so a request under a foreign name is refused
  // and leaves the code usable.
  request.host = "evil.example:40123";
  EXPECT_EQ(fresh.check(request).reason, "host");
  EXPECT_FALSE(fresh.sign_in_spent());
}

TEST(AccessPolicyTest, RacingSignInsAdmitExactlyOne) {
  AccessPolicy policy(kPort, kSecret, std::string("c0de"));
  std::atomic<int> admitted{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    // The check and the spending of the code must be one atomic step. If they were separate, two
    // threads could both find it unspent and both be admitted.
    threads.emplace_back([&] {
      RequestFacts request = good_request();
      request.sign_in = "c0de";
      if (policy.check(request).decision == Decision::sign_in) admitted.fetch_add(1);
    });
  }
  // Destroying a jthread joins it, so all eight have finished before the counter is read.
  threads.clear();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(AccessPolicyTest, CookieHeaderParsing) {
  // The name must match exactly, and blanks around name and value are dropped. "k=" is a cookie
  // with an empty value, while "k" without an equals sign is no cookie at all.
  const struct {
    const char* header;
    std::optional<std::string_view> value;
  } cases[] = {
      {"k=v", "v"},
      {"a=1; k=v; b=2", "v"},
      {"  k = v  ;", "v"},
      {"k=", ""},
      {"kk=v; k2=v", std::nullopt},
      {"k", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(find_cookie(c.header, "k"), c.value);
  }
}

TEST(AccessPolicyTest, SizeLimitsBeforeAnythingIsRead) {
  // The sizes stand for header count, header bytes, declared body length and whether the body is
  // chunked. Status 0 means the request may go on. The body limit is inclusive, so kMaxBodyBytes
  // passes and one byte more gives 413. A chunked body declares no length to compare and gets 411.
  const struct {
    const char* name;
    RequestSize size;
    int status;
  } cases[] = {
      {"ordinary", {12, 900, 120, false}, 0},
      {"no body", {12, 900, std::nullopt, false}, 0},
      {"largest body", {1, 10, kMaxBodyBytes, false}, 0},
      {"body too large", {1, 10, kMaxBodyBytes + 1, false}, 413},
      {"too many headers", {kMaxHeaderCount + 1, 10, std::nullopt, false}, 431},
      {"headers too long", {3, kMaxHeaderBytes + 1, std::nullopt, false}, 431},
      {"chunked upload", {3, 100, std::nullopt, true}, 411},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(size_refusal_status(c.size), c.status);
  }
}

}  // namespace
}  // namespace orvek::shell
