/*
 * Turns the built-in word tables into the lists and indexes that readers and log masking look
 * things up in. Raw entries pass through the `normalize_*` helpers, which bring them to the common
 * folded form and drop duplicates, so an entry keeps the place where it first occurred. The known
 * vocabulary and the callout lexicon then feed the first-character index, and the lexicon also
 * supplies the three-letter words. Each accessor builds its data on first use and returns a
 * reference to the same object from then on, so callers share it without locking.
 */
#include "ocr/word_lists.h"

#include <algorithm>
#include <span>

#include "ocr/agent_words.h"
#include "ocr/banner_words.h"
#include "ocr/hud_words.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {
namespace {

// clang-format off
constexpr auto kLexiconInterfaceWords = std::to_array<std::string_view>({
    "evresi", "evre", "alma", "karsilasma", "kazandiniz", "kaybettiniz", "olduruldu", "edildi", "ediliyor",
    "ediyor", "yuklendi", "cikarildi", "ortaya", "patladi", "kuruluyor", "tasiyici", "zirh", "silahlar", "silah",
    "beylik", "tabanca", "ucretsiz", "doldurma", "kredim", "almiyorum", "hizi", "imza", "konum", "kesif", "lobi",
    "sohbet", "yazili", "sesli", "arkadasi", "gruba", "grupta", "davet", "istemci", "onceki", "ekran", "pencereli",
    "oyna", "bolge", "orta", "kapali", "acik", "istanbul", "hasar", "mermi", "beceri", "sonuclar", "ekle", "grup",
    "takimi", "kullanilabilir", "imparatorice", "sidearms", "smgs", "rifles", "sniper", "shotguns", "heavy",
    "creds", "site", "link", "carrier", "name", "loadout", "last", "armor", "charged", "signature", "defusing",
    "planting", "reload", "speed", "fullscreen", "windowed", "location", "custom", "observers", "replays",
    "revealed", "only"
});
// The count fails the build when an entry is added or lost by accident; change it together with
// the table.
static_assert(kLexiconInterfaceWords.size() == 84);

// Mode, banner, side, chat-prefix and HUD words that only the log masking needs
// (the overlay texts and developer fragments follow them from text_filters.h).
constexpr auto kLogOnlyWords = std::to_array<std::string_view>({
    "rekabete dayali", "competitive", "gauntlet", "spike rush", "unrated", "rekabetci", "derecesiz", "deathmatch",
    "olum maci", "swiftplay", "hizli oyun", "team deathmatch", "takim olum maci", "ace", "won", "lost", "clutch",
    "flawless", "thrifty", "round", "tur", "tu r", "turi", "turl", "tur|", "attackers", "attacker", "saldiri",
    "saldiran", "defenders", "defense", "savunma", "savunan", "savunucu", "defender", "(team)", "(all)", "(ali)",
    "(takim)", "(herkes)", "(broadcast)", "spotted", "karsilasm", "matchp", "sayisi", "match", "degistirmeden",
    "swap", "basbveal", "basbeal", "basveal", "basbval", "mevcut", "owned", "olduren", "killed by", "ulti",
    "muhimmat", "kredi", "ping", "kda", "attacking", "defending", "spik", "attack", "saldir", "defend", "defens",
    "savun", "loading", "yukleniyor", "observing", "izleniyor", "izliyor", "spectating", "lock in", "locked in",
    "kilitle", "lockin", "lockedin", "imleci", "toggle cursor", "verilen", "catisma", "outgoing", "incoming",
    "combat", "oldu", "asist", "killed", "assist"
});
static_assert(kLogOnlyWords.size() == 91);

// `build_known_words` takes these with a minimum of 4 characters. A shorter entry would satisfy
// the count below yet never reach the list.
constexpr auto kKnownInterfaceWords = std::to_array<std::string_view>({
    "kay/o", "kayio", "kaylo", "kay1o", "kay|o", "seciyor", "picking", "kilitlend", "kilitliyor", "locked",
    "kilitle", "takim", "herkes", "broadcast", "spotted", "duellocu", "oncu", "gozcu", "kontrol", "uzmani",
    "duelist", "initiator", "sentinel", "controller", "dusman", "hazir", "ajan", "agent", "secim", "select",
    "yukleniyor", "loading", "saldiri", "saldiran", "savunma", "savunan", "savunucu", "savun", "attack", "defend",
    "oldur", "oldu", "killed", "assist", "asist", "spike", "enemy", "ready", "team", "yetenek", "ulti", "ultimate",
    "puan", "performans", "taraf", "baslangic", "verilen", "alinan", "catisma", "rapor", "damage", "dealt",
    "received", "combat", "report", "ability", "weapon", "credits", "kredi", "mevcut", "duman", "bulut", "hafif",
    "makineli", "tufek", "keskin", "nisanci", "satin", "yayin", "sistem", "teslim", "oylama", "basladi", "evet",
    "hayir", "istiyor", "yenilenen", "aninda", "havaya", "dogru", "firlat", "tetik", "icerisinde", "ruzgar",
    "raporu", "olduren", "oldun", "makineliler", "tufekler", "tufekleri", "bulutu", "savunucular", "saldiranlar",
    "oylamasi", "hafifle", "saldirma", "savunmada", "oyuncular", "degistir", "round", "imleci", "toggle", "cursor",
    "skor", "score", "classic", "shorty", "frenzy", "ghost", "sheriff", "stinger", "spectre", "bucky", "judge",
    "bulldog", "guardian", "phantom", "vandal", "marshal", "outlaw", "operator", "ares", "odin", "melee", "knife",
    "bicak"
});
static_assert(kKnownInterfaceWords.size() == 136);

// Copied into the result without normalising, so entries must be lower-case, folded, three letters
// long and free of duplicates as written.
constexpr auto kThreeLetterSeeds = std::to_array<std::string_view>({
    "var", "son", "ana", "tam", "ust", "alt", "mid", "fps"
});
static_assert(kThreeLetterSeeds.size() == 8);
// clang-format on

// The spike-carrier notice words that the mode words are followed by.
constexpr auto kCarrierNoticeWords = std::to_array<std::string_view>({"youhave", "arkadas"});

using Words = std::span<const std::string_view>;

// The readers' vocabularies in the order the known vocabulary takes them.
const std::array<Words, 53> kReaderVocabularies = {
    ROUND_WON_WORDS,
    ROUND_LOST_WORDS,
    BANNER_CLUTCH_WORDS,
    BANNER_CLUTCH_COMPACT,
    BANNER_FLAWLESS_WORDS,
    BANNER_FLAWLESS_COMPACT,
    BANNER_ACE_WORDS,
    BANNER_ACE_COMPACT,
    BANNER_THRIFTY_WORDS,
    BANNER_THRIFTY_COMPACT,
    BANNER_ENEMY_WORDS,
    BANNER_ELIMINATED_WORDS,
    BANNER_ELIMINATED_COMPACT,
    BANNER_TEAM_ELIMINATED_WORDS,
    BANNER_TEAM_ELIMINATED_COMPACT,
    BANNER_TEAM_DESTROYED_WORDS,
    BANNER_TEAM_DESTROYED_COMPACT,
    BANNER_UTILITY_DESTROYED_WORDS,
    BANNER_MASSACRE_WORDS,
    BANNER_MASSACRE_COMPACT,
    BANNER_ENEMY_NO_WORD_WORDS,
    BANNER_ENEMY_NO_WORD_COMPACT,
    BANNER_PARTIAL_WORDS,
    BANNER_PARTIAL_COMPACT,
    BANNER_TEAM_MARKER_WORDS,
    BANNER_TEAM_MARKER_COMPACT,
    BANNER_TEAM_DESTROYED_CUT,
    BANNER_SPIKE_PLANTED_WORDS,
    BANNER_DEFUSED_WORDS,
    BANNER_DEFUSED_COMPACT,
    BANNER_DETONATED_WORDS,
    BANNER_DETONATED_COMPACT,
    BANNER_TEAM_WORDS,
    BANNER_TEAM_COMPACT_FRAGMENTS,
    SPIKE_CARRIER_FRAGMENTS,
    SPIKE_PLANTING_FRAGMENTS,
    SIDE_LABEL_GATE_WORDS,
    SIDE_ATTACK_FRAGMENTS,
    SIDE_DEFENCE_FRAGMENTS,
    NUMBERED_BANNER_SIDE_FRAGMENTS,
    CLIENT_MENU_WORDS,
    GAUNTLET_WORDS,
    BUY_PHASE_WORDS,
    PROGRESSION_WORDS,
    MATCH_VICTORY_WORDS,
    MATCH_DEFEAT_WORDS,
    ROUND_WORDS,
    SPECTATE_WORDS,
    SPECTATE_WORDS_NATIVE,
    SWITCH_PLAYER_FRAGMENTS,
    KILL_WEAPON_WORDS,
    MAP_NAMES,
    AGENT_NAMES,
};

// Exact comparison, so `text` must already be in the list's folded form.
bool is_listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::vector<std::string> build_callout_lexicon_list() {
  std::vector<std::string> list;
  for (const std::string_view word : kLexiconInterfaceWords) normalize_vocab_entry(list, word);
  for (const std::string_view spawn : SPAWN_NAMES) normalize_vocab_entry(list, spawn);
  // The callback receives the names one by one; each adds the whole name and its separate words,
  // unless the list already holds them.
  build_callout_lexicon([&list](std::string_view name) { normalize_vocab_entry(list, name); });
  return list;
}

std::vector<TrGamedataIndex> build_map_callout_indexes() {
  std::vector<TrGamedataIndex> indexes;
  for (const MapCalloutPairs& map : TR_GAMEDATA_PAIRS) indexes.push_back(build_map_callout_index(map.map, map.pairs));
  return indexes;
}

std::vector<std::string> build_known_vocabulary() {
  std::vector<std::string> list;
  for (const Words words : kReaderVocabularies) {
    for (const std::string_view word : words) normalize_vocab_entry(list, word);
  }
  // Entries are split at white space as well: "tu r" adds "tu r", "tu" and "r". Short pieces like
  // the last two stay in this list, and `add_to_index` leaves them out of the index.
  for (const std::string_view word : kLogOnlyWords) normalize_vocab_entry(list, word);
  for (const OverlayFragment& fragment : OVERLAY_FRAGMENTS) normalize_vocab_entry(list, fragment.text);
  for (const std::string_view fragment : DEV_NOISE_FRAGMENTS) normalize_vocab_entry(list, fragment);
  for (const GameModeWord& mode : GAME_MODE_WORDS) normalize_vocab_entry(list, mode.word);
  for (const std::string_view word : kCarrierNoticeWords) normalize_vocab_entry(list, word);
  return list;
}

// True for an empty text as well, but the one caller has returned by then.
bool is_ascii_only(std::u32string_view chars) {
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80; });
}

