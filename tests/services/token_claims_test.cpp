/*
 * Checks how a JWT's payload is decoded and what is then derived from it: whether the token has
 * expired, a single integer claim, and a short hash of the subject. The local encoder builds
 * tokens from readable JSON, so a case can vary the payload while header and signature stay
 * constant. Decoding reports a failure as an error code. The expiry check and the user hash take
 * the same token text but have no error result: a token they cannot use counts as not expired and
 * hashes to "anon".
 */
#include "services/token_claims.h"

#include <gtest/gtest.h>

#include <string>

#include "support/deep_json.h"


namespace orvek::services {
namespace {

using namespace std::string_literals;

// Turns each full group of three bytes into four characters, and a rest of one or two bytes into
// two or three characters with no padding. The 13 bytes of {"sub":"u12"} thus give 4 * 4 + 2 = 18
// characters.
std::string base64url(std::string_view bytes) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte such as 0xff, used in a
    // case below, would otherwise widen to a negative number and set bits outside its own eight.
    const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kChars[(v >> shift) & 63]);
  }
  // One leftover byte has 8 bits, so the second character carries 2 of them and four zero bits. A
  // canonical encoding keeps those unused bits zero, which the "unused bits set" case relies on.
  if (bytes.size() - i == 1) {
    const auto v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {kChars[(v >> 18) & 63], kChars[(v >> 12) & 63]};
  } else if (bytes.size() - i == 2) {
    const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {kChars[(v >> 18) & 63], kChars[(v >> 12) & 63], kChars[(v >> 6) & 63]};
  }
  return out;
}

// header.payload.signature with an unpadded base64url payload.
std::string token_with(std::string_view payload_json) {
  return "eyJhbGciOiJIUzI1NiJ9." + base64url(payload_json) + ".c2ln";
}

TEST(TokenClaimsTest, DecodesTheSecondPart) {
  struct Case {
    const char* name;
    std::string token;
    const char* expected_error;  // nullptr: decodes to {"sub":"u1"}, or {"sub":"u12"} when padded
  };
  // These 12 bytes encode to exactly 16 characters, with no rest. That is why one added "=" is
  // already too much padding, and why an added "A" makes 17 characters, whose last one holds 6
  // bits and cannot complete a byte.
  const std::string payload = base64url(R"({"sub":"u1"})");
  const Case cases[] = {
      {"three parts", "h." + payload + ".s", nullptr},
      {"two parts", "h." + payload, nullptr},
      {"four parts read the second", "h." + payload + ".s.extra", nullptr},
      {"with padding", "h.eyJzdWIiOiJ1MTIifQ==.s", nullptr},
      {"with half its padding", "h.eyJzdWIiOiJ1MTIifQ=.s", nullptr},
      {"with too much padding", "h." + payload + "=.s", "token_bad_base64"},
      {"no dot", payload, "token_malformed"},
      {"empty", "", "token_malformed"},
      {"empty payload", "h..s", "token_bad_json"},
      {"length one above a multiple of four", "h." + payload + "A.s", "token_bad_base64"},
      {"character outside the alphabet", "h.eyJ*dWIiOiJ1MSJ9.s", "token_bad_base64"},
      {"padding inside", "h.ey==dWIiOiJ1MSJ9.s", "token_bad_base64"},
      // "...ifQ" is the canonical spelling of {"sub":"u12"}; "...ifR" sets its unused bits.
      {"unused bits set", "h.eyJzdWIiOiJ1MTIifR.s", "token_bad_base64"},
      {"not json", "h." + base64url("{\"sub\":") + ".s", "token_bad_json"},
      {"invalid utf-8 in json", "h." + base64url("{\"sub\":\"\xff\"}") + ".s", "token_bad_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_jwt_payload(c.token);
    if (c.expected_error == nullptr) {
      ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
      // The prefix test covers both payloads used by the accepted rows, "u1" and "u12". The
      // fallback "" makes a missing claim fail here instead of throwing.
      EXPECT_TRUE(decoded->value("sub", "").starts_with("u1"));
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().code, c.expected_error);
    }
  }
}

