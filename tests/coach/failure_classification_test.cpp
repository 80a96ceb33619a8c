/*
 * Pins how a failed AI call becomes an error kind and a stable code, first for HTTP answers and
 * then for failures of the transport. HTTP cases combine a status with a body, because either may
 * decide and their precedence is the main thing tested. Transport cases go through two steps: the
 * client's failure is mapped to an error, and a network error is then sorted more finely by
 * searching its text. A helper flattens the error variant into strings, so one table can compare
 * different alternatives.
 */
#include "coach/failure_classification.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::coach {
namespace {

// Used with both 403 and 503, so those two rows differ in nothing but the status.
constexpr const char* kChallengePage =
    "<!DOCTYPE html><html><head><title>Vercel Security Checkpoint</title></head><body></body></html>";

// What the classification made of one answer, flattened for comparison.
struct Seen {
  // Name of the variant alternative, looked up by its index.
  std::string kind;
  std::string code;     // ai_error_code_name
  std::string message;  // the carried message, empty for kinds without one
};

Seen seen(const AiError& error) {
  // Must list the names in the order of AiError's alternatives, since index() selects from it. A
  // reordered variant would mislabel kinds, and an added alternative would read past the end.
  static constexpr const char* kKinds[] = {"AuthExpired", "RateLimited", "Unavailable",   "InvalidResponse", "Network",
                                           "Timeout",     "Quota",       "Rejected",      "Unexpected"};
  std::string message = std::visit(
      [](const auto& e) -> std::string {
        // Chosen at compile time for each alternative: those with a `message` member return it,
        // the rest must have `detail`. An alternative with neither does not compile, so a new one
        // cannot slip through unnoticed.
        if constexpr (requires { e.message; }) {
          return e.message;
        } else {
          return e.detail;
        }
      },
      error);
  return {kKinds[error.index()], ai_error_code_name(error), std::move(message)};
}

// The rows are ordered by precedence: the status decides first for 401 and 402, then known service
// codes, then the general rule for the status.
TEST(ClassifyHttpFailureTest, StatusAndErrorCodeTable) {
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* body;
    const char* kind;
    const char* code;
    const char* message;
  };
  // A known code outranks the general status rule: `ai_timeout` on a 400 is Unavailable, although
  // a plain 400 is Rejected. An unknown code keeps the kind of its status and replaces just the
  // `http_` name, as `db_down` does on a 500. A body that does not parse strictly or has a wrongly
  // typed `error` is dropped whole, so even its valid message `m` is lost. Without a usable code,
  // 500 and 503 are Unavailable, 400, 413 and 422 are Rejected, and 404 and 418 are Unexpected.
  const Case cases[] = {
      {"401 with quota_exceeded stays AuthExpired", 401, R"({"error":"quota_exceeded","message":" Expired "})",
       "AuthExpired", "auth_expired", "Expired"},
      {"402 is quota whatever the code", 402, R"({"error":"x"})", "Quota", "quota_exceeded", ""},
      {"429 with quota_exceeded is quota", 429, R"({"error":"quota_exceeded"})", "Quota", "quota_exceeded", ""},
      {"quota_exceeded is matched trimmed and lower-cased", 500, R"({"error":"  QUOTA_Exceeded "})", "Quota",
       "quota_exceeded", ""},
      {"403 challenge page", 403, kChallengePage, "Unavailable", "vercel_challenge",
       "Sunucunun otomatik koruması isteği geçici olarak engelledi. Birkaç dakika içinde kendiliğinden düzelir."},
      {"403 without the challenge text", 403, "", "Unexpected", "http_403", ""},
      {"challenge text on another status is no challenge", 503, kChallengePage, "Unavailable", "http_503", ""},
      {"503 ai_invalid_shape is InvalidResponse", 503, R"({"error":"ai_invalid_shape"})", "InvalidResponse",
       "ai_invalid_shape", ""},
      {"ai_timeout on a 400 is Unavailable", 400, R"({"error":"AI_TIMEOUT","message":"slow"})",
       "Unavailable", "ai_timeout", "slow"},
      {"ai_rate_limit on any status is per-address", 500, R"({"error":"ai_rate_limit"})", "RateLimited",
       "ai_rate_limit_ip", ""},
      {"ai_empty_response", 502, R"({"error":"ai_empty_response"})", "InvalidResponse", "ai_empty_response", ""},
      {"unparseable 500", 500, "<html>oops</html>", "Unavailable", "http_500", ""},
      {"unparseable 418", 418, "I'm a teapot", "Unexpected", "http_418", ""},
      {"500 keeps the service's own code", 500, R"({"error":"db_down"})", "Unavailable", "db_down", ""},
      {"400 is rejected", 400, R"({"error":"bad_score","message":"m"})", "Rejected", "bad_score", "m"},
      {"413 without a body", 413, "", "Rejected", "http_413", ""},
      {"422", 422, "{}", "Rejected", "http_422", ""},
      {"404", 404, "not found", "Unexpected", "http_404", ""},
      {"error body of the wrong shape is absent", 500, R"({"error":{"nested":true},"message":"m"})", "Unavailable",
       "http_500", ""},
      {"error body with trailing text is absent", 422, R"({"error":"x"} trailing)", "Rejected", "http_422", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen result = seen(classify_http_failure(c.status, std::nullopt, c.body));
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(ClassifyHttpFailureTest, RejectedCarriesItsStatus) {
  // The flattened form has no status, so this looks into the alternative itself.
  const AiError error = classify_http_failure(413, std::nullopt, "");
  ASSERT_TRUE(std::holds_alternative<Rejected>(error));
  EXPECT_EQ(std::get<Rejected>(error).status, 413);
}

TEST(ClassifyHttpFailureTest, RateLimitScope) {
  struct Case {
    const char* name;
    const char* body;
    bool per_address;
  };
  // A textual `kind` settles the scope alone, even when empty: the row with kind `""` stays
  // per-address although its message says daily. Message and code are searched for daily or quota
  // words only if there is no usable kind. A `detail` that is plain text is not searched, so
  // `"daily"` there changes nothing.
  const Case cases[] = {
      {"kind Daily in any case", R"({"detail":{"kind":"Daily"}})", false},
      {"kind quota", R"({"detail":{"kind":"QUOTA"}})", false},
      {"empty kind is per-address", R"({"detail":{"kind":""},"message":"daily"})", true},
      {"kind burst", R"({"detail":{"kind":"burst"}})", true},
      {"no kind, message with günlük", R"({"message":"günlük limit doldu"})", false},
      {"no kind, message with Daily", R"({"message":"Daily limit"})", false},
      {"no kind, code with quota", R"({"error":"free_quota"})", false},
      {"kind of the wrong type counts as absent", R"({"detail":{"kind":1},"message":"daily"})", false},
      {"detail not an object", R"({"detail":"daily"})", true},
      {"nothing at all", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 7 is the wait in seconds, and it must arrive unchanged whichever scope is chosen.
    const AiError error = classify_http_failure(429, 7, c.body);
    ASSERT_TRUE(std::holds_alternative<RateLimited>(error));
    EXPECT_EQ(std::get<RateLimited>(error).per_address, c.per_address);
    EXPECT_EQ(std::get<RateLimited>(error).retry_after_secs, 7u);
  }
}

TEST(ClassifyHttpFailureTest, QuotaDetailMembers) {
  // The message carries blanks on both sides to show that it is trimmed before being stored.
  const AiError full = classify_http_failure(
      402, std::nullopt,
      R"({"message":" Haftalık ","detail":{"used":3,"limit":5,"resetsAt":"2030-01-05T00:00:00Z","reason":"fair_use"}})");
  ASSERT_TRUE(std::holds_alternative<QuotaExceeded>(full));
  const auto& quota = std::get<QuotaExceeded>(full);
  EXPECT_EQ(quota.message, "Haftalık");
  EXPECT_EQ(quota.used, 3u);
  EXPECT_EQ(quota.limit, 5u);
  EXPECT_EQ(quota.resets_at, "2030-01-05T00:00:00Z");
  EXPECT_EQ(quota.reason, "fair_use");

  // Members of the wrong type, a negative or fractional count: absent.
  const AiError odd = classify_http_failure(
      402, std::nullopt, R"({"detail":{"used":-1,"limit":2.5,"resetsAt":20300105,"reason":null}})");
  // The answer is still a quota error, because 402 decides that alone. std::get throws on any
  // other alternative, so a wrong kind fails the test here.
  const auto& bare = std::get<QuotaExceeded>(odd);
  EXPECT_FALSE(bare.used);
  EXPECT_FALSE(bare.limit);
  EXPECT_FALSE(bare.resets_at);
  EXPECT_FALSE(bare.reason);
}

TEST(MapTransportErrorTest, KindsOfTheClient) {
  using services::HttpFailureKind;
  struct Case {
    const char* name;
    HttpFailureKind kind;
    const char* text;
    const char* expected_kind;
    const char* code;
  };
  // The Connect kind covers both a time limit and a refusal, so the text has to separate them:
  // `Connection timed out` makes it a Timeout, `Connection refused` a Network error. A cancelled
  // request shares its code with one that could not be built.
  const Case cases[] = {
      {"total time limit", HttpFailureKind::Timeout, "Timeout was reached", "Timeout", "timeout"},
      {"connection time limit", HttpFailureKind::Connect,
       "Timeout was reached (Connection timed out after 8000 milliseconds)", "Timeout", "timeout"},
      {"refused connect", HttpFailureKind::Connect, "Couldn't connect to server (Connection refused)", "Network",
       "network"},
      {"broken transfer", HttpFailureKind::Transfer, "Failure when receiving data from the peer", "Network",
       "network"},
      {"request never built", HttpFailureKind::ClientBuild, "curl option refused", "Unexpected",
       "http_client_failed"},
      {"cancelled", HttpFailureKind::Cancelled, "request cancelled", "Unexpected", "http_client_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen result = seen(map_transport_error(services::HttpError{c.kind, false, c.text}));
    EXPECT_EQ(result.kind, c.expected_kind);
    EXPECT_EQ(result.code, c.code);
    // The client's text must pass through unaltered, because the finer sorting tested below
    // searches it.
    EXPECT_EQ(result.message, c.text);
  }
}

TEST(ClassifyTransportFailureTest, NeedleGroupsInOrder) {
  struct Case {
    const char* detail;
    const char* code;
  };
  // Groups are tried in order and the first hit wins. The first row mentions both DNS and TLS and
  // is reported as DNS. `Couldn't connect to server (Connection refused)` must give the refused
  // code and not the general connect one, so the narrower group has to come first. Text that
  // matches nothing, even an empty one, ends as `network_other`.
  const Case cases[] = {
      {"DNS error: no such host; TLS too", "network_dns"},
      {"SSL peer certificate was not OK", "network_tls"},
      {"schannel: SEC_E_UNTRUSTED_ROOT", "network_tls"},
      {"Couldn't connect to server (Connection refused)", "network_refused"},
      {"os error 10061", "network_refused"},
      {"Connection reset by peer", "network_reset"},
      {"An existing connection was forcibly closed", "network_reset"},
      {"Couldn't resolve proxy name", "network_proxy"},
      {"tcp connect error", "network_connect"},
      {"Failed to read response: eof", "network_body"},
      {"error decoding response body", "network_body"},
      {"Failure when receiving data from the peer", "network_other"},
      {"", "network_other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(classify_transport_failure(Network{c.detail}), c.code);
  }
  // Text is searched for Network errors, not for these: a Timeout mentioning DNS stays `timeout`,
  // and an Unavailable keeps the code it already carries.
  EXPECT_EQ(classify_transport_failure(Timeout{"dns error"}), "timeout");
  EXPECT_EQ(classify_transport_failure(Unavailable{"", "ai_timeout"}), "ai_timeout");
}

}  // namespace
}  // namespace orvek::coach
