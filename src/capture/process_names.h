#pragma once
// Sorting process image names into the classes the CPU figures are summed by,
// and telling the game's own processes apart. Names are compared whole after
// trimming and Unicode lower-casing: "notvalorant.exe" is not the game.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::capture {

enum class ProcessClass : std::uint8_t {
  Oyun = 0,           // the game, its anti-cheat and its launcher
  Tarayici = 1,       // web browsers and web views
  Antivirus = 2,      // security software
  Guncelleyici = 3,   // updaters and system maintenance
  IletisimYayin = 4,  // voice chat, messaging, recording, streaming, overlays
  Diger = 5,          // everything else
};

inline constexpr std::string_view kGameLauncherImage = "VALORANT.exe";
inline constexpr std::string_view kGameShippingImage = "VALORANT-Win64-Shipping.exe";

/// The class's text in log lines ("oyun", "tarayici", ...).
[[nodiscard]] std::string_view process_class_text(ProcessClass value) noexcept;

/// Trimmed (Unicode white space) and lower-cased with full Unicode case
/// mapping; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string normalise_image_name(std::string_view name);

[[nodiscard]] ProcessClass classify_process_name(std::string_view name);

/// True exactly for the game's two image names.
[[nodiscard]] bool is_game_process(std::string_view name);

/// Image names as the system's process filter compares them: whole names,
/// equal apart from ASCII letter case.
[[nodiscard]] bool same_image_name(std::string_view a, std::string_view b) noexcept;

}  // namespace orvek::capture