TEST(TokenClaimsTest, UrlSafeAlphabetWithoutPadding) {
  const auto canonical = decode_jwt_payload("h.eyJzdWIiOiJ1MTIifQ.s");
  ASSERT_TRUE(canonical.has_value()) << describe(canonical.error());
  EXPECT_EQ((*canonical)["sub"], "u12");

  // "~~~" and "???" encode to "fn5-" and "Pz8_" at a three-byte boundary.
  const std::string json = R"({"a":"~~~???","b":1})";
  // The text before the first "~" is 6 bytes long, so both runs start on a three-byte boundary and
  // encode as stated above. The whole JSON is 20 bytes, giving 6 * 4 + 3 = 27 characters, so the
  // size check below holds and the decoder has to cope with a missing "=".
  const std::string encoded = base64url(json);
  ASSERT_NE(encoded.find('-'), std::string::npos);
  ASSERT_NE(encoded.find('_'), std::string::npos);
  ASSERT_NE(encoded.size() % 4, 0u);
  const auto decoded = decode_jwt_payload("h." + encoded + ".s");
  ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
  EXPECT_EQ((*decoded)["a"], "~~~???");
}

TEST(TokenClaimsTest, HugeTokensAreRefusedUnreadAndNeverEchoed) {
  const std::string base = token_with(R"({"sub":"abc"})");
  // The filler lengthens the signature, not the payload, so the claims stay readable at exactly
  // the limit. The base token has to be shorter than the limit, as the subtraction is unsigned.
  std::string at_limit = base + std::string(kMaxTokenBytes - base.size(), 'x');
  ASSERT_EQ(at_limit.size(), kMaxTokenBytes);
  EXPECT_TRUE(decode_jwt_payload(at_limit).has_value());
  EXPECT_EQ(user_hash_from_token(at_limit), "ef09e0f4895a251d");

  // One byte more than the accepted token: the limit itself is still allowed. Only the size
  // differs, so the refusal and the "anon" hash come from the length check.
  const std::string over = at_limit + "x";
  const auto refused = decode_jwt_payload(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "token_too_large");
  EXPECT_EQ(user_hash_from_token(over), "anon");

  // Error details carry sizes, never token text.
  for (const std::string& token : {over, std::string("secretsecret"), "h.c2VjcmV0.s"s}) {
    const auto result = decode_jwt_payload(token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail.find("secret"), std::string::npos) << result.error().detail;
    EXPECT_EQ(result.error().detail.find("c2VjcmV0"), std::string::npos) << result.error().detail;
  }
}

TEST(TokenClaimsTest, APayloadNestedTooDeepIsNoJson) {
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // The nesting sits in a second member beside a good "sub", so apart from its depth and the
    // resulting size the payload is valid.
    const std::string token = token_with(test_support::nested_inside(R"({"sub":"u1","pad":)", 1, c.depth, "}"));
    const auto decoded = decode_jwt_payload(token);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    // The deepest case does not even fit a token; it is refused by its size.
    if (!decoded) {
      EXPECT_EQ(decoded.error().code, token.size() > kMaxTokenBytes ? "token_too_large" : "token_bad_json");
    }
  }
  // The expected code also shows that this token still fits the size limit and fails while its
  // JSON is parsed.
  const auto thousand = decode_jwt_payload(token_with(test_support::nested_arrays(1000)));
  ASSERT_FALSE(thousand.has_value());
  EXPECT_EQ(thousand.error().code, "token_bad_json");
}

