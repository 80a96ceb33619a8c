#pragma once
// Log-safe forms of recognised text. Recognised game text is full of player
// names (kill feed, spectator line, scoreboard, chat), and player names must
// never reach a log file. So every log line that prints recognised text, or
// anything derived from it, passes it through one of the two functions below,
// after cutting it to the line's fixed number of characters:
//
//   clean_ocr_text          word by word: known game words stay, a word with
//                           nothing known becomes a per-process code
//                           "<ad#NNNN>" (same word, same code, for the whole
//                           run; usually another code in the next run), so
//                           lines about one player can be told apart without
//                           naming them.
//   redact_ocr_text_for_log character by character: same byte length, every
//                           letter outside known game vocabulary replaced by
//                           an x-like letter, so the shape of the text and its
//                           game words stay readable.
//
// Neither form is reversible, and neither is a parser input: readers match on
// the original text and only log these. Words of one or two letters, digits
// and punctuation pass unchanged (they are the score, the timer, the HUD).
// Both functions are pure, thread-safe and never fail; the known-word lists
// they consult are built on first use (word_lists.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::ocr {

/// One byte per character: 1 where the character belongs to known vocabulary.
using RedactionMask = std::vector<std::uint8_t>;

/// The word-by-word form (see above). White space is copied as it is, so the
/// spacing of the input stays; bytes that are not valid UTF-8 come out as
/// U+FFFD.
[[nodiscard]] std::string clean_ocr_text(std::string_view text);

/// One word (no white space) of `clean_ocr_text`: unchanged when it has fewer
/// than 3 letters or is wholly known; lower-cased, folded and with its unknown
/// letters turned into "x" when partly known; otherwise its letters-and-digits
/// core replaced by "<ad#NNNN>".
[[nodiscard]] std::string redact_word(std::string_view word);

/// Marks every character covered by an occurrence of one of `phrases` (in
/// `chars` joined into text), and a few short known letter runs: "sure",
/// "seri", "dolu", "gibi"; "iso", "kay", "sec", "bas", "kda", "mvp", "the",
/// "and", "ile", "via", "tur", "bir"; and "all" or "ali" when written "(all)".
[[nodiscard]] RedactionMask mark_known_spans(std::u32string_view chars, std::span<const std::string> phrases);

/// The character-by-character form (see above). The result has exactly the
/// byte length of the input. Replacements: ASCII letters → "x" (except an
/// "o" with no ASCII letter on either side, which the engine also reads for a
/// zero); ç ö ü ğ ı ş → "ğ"; â î û → "â"; other letters → "χ", "ꭓ" or "𝑥" by
/// their UTF-8 length. Letters whose lower case changes their UTF-8 length
/// (such as "İ") stay as they are, so the length holds.
/// Bytes that are not valid UTF-8 come out as "?".
[[nodiscard]] std::string redact_ocr_text_for_log(std::string_view text);

/// A keyed 64-bit hash (SipHash-2-4). Exposed for its test.
[[nodiscard]] std::uint64_t keyed_hash64(std::uint64_t key0, std::uint64_t key1, std::string_view data) noexcept;

/// `keyed_hash64` under two keys drawn at random once per process.
[[nodiscard]] std::uint64_t word_code(std::string_view text);

}  // namespace orvek::ocr