// Reduces `text` to the characters that `view` keeps and files it under the first of them. A
// search that reduces its input by the same view can then go straight to one bucket.
void add_to_index(FirstCharIndex& index, CharView view, std::string_view text) {
  const std::u32string chars = to_chars(text);
  if (view == CharView::letters_digits || view == CharView::redaction_letters) {
    // In the letter views a text with punctuation is left out altogether, not reduced: "(team)" is
    // not filed there as "team". The other two views still take it. A digit passes this check,
    // though `redaction_letters` drops it in the copy below.
    const bool plain =
        std::all_of(chars.begin(), chars.end(), [](char32_t c) { return is_letter_or_digit(c) || is_white_space(c); });
    if (!plain) return;
  }
  std::u32string kept;
  std::copy_if(chars.begin(), chars.end(), std::back_inserter(kept),
               [view](char32_t c) { return passes_view(view, c); });
  // `kept.front()` below needs at least one character.
  if (kept.empty()) return;
  // Short ASCII words would match inside too many others, and more so once blanks are gone. "ace"
  // is filed under `all` but not under `no_white_space`, where the minimum is 4. Words with a
  // non-ASCII character are exempt and enter at any length.
  const std::size_t minimum = view == CharView::all ? 3 : 4;
  if (kept.size() < minimum && is_ascii_only(kept)) return;
  std::vector<std::u32string>& bucket = index[kept.front()];
  // Different texts can become equal once reduced: "lock in" and "lockin" are both "lockin"
  // without white space, and the bucket holds that once.
  if (std::find(bucket.begin(), bucket.end(), kept) == bucket.end()) bucket.push_back(std::move(kept));
}

