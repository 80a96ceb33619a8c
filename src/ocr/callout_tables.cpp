// The per-map callout data. Kept apart from the code that indexes it so the
// tables read as the data they are.

#include "ocr/callout_tables.h"

namespace orvek::ocr {
namespace {

// Supplies the constant name data behind callout recognition: for each of thirteen maps, one list
// of canonical names and one list of English and Turkish pairs. The lists are private to this
// unit, and readers reach them through two exported arrays of spans, so no name is copied here.
// Names stand in byte order, which settles the result wherever a lookup takes the first hit. The
// pairs are not sorted, but the English side of each is also a name in the same map's list, so a
// rename has to change both.
constexpr auto kAbyssNames = std::to_array<std::string_view>({
    "a bridge", "a default", "a link", "a lobby", "a main", "a secret", "a security", "a site", "a tower",
    "a vent", "ascender", "attacker spawn", "b danger", "b default", "b link", "b lobby", "b main", "b nest",
    "b site", "b tower", "defender spawn", "mid", "mid bend", "mid bottom", "mid catwalk", "mid library",
    "mid top", "void"
});
// "catwalk" is listed alone as well as in "mid catwalk", so it is not a mid-only name here, while
// on abyss, which has just "mid catwalk", it is. In "back b" and "ct b" the letter comes last, so
// they do not count as a word behind a site letter.
constexpr auto kAscentNames = std::to_array<std::string_view>({
    "a garden", "a link", "a lobby", "a main", "a rafters", "a short", "a site", "a tree", "a window",
    "a wine", "b boat house", "b lanes", "b link", "b lobby", "b main", "b site", "back b", "boathouse",
    "catwalk", "closet", "ct", "ct b", "cubby", "defender spawn b", "dice", "garden", "gen", "generator",
    "heaven", "hell", "market", "market kapısı", "mid", "mid bottom", "mid catwalk", "mid courtyard",
    "mid cubby", "mid link", "mid market", "mid pizza", "mid top", "pizza", "rafters", "switch", "top mid",
    "tree", "window", "wine"
});
// No entry contains "mid", so is_mid_only_name cannot be true on this map. "arka bahçe" and
// "hamam" are canonical names in their Turkish spelling; the byte-for-byte test takes "arka bahçe"
// but not "arka bahce".
constexpr auto kBindNames = std::to_array<std::string_view>({
    "a bath", "a cubby", "a default", "a exit", "a heaven", "a hell", "a lamps", "a link", "a lobby",
    "a short", "a showers", "a site", "a teleporter", "a tower", "arka bahçe", "attacker side cave",
    "b default", "b elbow", "b exit", "b fountain", "b garden", "b hall", "b hookah", "b link", "b long",
    "b short", "b site", "b teleporter", "b window", "bath", "elbow", "garden", "hall", "hamam", "heaven",
    "hell", "hookah", "lamps", "long", "short", "showers", "teleporter", "triple box", "window"
});
// Order decides the spelling here: "halls" and the last word of "mid hall" share the key "hall",
// and callout_word_in_table gives "halls" because it stands first. "a pyramid" likewise comes
// before "a pyramids", whose key is the same.
constexpr auto kBreezeNames = std::to_array<std::string_view>({
    "a bridge", "a lobby", "a main", "a pyramid", "a pyramids", "a ramp", "a shop", "a site", "attacker spawn",
    "b back", "b elbow", "b main", "b site", "b tunnel", "b wall", "b window", "chute", "cubby",
    "defender side arches", "defender spawn", "doors", "elbow", "halls", "mid", "mid bottom", "mid cannon",
    "mid hall", "mid nest", "mid pillar", "mid top", "mid wood doors", "nest", "pyramid", "window"
});
// The comparison key keeps word order, so "mid top" and "top mid" need an entry each, as do "mid
// bottom" and "bottom mid". No spawn is listed; lookups find those in SPAWN_NAMES, which they walk
// after this list.
constexpr auto kCorrodeNames = std::to_array<std::string_view>({
    "a crane", "a elbow", "a link", "a lobby", "a main", "a pocket", "a site", "a yard", "b arch", "b elbow",
    "b link", "b lobby", "b main", "b site", "b tower", "bottom mid", "elbow", "mid", "mid bottom",
    "mid stairs", "mid top", "mid window", "pocket", "stairs", "top mid", "tower", "yard"
});
// "attacker side bridge" is the only name of three words, the least match_long_name_suffix_in
// accepts: of "near attacker side bridge" the four-word tail fails and the three-word tail
// matches.
constexpr auto kFractureNames = std::to_array<std::string_view>({
    "a default", "a dish", "a door", "a drop", "a gate", "a hall", "a link", "a main", "a rope", "a site",
    "attacker side bridge", "b arcade", "b bench", "b canteen", "b default", "b generator", "b link", "b main",
    "b site", "b tower", "b tree", "b tunnel", "ct spawn", "defender spawn", "mid", "zip line"
});
// "c cubby" and "c lobby" differ enough to be two names but lie one character each from "c cobby",
// so the near-miss test reports several and picks neither. "sewer" exists only as "a sewer" and
// counts as a letterless site name here, unlike on split, where it is a name itself.
constexpr auto kHavenNames = std::to_array<std::string_view>({
    "a default", "a garden", "a heaven", "a hell", "a link", "a lobby", "a long", "a sewer", "a short",
    "a site", "a tower", "b back", "b default", "b site", "c cubby", "c default", "c garage", "c link",
    "c lobby", "c long", "c platform", "c site", "c window", "ct spawn", "garage", "mid", "mid courtyard",
    "mid doors", "mid window", "plat"
});
// "a screen" and "a screens" fall together under the key "a screen", yet both stay listed because
// is_table_callout_or_spawn compares the bytes and not the key.
constexpr auto kIceboxNames = std::to_array<std::string_view>({
    "a belt", "a box", "a default", "a main", "a nest", "a pipes", "a rafters", "a screen", "a screens",
    "a site", "a zip", "b back", "b cubby", "b default", "b fence", "b garage", "b green", "b hall", "b hut",
    "b kitchen", "b main", "b orange", "b site", "b snow pile", "b snowman", "b tube", "b yellow", "belt",
    "blue", "boiler", "ct spawn", "green", "kitchen", "mid", "mid blue", "mid boiler", "mid pallet", "nest",
    "orange", "pallet", "pipes", "rafters", "screens", "snowman", "t spawn", "tube", "yellow", "zip line"
});
// Like haven, this map has names behind the letter c. "mound" counts as a letterless site name
// solely through "c mound", whereas "waterfall" does not, being listed alone too.
constexpr auto kLotusNames = std::to_array<std::string_view>({
    "a default", "a door", "a drop", "a hut", "a link", "a lobby", "a main", "a root", "a rubble", "a site",
    "a stairs", "a top", "a tree", "b default", "b main", "b pillars", "b site", "b upper", "c bend",
    "c default", "c door", "c gravel", "c hall", "c link", "c lobby", "c main", "c mound", "c site",
    "c waterfall", "mid", "mid link", "silent drop", "waterfall"
});
// Short names limit the near-miss test: "a rt" is one letter short of "a art" but has only three
// letters, under the minimum of four, so no name is offered.
constexpr auto kPearlNames = std::to_array<std::string_view>({
    "a art", "a ct", "a default", "a dugout", "a flowers", "a link", "a main", "a restaurant", "a secret",
    "a site", "b club", "b default", "b hall", "b link", "b main", "b ramp", "b screen", "b site", "b tower",
    "b tunnel", "ct spawn", "defender side records", "defender side water", "mid", "mid connector",
    "mid doors", "mid plaza", "mid shops", "mid top", "t spawn"
});
// "mail" and "main" are one letter apart. "a mail" still does not become "a main" in the near-miss
// test, because "a" and "mail" are both words of names in this list.
constexpr auto kSplitNames = std::to_array<std::string_view>({
    "a back", "a ct", "a default", "a elbow", "a lobby", "a main", "a rafters", "a ramp", "a ramps",
    "a screens", "a sewer", "a site", "a tower", "b alley", "b back", "b ct", "b default", "b garage",
    "b link", "b lobby", "b main", "b pillar", "b rafters", "b site", "b stairs", "b tower", "ct spawn",
    "elbow", "garage", "heaven", "link", "lobby", "mail", "mid", "mid bottom", "mid mail", "mid rope",
    "mid top", "mid vent", "pillar", "rafters", "ramp", "rope", "screens", "sewer", "t spawn", "tower", "vent"
});
// The key drops only a final "s" and only from words over 3 bytes: "boxes" becomes "boxe", which
// does not equal "box", while "triples" becomes "triple".
constexpr auto kSummitNames = std::to_array<std::string_view>({
    "a art", "a cave", "a garden", "a hall", "a link", "a lobby", "a main", "a site", "a wall", "b ct",
    "b drop", "b gym", "b link", "b lobby", "b main", "b site", "b tower", "b trophy", "b wall", "boxes",
    "close box", "ct", "double box", "mid", "mid bend", "mid bottom", "mid fountain", "mid tiles", "mid top",
    "mid wall", "mid window", "plant", "triples"
});
// "courtyard" and "tiles" are names of their own beside "mid courtyard" and "mid tiles", so
// neither is a mid-only name here; on ascent "courtyard" is one.
constexpr auto kSunsetNames = std::to_array<std::string_view>({
    "a alley", "a elbow", "a link", "a lobby", "a main", "a site", "b boba", "b lobby", "b main", "b market",
    "b market kapısı", "b site", "boba", "courtyard", "ct spawn", "market", "market kapısı", "mid",
    "mid bottom", "mid courtyard", "mid tiles", "mid top", "t spawn", "tiles"
});
// "orta geçit" leaves the one-word tail "geçit" for "catwalk", and "a gizli geçit" the two-word
// tail "gizli", "geçit" for "secret". The index keeps the two kinds in separate lists, so the
// shared word does not make them collide.
constexpr auto kAbyssPairs = std::to_array<CalloutPair>({
    {"a bridge", "a köprü"}, {"a link", "a bağlantı"}, {"a lobby", "a lobi"}, {"a main", "a ana"},
    {"a site", "a bölge"}, {"a tower", "a kule"}, {"mid bend", "orta dönemeç"}, {"b link", "b bağlantı"},
    {"b lobby", "b lobi"}, {"b main", "b ana"}, {"b nest", "b balkon"}, {"mid bottom", "orta alt"},
    {"b site", "b bölge"}, {"mid catwalk", "orta geçit"}, {"b danger", "b uçurum"},
    {"mid library", "orta kütüphane"}, {"a secret", "a gizli geçit"}, {"a security", "a güvenlik"},
    {"mid top", "orta üst"}, {"b tower", "b kule"}, {"a vent", "a havalandırma"}
});
// The list has "a link" and "b link" as names, but only "mid link" is paired, so the tail
// "bağlantı" for "link" comes from "orta bağlantı" alone.
constexpr auto kAscentPairs = std::to_array<CalloutPair>({
    {"a tree", "a ağaç"}, {"a lobby", "a lobi"}, {"a main", "a ana"}, {"a window", "a pencere"},
    {"a site", "a bölge"}, {"b lobby", "b lobi"}, {"b main", "b ana"}, {"b boat house", "b kayıkhane"},
    {"mid bottom", "orta alt"}, {"b site", "b bölge"}, {"mid catwalk", "orta geçit"},
    {"mid cubby", "orta hücre"}, {"a garden", "a bahçe"}, {"mid market", "orta pazar yeri"},
    {"mid courtyard", "orta avlu"}, {"mid link", "orta bağlantı"}, {"mid pizza", "orta pizza"},
    {"a rafters", "a kirişler"}, {"mid top", "orta üst"}, {"a wine", "a şarap"}
});
// "dönemeç" is "elbow" on this map, while TR_EN_CALLOUT_WORDS turns "donemec" into "bend", a word
// no name here contains. The pair holds the reading that fits the map.
constexpr auto kBindPairs = std::to_array<CalloutPair>({
    {"a exit", "a çıkış"}, {"a link", "a bağlantı"}, {"a lobby", "a lobi"}, {"a short", "a kısa"},
    {"a site", "a bölge"}, {"a teleporter", "a ışınlayıcı"}, {"b exit", "b çıkış"}, {"b hall", "b salon"},
    {"b link", "b bağlantı"}, {"b fountain", "b çeşme"}, {"b long", "b uzun"}, {"b short", "b kısa"},
    {"b site", "b bölge"}, {"b teleporter", "b ışınlayıcı"}, {"b window", "b pencere"}, {"a bath", "a hamam"},
    {"attacker side cave", "saldıran taraf mağara"}, {"a cubby", "a hücre"}, {"b elbow", "b dönemeç"},
    {"b garden", "b bahçe"}, {"a lamps", "a lambalar"}, {"a tower", "a kule"}
});
// "orta top" is "mid cannon", and "mid top" is "orta üst"; the Turkish "top" must not be taken for
// the English one. "a dükkân" is keyed after circumflex folding, as "a dükkan".
constexpr auto kBreezePairs = std::to_array<CalloutPair>({
    {"mid hall", "orta salon"}, {"a bridge", "a köprü"}, {"defender side arches", "savunan taraf kemerler"},
    {"mid wood doors", "orta ahşap kapılar"}, {"mid pillar", "orta sütun"}, {"mid top", "orta üst"},
    {"mid nest", "orta kule"}, {"b window", "b pencere"}, {"b main", "b ana"}, {"b elbow", "b dönemeç"},
    {"b site", "b bölge"}, {"b tunnel", "b tünel"}, {"a ramp", "a rampa"}, {"b back", "b arka"},
    {"b wall", "b duvar"}, {"mid cannon", "orta top"}, {"mid bottom", "orta alt"}, {"a lobby", "a lobi"},
    {"a shop", "a dükkân"}, {"a site", "a bölge"}, {"a pyramids", "a piramitler"}
});
// "b kiriş" stands for "b arch" here, though the general word list gives "rafters" for "kiris",
// and this map has no rafters.
constexpr auto kCorrodePairs = std::to_array<CalloutPair>({
    {"a crane", "a vinç"}, {"a elbow", "a dönemeç"}, {"a link", "a bağlantı"}, {"a lobby", "a lobi"},
    {"a main", "a ana"}, {"a pocket", "a köşe"}, {"a site", "a bölge"}, {"a yard", "a avlu"},
    {"b arch", "b kiriş"}, {"b elbow", "b dönemeç"}, {"b link", "b bağlantı"}, {"b lobby", "b lobi"},
    {"b main", "b ana"}, {"mid bottom", "orta alt"}, {"b site", "b bölge"}, {"b tower", "b kule"},
    {"mid stairs", "orta merdivenler"}, {"mid window", "orta pencere"}, {"mid top", "orta üst"}
});
// "a rampa" means "a drop" here and "a ramp" on breeze, so pairs of different maps cannot share
// one index. "saldıran taraf köprü" loses its side prefix and leaves the tail "köprü" for
// "bridge".
constexpr auto kFracturePairs = std::to_array<CalloutPair>({
    {"attacker side bridge", "saldıran taraf köprü"}, {"b bench", "b bank"}, {"b arcade", "b avlu"},
    {"b tower", "b kule"}, {"b site", "b bölge"}, {"b generator", "b jeneratör"}, {"b link", "b bağlantı"},
    {"b canteen", "b kantin"}, {"a link", "a bağlantı"}, {"b main", "b ana"}, {"b tree", "b ağaç"},
    {"b tunnel", "b tünel"}, {"a hall", "a hol"}, {"a door", "a kapı"}, {"a rope", "a halat"},
    {"a main", "a ana"}, {"a site", "a bölge"}, {"a drop", "a rampa"}, {"a dish", "a çanak"},
    {"a gate", "a giriş"}
});
// "a uzun" and "c uzun" both leave the tail "uzun"; the first pair keeps it, and both mean "long".
// Reordering matters only if two pairs with one tail ever differ in English.
constexpr auto kHavenPairs = std::to_array<CalloutPair>({
    {"a garden", "a bahçe"}, {"a link", "a bağlantı"}, {"a lobby", "a lobi"}, {"a long", "a uzun"},
    {"a sewer", "a kanalizasyon"}, {"a site", "a bölge"}, {"b back", "b arka"}, {"b site", "b bölge"},
    {"c link", "c bağlantı"}, {"c lobby", "c lobi"}, {"c long", "c uzun"}, {"c garage", "c garaj"},
    {"c window", "c pencere"}, {"c site", "c bölge"}, {"c cubby", "c hücre"}, {"mid doors", "orta kapılar"},
    {"mid courtyard", "orta avlu"}, {"mid window", "orta pencere"}, {"a tower", "a kule"}
});
// The Turkish side decides whether a tail has one word or several: "b kardan adam" is a two-word
// tail although its English tail "snowman" is one word. "a kule" is "a nest" here, not a tower.
constexpr auto kIceboxPairs = std::to_array<CalloutPair>({
    {"b garage", "b garaj"}, {"a belt", "a bant"}, {"a nest", "a kule"}, {"a pipes", "a boru"},
    {"a rafters", "a kirişler"}, {"a screen", "a ekran"}, {"a site", "a bölge"}, {"b yellow", "b sarı"},
    {"b back", "b arka"}, {"b cubby", "b hücre"}, {"b green", "b yeşil"}, {"b hall", "b salon"},
    {"b hut", "b kulübe"}, {"b kitchen", "b mutfak"}, {"b orange", "b turuncu"}, {"b site", "b bölge"},
    {"b snowman", "b kardan adam"}, {"b snow pile", "b kar yığını"}, {"b tube", "b geçit"},
    {"mid blue", "orta mavi"}, {"mid boiler", "orta kazan dairesi"}, {"mid pallet", "orta palet"},
    {"b fence", "b çit"}
});
// Capitals such as "A KAPI" lower-case to "a kapi"; the stored key of "a kapı" is read with "ı" as
// "i" too, so the two meet at "a door".
constexpr auto kLotusPairs = std::to_array<CalloutPair>({
    {"a top", "a üst"}, {"a drop", "a yamaç"}, {"a site", "a bölge"}, {"a hut", "a kulübe"},
    {"a tree", "a ağaç"}, {"a door", "a kapı"}, {"a main", "a ana"}, {"a rubble", "a harabe"},
    {"a root", "a kök"}, {"a lobby", "a lobi"}, {"c lobby", "c lobi"}, {"b pillars", "b sütunlar"},
    {"b main", "b ana"}, {"c door", "c kapı"}, {"b site", "b bölge"}, {"a link", "a bağlantı"},
    {"b upper", "b yukarı"}, {"c waterfall", "c şelale"}, {"c link", "c bağlantı"},
    {"a stairs", "a merdivenler"}, {"c mound", "c tepe"}, {"c main", "c ana"}, {"c bend", "c dönemeç"},
    {"c site", "c bölge"}, {"c hall", "c hol"}, {"c gravel", "c çakıllık"}
});
// "geçit" is "link" here and "bağlantı" is "connector". Word-by-word translation of "orta
// bağlantı" would give "mid link", which is no name of this map.
constexpr auto kPearlPairs = std::to_array<CalloutPair>({
    {"b hall", "b salon"}, {"mid doors", "orta kapılar"}, {"mid connector", "orta bağlantı"},
    {"defender side water", "savunan taraf su"}, {"a flowers", "a çiçekçi"}, {"a secret", "a gizem"},
    {"a dugout", "a çukur"}, {"a site", "a bölge"}, {"defender side records", "savunan taraf plakçı"},
    {"mid top", "orta üst"}, {"b tunnel", "b tünel"}, {"b tower", "b kule"}, {"a main", "a ana"},
    {"a restaurant", "a restoran"}, {"b link", "b geçit"}, {"a art", "a resim"}, {"a link", "a geçit"},
    {"mid plaza", "orta meydan"}, {"mid shops", "orta dükkân"}, {"b club", "b kulüp"}, {"b ramp", "b rampa"},
    {"b main", "b ana"}, {"b site", "b bölge"}, {"b screen", "b ekran"}
});
// "a rampalar" and "a ekranlar" lead to the plural names "a ramps" and "a screens", as stored. "b
// ara sokak" has three words, so it can also match as a long Turkish name.
constexpr auto kSplitPairs = std::to_array<CalloutPair>({
    {"a back", "a arka"}, {"a lobby", "a lobi"}, {"a main", "a ana"}, {"a rafters", "a kirişler"},
    {"a ramps", "a rampalar"}, {"a screens", "a ekranlar"}, {"a sewer", "a kanalizasyon"},
    {"a site", "a bölge"}, {"a tower", "a kule"}, {"b alley", "b ara sokak"}, {"b back", "b arka"},
    {"b link", "b bağlantı"}, {"b garage", "b garaj"}, {"b rafters", "b kirişler"}, {"b site", "b bölge"},
    {"b stairs", "b merdivenler"}, {"b tower", "b kule"}, {"b lobby", "b lobi"}, {"mid bottom", "orta alt"},
    {"mid mail", "orta posta"}, {"mid top", "orta üst"}, {"mid vent", "orta havalandırma"}
});
// "mid tiles" is "orta karolar" here but "orta seramikler" on sunset. "karolar" is not in the
// general word list, so this pair alone links it to the English name.
constexpr auto kSummitPairs = std::to_array<CalloutPair>({
    {"mid bottom", "orta alt"}, {"mid top", "orta üst"}, {"a lobby", "a lobi"}, {"a main", "a ana"},
    {"a garden", "a bahçe"}, {"a site", "a bölge"}, {"a art", "a resim"}, {"a cave", "a mağara"},
    {"a hall", "a hol"}, {"a link", "a bağlantı"}, {"b lobby", "b lobi"}, {"mid window", "orta pencere"},
    {"b gym", "b spor salonu"}, {"b trophy", "b kupa"}, {"b tower", "b kule"}, {"b drop", "b iniş"},
    {"b site", "b bölge"}, {"b link", "b bağlantı"}, {"mid fountain", "orta çeşme"},
    {"mid bend", "orta dönemeç"}, {"mid tiles", "orta karolar"}, {"b main", "b ana"}
});
// "b boba" reads the same in both languages and is still a pair, so that the index holds it. The
// lexicon sink therefore gets it three times: once from the names and twice from the pair.
constexpr auto kSunsetPairs = std::to_array<CalloutPair>({
    {"b boba", "b boba"}, {"mid tiles", "orta seramikler"}, {"b market", "b çarşı"}, {"b site", "b bölge"},
    {"b main", "b ana"}, {"b lobby", "b lobi"}, {"mid bottom", "orta alt"}, {"mid courtyard", "orta avlu"},
    {"a lobby", "a lobi"}, {"a main", "a ana"}, {"a link", "a bağlantı"}, {"a site", "a bölge"},
    {"a elbow", "a dönemeç"}, {"a alley", "a ara sokak"}, {"mid top", "orta üst"}
});

}  // namespace

// Each span points into an array above that lives as long as the program, so a name handed out as
// a view stays valid. The size is fixed in the header as well: with fewer than 13 rows the rest
// would silently become entries with an empty map name and no names, while a row too many fails to
// compile.
const std::array<MapCallouts, 13> CALLOUT_TABLES = {{
    {"abyss", kAbyssNames},
    {"ascent", kAscentNames},
    {"bind", kBindNames},
    {"breeze", kBreezeNames},
    {"corrode", kCorrodeNames},
    {"fracture", kFractureNames},
    {"haven", kHavenNames},
    {"icebox", kIceboxNames},
    {"lotus", kLotusNames},
    {"pearl", kPearlNames},
    {"split", kSplitNames},
    {"summit", kSummitNames},
    {"sunset", kSunsetNames},
}};

// Rows follow the order of CALLOUT_TABLES, and a new map needs a row in both. The lexicon takes
// both sides of each pair, so its calls add up to 453 + 2 × 274 = 1001; changing any list changes
// that total and the counts given in the header.
const std::array<MapCalloutPairs, 13> TR_GAMEDATA_PAIRS = {{
    {"abyss", kAbyssPairs},
    {"ascent", kAscentPairs},
    {"bind", kBindPairs},
    {"breeze", kBreezePairs},
    {"corrode", kCorrodePairs},
    {"fracture", kFracturePairs},
    {"haven", kHavenPairs},
    {"icebox", kIceboxPairs},
    {"lotus", kLotusPairs},
    {"pearl", kPearlPairs},
    {"split", kSplitPairs},
    {"summit", kSummitPairs},
    {"sunset", kSunsetPairs},
}};

}  // namespace orvek::ocr
