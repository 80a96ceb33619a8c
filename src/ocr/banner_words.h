#pragma once
// The vocabularies of the end-of-round banner, the match-end screens and the
// client menus. "_WORDS" lists are matched in lower-cased, folded text;
// "_COMPACT" lists in the letters-only form of the same text, and hold the
// joined and cut forms the engine produces when it drops blanks or letters.

#include <array>
#include <string_view>

namespace orvek::ocr {

// A won round in the languages the client ships.
inline constexpr auto ROUND_WON_WORDS = std::to_array<std::string_view>({
    "won", "victory", "zafer", "kazandin", "kazandi", "ganaste", "victoria", "vitória", "vitoria", "venceu",
    "gewonnen", "sieg", "gagné", "gagne", "victoire", "выиграно", "победа", "勝利", "ラウンド勝利", "승리", "라운드 승리", "胜利"
});
static_assert(ROUND_WON_WORDS.size() == 22);

// A lost round, same languages.
inline constexpr auto ROUND_LOST_WORDS = std::to_array<std::string_view>({
    "lost", "defeat", "maglubiyet", "yenilgi", "kaybettin", "kaybetti", "perdiste", "derrota", "perdeu",
    "verloren", "niederlage", "perdu", "défaite", "defaite", "проиграно", "поражение", "敗北", "ラウンド敗北", "패배",
    "라운드 패배", "失败"
});
static_assert(ROUND_LOST_WORDS.size() == 21);

inline constexpr auto BANNER_CLUTCH_WORDS = std::to_array<std::string_view>({
    "clutch", "klatch", "team clutch", "tek tabanc"
});
static_assert(BANNER_CLUTCH_WORDS.size() == 4);

inline constexpr auto BANNER_CLUTCH_COMPACT = std::to_array<std::string_view>({
    "clutch", "teamclutch", "clutc", "lutch", "tektabanc", "tktabanca"
});
static_assert(BANNER_CLUTCH_COMPACT.size() == 6);

inline constexpr auto BANNER_FLAWLESS_WORDS = std::to_array<std::string_view>({
    "flawless", "kusursuz", "team flawless", "tertemiz"
});
static_assert(BANNER_FLAWLESS_WORDS.size() == 4);

inline constexpr auto BANNER_FLAWLESS_COMPACT = std::to_array<std::string_view>({
    "flawless", "teamflawless", "awless", "flawle", "kusursuz", "ertemiz"
});
static_assert(BANNER_FLAWLESS_COMPACT.size() == 6);

// The bare word "ace" is matched as a whole word, not from this list.
inline constexpr auto BANNER_ACE_WORDS = std::to_array<std::string_view>({
    "team ace"
});
static_assert(BANNER_ACE_WORDS.size() == 1);

inline constexpr auto BANNER_ACE_COMPACT = std::to_array<std::string_view>({
    "teamace"
});
static_assert(BANNER_ACE_COMPACT.size() == 1);

inline constexpr auto BANNER_THRIFTY_WORDS = std::to_array<std::string_view>({
    "thrifty", "tutumlu", "ekonomik", "team thrifty"
});
static_assert(BANNER_THRIFTY_WORDS.size() == 4);

inline constexpr auto BANNER_THRIFTY_COMPACT = std::to_array<std::string_view>({
    "thrifty", "teamthrifty", "hrifty", "thrift", "tutumlu", "ekonomik"
});
static_assert(BANNER_THRIFTY_COMPACT.size() == 6);

// Enemy and elimination sublines, as the modifier path reads them.
inline constexpr auto BANNER_ENEMY_WORDS = std::to_array<std::string_view>({
    "enemy", "dusman", "rakip", "rakib"
});
static_assert(BANNER_ENEMY_WORDS.size() == 4);

inline constexpr auto BANNER_ELIMINATED_WORDS = std::to_array<std::string_view>({
    "elimina", "eliminated", "team elendi", "takim elendi", "yok edil"
});
static_assert(BANNER_ELIMINATED_WORDS.size() == 5);

inline constexpr auto BANNER_ELIMINATED_COMPACT = std::to_array<std::string_view>({
    "eliminat", "teamelimin", "yokedil"
});
static_assert(BANNER_ELIMINATED_COMPACT.size() == 3);

inline constexpr auto BANNER_TEAM_ELIMINATED_WORDS = std::to_array<std::string_view>({
    "team eliminated", "team elimina", "team elendi", "takim elendi"
});
static_assert(BANNER_TEAM_ELIMINATED_WORDS.size() == 4);

inline constexpr auto BANNER_TEAM_ELIMINATED_COMPACT = std::to_array<std::string_view>({
    "teameliminated", "teamelimina"
});
static_assert(BANNER_TEAM_ELIMINATED_COMPACT.size() == 2);

// "Takım yok edildi" and its usual first-letter loss.
inline constexpr auto BANNER_TEAM_DESTROYED_WORDS = std::to_array<std::string_view>({
    "takim yok edil", "akim yok edil"
});
static_assert(BANNER_TEAM_DESTROYED_WORDS.size() == 2);

inline constexpr auto BANNER_TEAM_DESTROYED_COMPACT = std::to_array<std::string_view>({
    "kimyokedil"
});
static_assert(BANNER_TEAM_DESTROYED_COMPACT.size() == 1);

// Destroyed-device notices, which share the banner area but end no round.
inline constexpr auto BANNER_UTILITY_DESTROYED_WORDS = std::to_array<std::string_view>({
    "tuzak", "sensor", "taret", "alarm", "kamera", "bariyer", "duvar", "kafes", "trap", "sonic", "turret",
    "alarmbot", "camera", "wall", "destroyed"
});
static_assert(BANNER_UTILITY_DESTROYED_WORDS.size() == 15);

// "Kıyıma uğradı".
inline constexpr auto BANNER_MASSACRE_WORDS = std::to_array<std::string_view>({
    "kiyima", "ugradi"
});
static_assert(BANNER_MASSACRE_WORDS.size() == 2);

inline constexpr auto BANNER_MASSACRE_COMPACT = std::to_array<std::string_view>({
    "kiyima"
});
static_assert(BANNER_MASSACRE_COMPACT.size() == 1);

// Enemy words of the path that found no won or lost word.
inline constexpr auto BANNER_ENEMY_NO_WORD_WORDS = std::to_array<std::string_view>({
    "enemy", "rakip", "dusman"
});
static_assert(BANNER_ENEMY_NO_WORD_WORDS.size() == 3);

inline constexpr auto BANNER_ENEMY_NO_WORD_COMPACT = std::to_array<std::string_view>({
    "enemy", "dusman"
});
static_assert(BANNER_ENEMY_NO_WORD_COMPACT.size() == 2);

// Pieces of a team subline that may still grow into a round banner.
inline constexpr auto BANNER_PARTIAL_WORDS = std::to_array<std::string_view>({
    "team elimin", "elimina", "eliminated", "enemy team", "takim elendi", "team elim", "yok edil", "kiyima"
});
static_assert(BANNER_PARTIAL_WORDS.size() == 8);

inline constexpr auto BANNER_PARTIAL_COMPACT = std::to_array<std::string_view>({
    "teamelimin", "eliminat", "enemyteam", "teamelim", "yokedil", "kiyima"
});
static_assert(BANNER_PARTIAL_COMPACT.size() == 6);

// Team sublines that make a reading strong.
inline constexpr auto BANNER_TEAM_MARKER_WORDS = std::to_array<std::string_view>({
    "team elimin", "elimina", "eliminated", "enemy team", "enemy", "takim elendi", "team elim", "takim yok edil",
    "akim yok edil", "kiyima", "ugradi"
});
static_assert(BANNER_TEAM_MARKER_WORDS.size() == 11);

inline constexpr auto BANNER_TEAM_MARKER_COMPACT = std::to_array<std::string_view>({
    "teamelimin", "eliminat", "enemyteam", "teamelim", "kimyokedil", "kiyima", "dusmantakim"
});
static_assert(BANNER_TEAM_MARKER_COMPACT.size() == 7);

// A won banner without a lost word that holds this counts as a team wipe.
inline constexpr auto BANNER_TEAM_DESTROYED_CUT = std::to_array<std::string_view>({
    "kimyok"
});
static_assert(BANNER_TEAM_DESTROYED_CUT.size() == 1);

// Includes the engine's "$" and "f" misreads of "ş".
inline constexpr auto BANNER_SPIKE_PLANTED_WORDS = std::to_array<std::string_view>({
    "spike planted", "bomba yerlestirildi", "bomba kuruldu", "spike yerlestirildi", "spike yerle$tirildi",
    "spike yerleftirildi"
});
static_assert(BANNER_SPIKE_PLANTED_WORDS.size() == 6);

inline constexpr auto BANNER_DEFUSED_WORDS = std::to_array<std::string_view>({
    "imha edil", "defus"
});
static_assert(BANNER_DEFUSED_WORDS.size() == 2);

inline constexpr auto BANNER_DEFUSED_COMPACT = std::to_array<std::string_view>({
    "mhaedil", "defus"
});
static_assert(BANNER_DEFUSED_COMPACT.size() == 2);

inline constexpr auto BANNER_DETONATED_WORDS = std::to_array<std::string_view>({
    "patlad", "detonat"
});
static_assert(BANNER_DETONATED_WORDS.size() == 2);

inline constexpr auto BANNER_DETONATED_COMPACT = std::to_array<std::string_view>({
    "patlad", "detonat"
});
static_assert(BANNER_DETONATED_COMPACT.size() == 2);

// Team words and fragments that decide how a round ended.
inline constexpr auto BANNER_TEAM_WORDS = std::to_array<std::string_view>({
    "takim", "team"
});
static_assert(BANNER_TEAM_WORDS.size() == 2);

inline constexpr auto BANNER_TEAM_COMPACT_FRAGMENTS = std::to_array<std::string_view>({
    "minat", "kiyim"
});
static_assert(BANNER_TEAM_COMPACT_FRAGMENTS.size() == 2);

// The spike-carrier notice, letters-only text.
inline constexpr auto SPIKE_CARRIER_FRAGMENTS = std::to_array<std::string_view>({
    "spikesende", "havethespik", "llyplant"
});
static_assert(SPIKE_CARRIER_FRAGMENTS.size() == 3);

inline constexpr auto SPIKE_PLANTING_FRAGMENTS = std::to_array<std::string_view>({
    "yerles", "stiriyor"
});
static_assert(SPIKE_PLANTING_FRAGMENTS.size() == 2);

// The post-match progression screen.
inline constexpr auto PROGRESSION_WORDS = std::to_array<std::string_view>({
    "progression", "ap to level", "xp earned", "time played", "match summary", "mac ozeti", "back to lobby",
    "lobiye don", "lobby'e don", "track your rank", "kademeni gormek", "kademesi ilerleme", "ilerleme ozet",
    "oynama suresi", "kazanim detay", "skirmish ascension", "skirmish: ascension", "ascension track", "rank up"
});
static_assert(PROGRESSION_WORDS.size() == 19);

inline constexpr auto MATCH_VICTORY_WORDS = std::to_array<std::string_view>({
    "victory", "zafer", "match victory", "mac zaferi"
});
static_assert(MATCH_VICTORY_WORDS.size() == 4);

inline constexpr auto MATCH_DEFEAT_WORDS = std::to_array<std::string_view>({
    "defeat", "maglubiyet", "yenildin", "yenilgi", "match defeat", "mac maglubiyeti"
});
static_assert(MATCH_DEFEAT_WORDS.size() == 6);

// Matched as whole words. A Turkish round banner can carry the same words as
// the match-end title ("zafer", "yenilgi", "maglubiyet"); "tur" is the
// Turkish client's word for a round, so it marks a per-round banner too.
inline constexpr auto ROUND_WORDS = std::to_array<std::string_view>({
    "round", "raund", "raunt", "tur"
});
static_assert(ROUND_WORDS.size() == 4);

// Client menus after a match.
inline constexpr auto CLIENT_MENU_WORDS = std::to_array<std::string_view>({
    "playercards", "player cards", "premier", "collection", "battlepass", "battle pass", "gundelikler"
});
static_assert(CLIENT_MENU_WORDS.size() == 7);

// Spike-carrier notice, letters-only text: "you have the spike" may come
// apart, and the Turkish notice names a teammate planting.
inline constexpr std::string_view SPIKE_CARRIER_YOU_HAVE = "youhave";
inline constexpr std::string_view SPIKE_CARRIER_SPIKE_CUT = "spik";
inline constexpr std::string_view SPIKE_CARRIER_TEAMMATE = "arkadas";

// The match-point title of the buy phase: fragments of the alphanumeric-only
// text, and whole tokens of the folded text.
inline constexpr auto MATCH_POINT_FRAGMENTS = std::to_array<std::string_view>({
    "karsilasm", "matchp"
});
static_assert(MATCH_POINT_FRAGMENTS.size() == 2);

inline constexpr auto MATCH_POINT_TOKENS = std::to_array<std::string_view>({
    "match", "sayisi"
});
static_assert(MATCH_POINT_TOKENS.size() == 2);

// "Last round before swap" / "taraf degistirmeden onceki son tur".
inline constexpr auto HALF_TIME_FRAGMENTS = std::to_array<std::string_view>({
    "degistirmeden", "swap"
});
static_assert(HALF_TIME_FRAGMENTS.size() == 2);

// The kill banner: the English anchor, and the Turkish one in folded form
// ("öldüren"), which comes before the agent.
inline constexpr std::string_view KILLED_BY_ANCHOR = "killed by";
inline constexpr std::string_view TR_KILLER_ANCHOR = "olduren";

// Column headers of the Turkish scoreboard, which also follow "öldüren".
inline constexpr auto TR_SCOREBOARD_WORDS = std::to_array<std::string_view>({
    "ulti", "muhimmat", "kredi", "ping", "kda"
});
static_assert(TR_SCOREBOARD_WORDS.size() == 5);

/// A kill weapon and the buy it stands for; melee weapons have no class.
struct WeaponBuyClass {
  std::string_view weapon;
  std::string_view class_text;
};

inline constexpr auto WEAPON_BUY_CLASSES = std::to_array<WeaponBuyClass>({
    {"vandal", "full-buy silah"}, {"phantom", "full-buy silah"}, {"operator", "full-buy silah"},
    {"odin", "full-buy silah"}, {"ares", "full-buy silah"}, {"warden", "full-buy silah"},
    {"spectre", "orta-buy silah"}, {"stinger", "orta-buy silah"}, {"bulldog", "orta-buy silah"},
    {"marshal", "orta-buy silah"}, {"guardian", "orta-buy silah"}, {"outlaw", "orta-buy silah"},
    {"judge", "orta-buy silah"}, {"bucky", "orta-buy silah"},
    {"classic", "eco/pistol silah"}, {"shorty", "eco/pistol silah"}, {"frenzy", "eco/pistol silah"},
    {"ghost", "eco/pistol silah"}, {"sheriff", "eco/pistol silah"}, {"bandit", "eco/pistol silah"}
});
static_assert(WEAPON_BUY_CLASSES.size() == 20);

}  // namespace orvek::ocr