TEST(TokenClaimsTest, ExpiryClaimForms) {
  constexpr std::int64_t kNowMs = 1'700'000'000'000;  // exp 1700000000 is reached here
  struct Case {
    const char* name;
    const char* payload;
    bool expired;
  };
  // An exp counts when it is an integer or a string of digits with at most a leading plus. The
  // fraction and exponent rows equal 1700000000 in value and are still not used. 999999999 lies in
  // the past, so its false comes from the plausible range, which starts at 1000000000, and not
  // from the clock.
  const Case cases[] = {
      {"integer", R"({"exp":1700000000})", true},
      {"string of digits", R"({"exp":"1700000000"})", true},
      {"string with plus", R"({"exp":"+1700000000"})", true},
      {"fraction", R"({"exp":1700000000.0})", false},
      {"exponent", R"({"exp":1.7e9})", false},
      {"string with space", R"({"exp":" 1700000000"})", false},
      {"string with fraction", R"({"exp":"1700000000.5"})", false},
      {"lone sign", R"({"exp":"+"})", false},
      {"empty string", R"({"exp":""})", false},
      {"sign twice", R"({"exp":"+-1700000000"})", false},
      {"string overflow", R"({"exp":"99999999999999999999"})", false},
      {"integer above int64", R"({"exp":18446744073709551615})", false},
      {"boolean", R"({"exp":true})", false},
      {"null", R"({"exp":null})", false},
      {"missing", R"({"sub":"x"})", false},
      {"not an object", R"([1700000000])", false},
      {"below the plausible range", R"({"exp":999999999})", false},
      {"lowest plausible", R"({"exp":1000000000})", true},
      {"above the plausible range", R"({"exp":4102444801})", false},
      {"negative", R"({"exp":"-1700000000"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_expired(token_with(c.payload), kNowMs), c.expired);
  }
  // The highest plausible exp is used: expired once its time is reached.
  EXPECT_TRUE(token_expired(token_with(R"({"exp":4102444800})"), 4'102'444'800'000));
  // The same token long before its time, showing that the true above came from the clock.
  EXPECT_FALSE(token_expired(token_with(R"({"exp":4102444800})"), kNowMs));
}

TEST(TokenClaimsTest, ExpiryMarginAndClock) {
  constexpr std::int64_t kExp = 1'700'000'000;
  const std::string token = token_with(R"({"exp":1700000000,"sub":"abc"})");
  struct Case {
    const char* name;
    std::int64_t now_ms;
    bool expired;
  };
  // A token counts as expired from 5 s before its exp. With exp 1700000000 the switch is at
  // 1699999995000 ms, and the first row is one millisecond earlier. Rounding the clock up to whole
  // seconds would make that row fail.
  const Case cases[] = {
      {"6 s before, last millisecond", (kExp - 6) * 1000 + 999, false},
      {"5 s before", (kExp - 5) * 1000, true},
      {"4 s before", (kExp - 4) * 1000, true},
      {"long before", (kExp - 3600) * 1000, false},
      {"long after", (kExp + 3600) * 1000, true},
      {"clock before the epoch", 0, false},
      {"negative clock", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_expired(token, c.now_ms), c.expired);
  }
  // No payload can be read here, so even a clock an hour past kExp does not make the token
  // expired.
  EXPECT_FALSE(token_expired("garbage", (kExp + 3600) * 1000));
}

TEST(TokenClaimsTest, IntegerClaimReadsOtherClaimsAlike) {
  // Covers the digit string, the plain integer and a negative number. The plausible range of the
  // expiry check is not applied here: -3 comes back as it is.
  const auto payload = decode_jwt_payload(token_with(R"({"iat":"1699996400","exp":1700000000,"n":-3})"));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(integer_claim(*payload, "iat"), 1'699'996'400);
  EXPECT_EQ(integer_claim(*payload, "exp"), 1'700'000'000);
  EXPECT_EQ(integer_claim(*payload, "n"), -3);
  EXPECT_EQ(integer_claim(*payload, "missing"), std::nullopt);
  // A payload that is a JSON string, not an object, has no members to look up and yields nullopt,
  // even though its text equals the claim name.
  EXPECT_EQ(integer_claim(core::Json("exp"), "exp"), std::nullopt);
}

TEST(TokenClaimsTest, UserHashOfTheSubject) {
  struct Case {
    const char* name;
    std::string token;
    const char* expected;
  };
  const Case cases[] = {
      {"documented vector", token_with(R"({"sub":"abc"})"), "ef09e0f4895a251d"},
      {"one block exactly", token_with(R"({"sub":"a1b2c3d"})"), "9e2703b637bc35d7"},
      {"just over one block", token_with(R"({"sub":"abcdefg8"})"), "7a4f88c08b3e1a40"},
      {"two blocks exactly", token_with(R"({"sub":"0123456789abcde"})"), "8283e94c24e84630"},
      {"uuid subject", token_with(R"({"sub":"9f1c2b7e-5d3a-4c8e-b1f0-7a6d5e4c3b2a","exp":1})"), "c46d49742ab11edb"},
      {"non-ascii subject", token_with("{\"sub\":\"\xc3\xa7" "a\xc4\x9f" "r\xc4\xb1\"}"), "b62aed92dbad8eff"},
      {"escaped subject", token_with(R"({"sub":"\u00e7a\u011fr\u0131"})"), "b62aed92dbad8eff"},
      {"leading zeros kept", token_with(R"({"sub":"x"})"), "735b2f4734cda621"},
      {"empty subject", token_with(R"({"sub":""})"), "anon"},
      {"numeric subject", token_with(R"({"sub":123})"), "anon"},
      {"no subject", token_with(R"({"exp":1700000000})"), "anon"},
      {"payload not an object", token_with(R"("abc")"), "anon"},
      {"no dot", "abc", "anon"},
      {"garbage", "%%%.@@@.!!!", "anon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_hash_from_token(c.token), c.expected);
  }
  // Same subject, different token: same hash.
  EXPECT_EQ(user_hash_from_token(token_with(R"({"exp":1800000000,"sub":"abc","iat":1})")), "ef09e0f4895a251d");
}

}  // namespace
}  // namespace orvek::services