VocabularyIndex build_vocabulary_index() {
  VocabularyIndex index;
  for (const CharView view : kCharViews) {
    // The enumerator's value is the slot number, so each value in `kCharViews` must be a valid
    // position in the index.
    FirstCharIndex& map = index[static_cast<std::size_t>(view)];
    for (const std::string& text : known_vocabulary()) add_to_index(map, view, text);
    // Callouts go into the `all` view only; the views that drop characters hold the known
    // vocabulary alone.
    if (view != CharView::all) continue;
    for (const std::string& text : callout_lexicon()) {
      // Counts characters, not bytes, so a three-letter callout such as "mid" stays out whatever
      // its byte length. `three_letter_words` collects those.
      if (char_count(text) > 3) add_to_index(map, view, text);
    }
  }
  return index;
}

// Splits on single blanks, as the spectator phrases are written; the empty
// pieces that double blanks would give fall under any minimum.
void add_whole_and_pieces(std::vector<std::string>& list, std::string_view phrase, std::size_t minimum) {
  // The whole phrase goes first, so it precedes its own pieces in the list.
  normalize_language_word(list, phrase, minimum);
  for (std::size_t start = 0;;) {
    const std::size_t blank = phrase.find(' ', start);
    // With no blank left, `blank - start` is a huge length that `substr` clamps to the end, so the
    // last piece is added before the loop stops. "lock in" with a minimum of 4 adds "lock in" and
    // "lock"; "in" is too short.
    normalize_language_word(list, phrase.substr(start, blank - start), minimum);
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
}

// Adds the runs only, never the whole text, so punctuation inside a name separates words instead
// of being stored.
void add_alphanumeric_runs(std::vector<std::string>& list, std::string_view text, std::size_t minimum) {
  for (const std::string_view run : alphanumeric_tokens(text)) normalize_language_word(list, run, minimum);
}

std::vector<std::string> build_known_words() {
  std::vector<std::string> list;
  for (const std::string_view agent : AGENT_NAMES) normalize_language_word(list, agent, 4);
  for (const std::string_view map : MAP_NAMES) normalize_language_word(list, map, 4);
  for (const AbilityAgent& row : ABILITY_AGENTS) add_alphanumeric_runs(list, row.ability, 4);
  for (const std::string_view phrase : SPECTATE_WORDS) add_whole_and_pieces(list, phrase, 4);
  for (const std::string_view phrase : SWITCH_PLAYER_FRAGMENTS) add_whole_and_pieces(list, phrase, 4);
  // A minimum of 1 admits even single-character pieces of these phrases and refuses only empty
  // ones.
  for (const std::string_view phrase : SPECTATE_WORDS_NATIVE) add_whole_and_pieces(list, phrase, 1);
  for (const std::string_view word : kKnownInterfaceWords) normalize_language_word(list, word, 4);
  return list;
}

// Counts decoded characters, so a non-ASCII letter counts once; a digit or a blank among the three
// rules the text out.
bool is_three_letters(std::string_view text) {
  const std::u32string chars = to_chars(text);
  return chars.size() == 3 && std::all_of(chars.begin(), chars.end(), is_letter);
}

std::vector<std::string> build_three_letter_words() {
  std::vector<std::string> list(kThreeLetterSeeds.begin(), kThreeLetterSeeds.end());
  for (const std::string& text : callout_lexicon()) {
    // The check covers the seeds too: a callout "mid" is not added a second time.
    if (is_three_letters(text) && !is_listed(list, text)) list.push_back(text);
  }
  return list;
}

}  // namespace

