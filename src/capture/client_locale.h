#pragma once
// The language the game client runs in, as its launcher stored it in the
// product settings (YAML): the key `locale` directly under the top-level
// mapping `settings`. Only this one shape is read; the file is never written.

#include <optional>
#include <string>
#include <string_view>

namespace orvek::capture {

/// 2 to 12 characters of ASCII letters, digits and "_", with at least one "_".
[[nodiscard]] bool is_acceptable_locale_code(std::string_view code);

/// The locale code of a product settings text, or nothing.
[[nodiscard]] std::optional<std::string> parse_client_locale(std::string_view text);

}  // namespace orvek::capture
