#pragma once
// Cutting the callout phrase out of the location line. The engine reads the
// line under the minimap together with whatever sits beside it (the client's
// version and frame-rate overlay, stray digits, a site letter glued to its
// word), so the phrase is found from the place words at its end; the
// structural test then asks whether what is left can name a place at all.

#include <array>
#include <string>
#include <string_view>

namespace orvek::screens {

/// Place nouns that end or start a callout phrase ("logs" and "boba" are
/// listed twice; only membership matters).
inline constexpr auto CALLOUT_PLACE_NOUNS = std::to_array<std::string_view>({
    "site",    "a site",     "b site",   "c site",     "mid",     "lobby",     "long",     "short",   "main",
    "default", "garden",     "spawn",    "heaven",     "hell",    "cubby",     "stairs",   "ramp",    "tower",
    "window",  "cave",       "link",     "connector",  "garage",  "market",    "generator", "kitchen", "showers",
    "tube",    "tunnel",     "tunnels",  "boba",       "tellurium", "courtyard", "pillar", "boathouse", "dish",
    "library", "yard",       "logs",     "mound",      "pyramid", "double doors", "double", "ct",     "t spawn",
    "elbow",   "sewer",      "sewers",   "screens",    "bridge",  "drop",      "rafters",  "vents",   "atrium",
    "fountain", "flowers",   "altar",    "rope",       "hookah",  "u hall",    "a hall",   "b hall",  "rubble",
    "snake",   "art",        "logs",     "boba",       "trophy",  "top",       "bottom",   "tree",    "bend",
    "doors",   "tiles",      "hall",     "gym",        "root",    "waterfall",
});
static_assert(CALLOUT_PLACE_NOUNS.size() == 78);

/// Place nouns that only the game client's own callout names use; counted
/// while ORVEK_TR_GAMEDATA is on.
inline constexpr auto GAMEDATA_PLACE_NOUNS = std::to_array<std::string_view>({
    "hut",  "door",  "upper",  "gravel", "catwalk", "wine",    "teleporter", "bath",   "lamps", "nest", "pocket",
    "belt", "pipes", "yellow", "green",  "orange",  "snowman", "blue",       "boiler", "pallet", "mail", "vent",
});
static_assert(GAMEDATA_PLACE_NOUNS.size() == 22);

/// Pieces of the client's version and frame-rate overlay ("istemci sürümü",
/// "FPS") that the engine mixes into the line.
inline constexpr auto CLIENT_OVERLAY_FRAGMENTS =
    std::to_array<std::string_view>({"istemci", "stemci", "temci", "emci", "emcj", "fps", "surum"});

/// The game sets a site letter so close to its place word that the engine
/// runs the two together ("ASite", "BElbow"): a word made of a site letter
/// and a place noun of four letters or more is split in two. Other words
/// are kept as read.
[[nodiscard]] std::string split_glued_site_letters(std::string_view text);

/// The callout phrase of one location-line text.
[[nodiscard]] std::string extract_callout_phrase(std::string_view text, bool map_has_table);

/// A word that can start a callout phrase: a site letter, "mid", a place noun.
[[nodiscard]] bool is_callout_head_word(std::string_view word);
/// Overlay or digit noise in front of the phrase; `orta_rule` keeps "orta".
[[nodiscard]] bool is_leading_noise_word(bool orta_rule, std::string_view word);
/// At least 5 characters, a site letter, then an l-like character ("blobby").
[[nodiscard]] bool is_glued_site_word(std::string_view word);
/// Whether the text holds a free-standing site letter or a place noun.
[[nodiscard]] bool has_site_or_place_word(std::string_view text, bool gamedata_nouns, bool two_site_bare);

/// The structural test of a canonicalised callout: could it name a place?
[[nodiscard]] bool is_resolvable_callout(std::string_view callout, std::string_view map);

/// Site letters a, b, c, and what the engine makes of an "l" after one.
[[nodiscard]] bool is_site_letter_char(char32_t c) noexcept;
[[nodiscard]] bool is_l_like_char(char32_t c) noexcept;

}  // namespace orvek::screens
