#pragma once
// The agent vocabulary: the 29 agent names and the ability names that also
// identify an agent. Kay/O is always spelled "kayo"; an agent name handed
// between readers is always one of AGENT_NAMES, and where several match one
// text the earlier one in this order wins.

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

}  // namespace orvek::ocr
