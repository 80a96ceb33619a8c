#pragma once
// The two language choices the web UI pushes (interface and coaching) are
// kept as atomic flags in the app state (`ui_english`, `feedback_english`).
// These are the rules for turning the page's value into a flag and the
// coaching flag into the `lang` of an AI request.

#include <string_view>

namespace orvek::coach {

/// English exactly for "en"; "EN", "en-US" and every other value mean Turkish.
[[nodiscard]] constexpr bool is_english_choice(std::string_view lang) noexcept { return lang == "en"; }

/// The `lang` key of the vision and report requests.
[[nodiscard]] constexpr std::string_view request_lang(bool feedback_english) noexcept {
  return feedback_english ? "en" : "tr";
}

}  // namespace orvek::coach
