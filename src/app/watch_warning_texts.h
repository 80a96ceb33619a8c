#pragma once
// The player-facing texts of the watch warnings, in Turkish and English, and
// the diagnostic line for a frame that is not 16:9. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::app {

struct WarningText {
  std::string_view title;
  std::string_view message;  // begins with its symbol ("⚠️ " or "ℹ️ ")

  friend bool operator==(const WarningText&, const WarningText&) = default;
};

/// The title and message of a known warning code; none for any other code.
[[nodiscard]] std::optional<WarningText> watch_warning_text(std::string_view code, bool english);

/// The notice for a text-recognition engine that could not be created. A game
/// client running in Turkish (a locale that, trimmed and lower-cased, begins
/// with "tr_") gets the instructions for the Turkish language options; every
/// other case gets the "ocr_unavailable" texts.
[[nodiscard]] WarningText ocr_engine_failure_text(bool english, std::optional<std::string_view> client_locale);

/// "[ASPECT] kare {w}x{h} profil={profile} — {note}" for a newly seen frame size.
[[nodiscard]] std::string aspect_warning_text(std::uint32_t width, std::uint32_t height, bool geometry_gate,
                                              bool scale_normalize);

}  // namespace orvek::app
