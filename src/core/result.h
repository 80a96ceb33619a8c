#pragma once
// Expected failures travel as values. An error carries one of the system's
// snake_case code texts ("auth_expired", "capture_blocked") and a detail for
// the log; callers branch on the code, people read the detail.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace orvek {

struct Error {
  std::string code;
  std::string detail;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

/// The failing side of a Result: `return fail("bad_token", "3 segments expected");`
[[nodiscard]] inline tl::unexpected<Error> fail(std::string code, std::string detail = {}) {
  return tl::unexpected<Error>(Error{std::move(code), std::move(detail)});
}

/// Carries an error from one Result type into another unchanged.
[[nodiscard]] inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

/// "code" or "code: detail", for log lines.
[[nodiscard]] inline std::string describe(const Error& error) {
  return error.detail.empty() ? error.code : error.code + ": " + error.detail;
}

}  // namespace orvek
