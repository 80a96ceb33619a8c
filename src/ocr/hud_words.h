#pragma once
// The built-in vocabularies of the in-round HUD readers: maps and modes, the
// weapon label, side labels, the buy phase and the spectator strip. Entries
// are stored as the readers compare them: lower case, Turkish letters folded
// (see text_match.h), compact forms without blanks where a reader matches
// text run together. Order is behaviour wherever a reader takes the first hit.

#include <array>
#include <string_view>

namespace orvek::ocr {

/// One mode word and the program's key for the mode. Words are matched in
/// lower-cased, folded text with every blank removed, rows in this order.
struct GameModeWord {
  std::string_view key;
  std::string_view word;
};

inline constexpr auto GAME_MODE_WORDS = std::to_array<GameModeWord>({
    {"spike_rush", "spikerush"},
    {"team_deathmatch", "teamdeathmatch"},
    {"team_deathmatch", "takimolummaci"},
    {"deathmatch", "deathmatch"},
    {"deathmatch", "olummaci"},
    {"competitive", "competitive"},
    {"competitive", "rekabet"},
    {"swiftplay", "swiftplay"},
    {"swiftplay", "hizlioyun"},
    {"unrated", "unrated"},
    {"unrated", "dereces"},
    {"escalation", "escalation"},
    {"escalation", "yukselis"},
    {"replication", "replication"},
    {"replication", "kopya"},
});
static_assert(GAME_MODE_WORDS.size() == 15);

// Tested in this order; the first that matches wins.
inline constexpr auto MAP_NAMES = std::to_array<std::string_view>({
    "ascent", "bind", "breeze", "fracture", "haven", "icebox", "lotus", "pearl", "split", "sunset", "abyss",
    "district", "corrode", "summit"
});
static_assert(MAP_NAMES.size() == 14);

// The Gauntlet mode; key "gauntlet".
inline constexpr auto GAUNTLET_WORDS = std::to_array<std::string_view>({
    "gauntlet", "glitched", "galeyan", "gucbozulmasi"
});
static_assert(GAUNTLET_WORDS.size() == 4);

// "premier" names the ranked mode unless the text also holds one of these
// (the Premier team screens and their help pages are not a match).
inline constexpr auto PREMIER_EXCLUDED_WORDS = std::to_array<std::string_view>({
    "takim", "team", "whatis", "samp", "champ", "grup", "group"
});
static_assert(PREMIER_EXCLUDED_WORDS.size() == 7);

// Tested in this order, first found wins; the last three name the melee weapon.
inline constexpr auto KILL_WEAPON_WORDS = std::to_array<std::string_view>({
    "classic", "shorty", "frenzy", "ghost", "sheriff", "bandit", "stinger", "spectre", "bucky", "judge", "bulldog",
    "guardian", "phantom", "vandal", "warden", "marshal", "outlaw", "operator", "ares", "odin", "melee", "knife",
    "blade"
});
static_assert(KILL_WEAPON_WORDS.size() == 23);

// The side words: plain substrings of lower-cased, folded text, and of the
// same text with every blank removed (the engine splits "attacking" into
// "att acking").
inline constexpr auto SIDE_ATTACK_WORDS = std::to_array<std::string_view>({
    "attacking", "attackers", "attack", "saldiri", "saldiran"
});
static_assert(SIDE_ATTACK_WORDS.size() == 5);

inline constexpr auto SIDE_ATTACK_COMPACT_WORDS = std::to_array<std::string_view>({
    "attacker", "attacking", "saldiran"
});
static_assert(SIDE_ATTACK_COMPACT_WORDS.size() == 3);

inline constexpr auto SIDE_DEFENCE_WORDS = std::to_array<std::string_view>({
    "defending", "defenders", "defense", "defend", "savunma", "savunan", "savunucu"
});
static_assert(SIDE_DEFENCE_WORDS.size() == 7);

inline constexpr auto SIDE_DEFENCE_COMPACT_WORDS = std::to_array<std::string_view>({
    "defender", "defending", "savunan", "savunucu"
});
static_assert(SIDE_DEFENCE_COMPACT_WORDS.size() == 4);

// Words that mark a text as a side label.
inline constexpr auto SIDE_LABEL_GATE_WORDS = std::to_array<std::string_view>({
    "spawn", "side", "taraf", "baslang"
});
static_assert(SIDE_LABEL_GATE_WORDS.size() == 4);

// Tried only when the exact side words give no single answer.
inline constexpr auto SIDE_ATTACK_FRAGMENTS = std::to_array<std::string_view>({
    "ttack", "cker side", "sald"
});
static_assert(SIDE_ATTACK_FRAGMENTS.size() == 3);

inline constexpr auto SIDE_DEFENCE_FRAGMENTS = std::to_array<std::string_view>({
    "efend", "ender side", "savun"
});
static_assert(SIDE_DEFENCE_FRAGMENTS.size() == 3);

// Plain substrings of lower-cased, folded text, in this order.
inline constexpr auto BUY_PHASE_WORDS = std::to_array<std::string_view>({
    "buy phase", "buy time", "press b", "to buy", "satin al", "b ve al", "bas: b", "alis fazi"
});
static_assert(BUY_PHASE_WORDS.size() == 8);

// The Turkish buy prompt as the engine garbles it, letters and digits only.
inline constexpr auto BUY_PHASE_MISREADS = std::to_array<std::string_view>({
    "basbveal", "basbeal", "basveal", "basbval"
});
static_assert(BUY_PHASE_MISREADS.size() == 4);

// A buy-menu item line holds one of these as a whole word, next to a weapon
// name and its price.
inline constexpr auto BUY_MENU_ITEM_WORDS = std::to_array<std::string_view>({
    "owned", "mevcut"
});
static_assert(BUY_MENU_ITEM_WORDS.size() == 2);

// Side words that make a numbered banner a round transition.
inline constexpr auto NUMBERED_BANNER_SIDE_FRAGMENTS = std::to_array<std::string_view>({
    "saldir", "savun", "attack", "defend"
});
static_assert(NUMBERED_BANNER_SIDE_FRAGMENTS.size() == 4);

// The watched player's name follows the first of these found, in this order.
inline constexpr auto SPECTATE_NAME_KEYWORDS = std::to_array<std::string_view>({
    "observing", "izleniyor", "izliyor", "spectating", "izlenen", "izlemekte"
});
static_assert(SPECTATE_NAME_KEYWORDS.size() == 6);

// Lower-cased, folded text.
inline constexpr auto SPECTATE_WORDS = std::to_array<std::string_view>({
    "observing", "spectating", "switch player", "izleniyor", "izliyor", "oyuncu degistir", "observando",
    "trocar jogador", "cambiar jugador", "zuschauen", "spieler wechseln", "regarder", "changer de joueur"
});
static_assert(SPECTATE_WORDS.size() == 13);

// Matched in the unchanged text.
inline constexpr auto SPECTATE_WORDS_NATIVE = std::to_array<std::string_view>({
    "наблюдение", "сменить игрока", "観戦", "プレイヤー変更", "관전", "선수 변경"
});
static_assert(SPECTATE_WORDS_NATIVE.size() == 6);

// The switch-player prompt, with forms the engine misreads.
inline constexpr auto SWITCH_PLAYER_FRAGMENTS = std::to_array<std::string_view>({
    "oyunc", "yuncu", "yijnc", "de6i", "degis", "witch pl"
});
static_assert(SWITCH_PLAYER_FRAGMENTS.size() == 6);

}  // namespace orvek::ocr
