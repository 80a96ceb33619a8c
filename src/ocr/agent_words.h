#pragma once
// The agent vocabulary: the 29 agent names, the ability names that also
// identify an agent, the role words, and the words of the agent-select,
// lock-in and presentation screens. Kay/O is always spelled "kayo"; an
// agent name handed between readers is always one of AGENT_NAMES, and where
// several match one text the earlier one in this order wins.

#include <array>
#include <string_view>

namespace orvek::ocr {

inline constexpr auto AGENT_NAMES = std::to_array<std::string_view>({
    "brimstone", "viper", "omen", "killjoy", "cypher", "sova", "sage", "phoenix", "jett", "reyna", "raze",
    "breach", "skye", "yoru", "astra", "kayo", "chamber", "neon", "fade", "harbor", "gekko", "deadlock", "iso",
    "clove", "vyse", "tejo", "waylay", "miks", "veto"
});
static_assert(AGENT_NAMES.size() == 29);

/// An ability text and the agent it belongs to; abilities match as plain
/// substrings, rows in this order. Veto has none.
struct AbilityAgent {
  std::string_view ability;
  std::string_view agent;
};

inline constexpr auto ABILITY_AGENTS = std::to_array<AbilityAgent>({
    {"stim beacon", "brimstone"}, {"sky smoke", "brimstone"}, {"incendiary", "brimstone"},
    {"orbital strike", "brimstone"}, {"snake bite", "viper"}, {"snakebite", "viper"}, {"poison cloud", "viper"},
    {"toxic screen", "viper"}, {"viper's pit", "viper"}, {"vipers pit", "viper"}, {"shrouded step", "omen"},
    {"paranoia", "omen"}, {"dark cover", "omen"}, {"from the shadows", "omen"}, {"nanoswarm", "killjoy"},
    {"alarmbot", "killjoy"}, {"lockdown", "killjoy"}, {"trapwire", "cypher"}, {"cyber cage", "cypher"},
    {"spycam", "cypher"}, {"neural theft", "cypher"}, {"shock bolt", "sova"}, {"owl drone", "sova"},
    {"recon bolt", "sova"}, {"hunter's fury", "sova"}, {"hunters fury", "sova"}, {"barrier orb", "sage"},
    {"slow orb", "sage"}, {"healing orb", "sage"}, {"resurrection", "sage"}, {"blaze", "phoenix"},
    {"curveball", "phoenix"}, {"hot hands", "phoenix"}, {"run it back", "phoenix"}, {"cloudburst", "jett"},
    {"updraft", "jett"}, {"tailwind", "jett"}, {"blade storm", "jett"}, {"leer", "reyna"}, {"devour", "reyna"},
    {"dismiss", "reyna"}, {"empress", "reyna"}, {"blast pack", "raze"}, {"paint shells", "raze"},
    {"boom bot", "raze"}, {"showstopper", "raze"}, {"aftershock", "breach"}, {"flashpoint", "breach"},
    {"fault line", "breach"}, {"rolling thunder", "breach"}, {"regrowth", "skye"}, {"trailblazer", "skye"},
    {"guiding light", "skye"}, {"seekers", "skye"}, {"blindside", "yoru"}, {"gatecrash", "yoru"},
    {"fakeout", "yoru"}, {"dimensional drift", "yoru"}, {"gravity well", "astra"}, {"nova pulse", "astra"},
    {"nebula", "astra"}, {"astral form", "astra"}, {"cosmic divide", "astra"}, {"frag/ment", "kayo"},
    {"flash/drive", "kayo"}, {"zero/point", "kayo"}, {"null/cmd", "kayo"}, {"fragment", "kayo"},
    {"frag ment", "kayo"}, {"flash drive", "kayo"}, {"flashdrive", "kayo"}, {"zero point", "kayo"},
    {"zeropoint", "kayo"}, {"null cmd", "kayo"}, {"nullcmd", "kayo"}, {"null command", "kayo"},
    {"harmonize", "miks"}, {"m-pulse", "miks"}, {"m pulse", "miks"}, {"mpulse", "miks"}, {"waveform", "miks"},
    {"bassquake", "miks"}, {"trademark", "chamber"}, {"headhunter", "chamber"}, {"rendezvous", "chamber"},
    {"tour de force", "chamber"}, {"fast lane", "neon"}, {"relay bolt", "neon"}, {"high gear", "neon"},
    {"overdrive", "neon"}, {"prowler", "fade"}, {"seize", "fade"}, {"haunt", "fade"}, {"nightfall", "fade"},
    {"cascade", "harbor"}, {"cove", "harbor"}, {"high tide", "harbor"}, {"reckoning", "harbor"},
    {"mosh pit", "gekko"}, {"dizzy", "gekko"}, {"wingman", "gekko"}, {"thrash", "gekko"}, {"gravnet", "deadlock"},
    {"sonic sensor", "deadlock"}, {"barrier mesh", "deadlock"}, {"annihilation", "deadlock"},
    {"contingency", "iso"}, {"undercut", "iso"}, {"double tap", "iso"}, {"kill contract", "iso"},
    {"pick-me-up", "clove"}, {"pick me up", "clove"}, {"meddle", "clove"}, {"ruse", "clove"},
    {"not dead yet", "clove"}, {"razorvine", "vyse"}, {"arc rose", "vyse"}, {"steel garden", "vyse"},
    {"special delivery", "tejo"}, {"stealth drone", "tejo"}, {"guided salvo", "tejo"}, {"armageddon", "tejo"},
    {"refract", "waylay"}, {"saturate", "waylay"}, {"convergent paths", "waylay"}
});
static_assert(ABILITY_AGENTS.size() == 125);

// Role words on the agent cards, tested as plain substrings of lower-cased,
// folded text in this order; the short Turkish "oncu" only as a whole word
// (ROLE_WORD_WHOLE), since it hides inside ordinary words.
inline constexpr auto ROLE_WORD_FRAGMENTS = std::to_array<std::string_view>({
    "duelist", "initiator", "controller", "sentinel", "duellocu", "baslatici", "kontrolcu", "gozcu",
    "kontrol uzman", "kontroluzman"
});
static_assert(ROLE_WORD_FRAGMENTS.size() == 10);
inline constexpr std::string_view ROLE_WORD_WHOLE = "oncu";

// Whole words of the agent-select screens that are never a player's name
// (the agent names are screen vocabulary too).
inline constexpr auto NON_NAME_WORDS = std::to_array<std::string_view>({
    "duelist", "initiator", "controller", "sentinel", "duellocu", "baslatici", "kontrolcu", "gozcu", "oncu",
    "kontrol", "uzmani", "picking", "pickings", "seciyor", "lock", "locked", "lockin", "lockedin", "kilitle",
    "kilitlendi", "kilitliyor"
});
static_assert(NON_NAME_WORDS.size() == 21);

// The lock-in and agent-select vocabularies below are plain substrings of
// lower-cased, folded text unless a comment says otherwise.

// The strip under the agent grid once the player has locked in.
inline constexpr auto LOCK_IN_CONFIRM_WORDS = std::to_array<std::string_view>({
    "locked in", "kilitlendi", "kilitliyor", "locking in", "locked-in"
});
static_assert(LOCK_IN_CONFIRM_WORDS.size() == 5);

// Another player picking or locking ("… seçiyor"), in test order.
inline constexpr auto PICKING_WORDS = std::to_array<std::string_view>({
    "seciyor", "picking", "kilitlend", "kilitliyor", "locked in"
});
static_assert(PICKING_WORDS.size() == 5);

// The lock-in button; the compact forms are matched with every blank removed,
// "lockin" only beside a digit (the countdown), because "blocking" holds it.
inline constexpr auto LOCK_IN_BUTTON_WORDS = std::to_array<std::string_view>({"lock in", "locked in", "kilitle"});
static_assert(LOCK_IN_BUTTON_WORDS.size() == 3);
inline constexpr std::string_view LOCK_IN_COMPACT = "lockedin";
inline constexpr std::string_view LOCK_IN_COMPACT_WITH_DIGIT = "lockin";

// Agent-select chatter that can stand where the in-match agent reader looks.
inline constexpr auto AGENT_SELECT_CHATTER_WORDS = std::to_array<std::string_view>({
    "picking", "locked in", "kilitlend", "kilitliyor", "enemy team", "rakip tak", "seciyor"
});
static_assert(AGENT_SELECT_CHATTER_WORDS.size() == 7);

// Chat lines: a player's name beside an agent name is not the player's agent.
inline constexpr auto CHAT_MARKERS = std::to_array<std::string_view>({
    "(team)", "(all)", "(ali)", "(takim)", "(broadcast)", "spotted", ": "
});
static_assert(CHAT_MARKERS.size() == 7);

// The combat report bleeding into the agent regions names the enemy's agent.
// "killed" counts only when it occurs twice (COMBAT_BLEED_REPEATED), tested
// between the two lists.
inline constexpr auto COMBAT_BLEED_MARKERS = std::to_array<std::string_view>({
    "killed by", "combat report", "outgoing", "incoming"
});
static_assert(COMBAT_BLEED_MARKERS.size() == 4);
inline constexpr std::string_view COMBAT_BLEED_REPEATED = "killed";
inline constexpr auto COMBAT_BLEED_MARKERS_TR = std::to_array<std::string_view>({
    "catisma raporu", "raporu goster", "raporu gizle", "olduren", "oldurul"
});
static_assert(COMBAT_BLEED_MARKERS_TR.size() == 5);

// Mode words of the agent-select corner, in test order.
inline constexpr auto AGENT_SELECT_MODE_WORDS = std::to_array<std::string_view>({
    "spike rush", "competitive", "unrated", "rekabetci", "derecesiz", "deathmatch", "olum maci", "swiftplay",
    "hizli oyun", "team deathmatch", "takim olum maci"
});
static_assert(AGENT_SELECT_MODE_WORDS.size() == 11);

// The presentation screen between agent select and the first round: its
// centre shows VS, the map and the mode above two team columns.
inline constexpr auto PRESENTATION_COLUMN_WORDS = std::to_array<std::string_view>({
    "attack", "defend", "saldir", "savun"
});
static_assert(PRESENTATION_COLUMN_WORDS.size() == 4);
inline constexpr auto PRESENTATION_MODE_WORDS = std::to_array<std::string_view>({
    "spike rush", "spikerush", "competitive", "swiftplay", "unrated", "team deathmatch", "deathmatch"
});
static_assert(PRESENTATION_MODE_WORDS.size() == 7);

// The side header above the player's column, matched in lower-cased text
// that is not folded, so both Turkish spellings are listed.
inline constexpr auto HEADER_ATTACK_WORDS = std::to_array<std::string_view>({
    "attacking", "attackers", "attack", "saldırı", "saldiri", "saldıran", "saldiran"
});
static_assert(HEADER_ATTACK_WORDS.size() == 7);
inline constexpr auto HEADER_DEFEND_WORDS = std::to_array<std::string_view>({
    "defending", "defenders", "defense", "defend", "savunma", "savunan"
});
static_assert(HEADER_DEFEND_WORDS.size() == 6);

}  // namespace orvek::ocr