bool passes_view(CharView view, char32_t c) noexcept {
  switch (view) {
    case CharView::all:
      return true;
    case CharView::no_white_space:
      return !is_white_space(c);
    case CharView::letters_digits:
      return is_letter_or_digit(c);
    case CharView::redaction_letters:
      return is_redaction_letter(c);
  }
  // Reached only by a value that is none of the enumerators above; such a view keeps nothing.
  return false;
}

// Each list is built by its first caller and deliberately never destroyed, so
// a thread that logs while the process exits never reads a freed list.
const std::vector<std::string>& callout_lexicon() {
  // Concurrent first callers wait until the list is complete. A build function may call other
  // accessors, as the index builder does, but must never reach its own: re-entering a static that
  // is still being initialised is undefined.
  static const auto* const list = new std::vector<std::string>(build_callout_lexicon_list());
  return *list;
}

// The vector does not change once built, so pointers to its elements stay valid for the rest of
// the process.
const std::vector<TrGamedataIndex>& map_callout_index() {
  static const auto* const indexes = new std::vector<TrGamedataIndex>(build_map_callout_indexes());
  return *indexes;
}

const TrGamedataIndex* find_map_callout_index(std::string_view map_name) {
  // Trimmed and lower-cased but not folded, so this must equal the stored map name letter for
  // letter.
  const std::string key = lower_case_full(trim_white_space(map_name));
  for (const TrGamedataIndex& index : map_callout_index()) {
    if (index.map == key) return &index;
  }
  // A name that matches no map is an ordinary outcome; callers must check for null.
  return nullptr;
}

const std::vector<std::string>& known_vocabulary() {
  static const auto* const list = new std::vector<std::string>(build_known_vocabulary());
  return *list;
}

// The first call also builds the known vocabulary and the callout lexicon if nothing has asked for
// them yet, so it can cost far more than later ones.
const VocabularyIndex& vocabulary_first_char_index() {
  static const auto* const index = new VocabularyIndex(build_vocabulary_index());
  return *index;
}

// Stricter than `known_vocabulary`: apart from the native spectator phrases, nothing under 4
// characters gets in.
const std::vector<std::string>& known_words() {
  static const auto* const list = new std::vector<std::string>(build_known_words());
  return *list;
}

const std::vector<std::string>& three_letter_words() {
  static const auto* const list = new std::vector<std::string>(build_three_letter_words());
  return *list;
}

}  // namespace orvek::ocr
