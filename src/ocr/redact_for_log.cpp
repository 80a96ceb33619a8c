/*
 * Rewrites recognised text for a log: letters of unknown words become placeholders of the same
 * UTF-8 length, while known vocabulary, short letter runs and non-letters stay. The text is
 * decoded once and matched in a lower-cased, folded copy whose characters remember where they came
 * from. Matches over the entire text set keep marks first; then each word between white space adds
 * marks of its own and is written out. Marks are indexed by input character and are only ever set,
 * so the order of the matchers doesn't matter.
 */
#include <algorithm>
#include <optional>

#include "ocr/agent_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "ocr/word_lists.h"

namespace orvek::ocr {
namespace {

// One character of the lower-cased, folded text and the index of the input
// character it came from (lower-casing may turn one character into several).
struct NormalChar {
  char32_t c;
  std::size_t source;
};
using NormalText = std::vector<NormalChar>;

// Spelled in folded form, because it is compared with normalised text, where ö and ü have already
// become o and u.
constexpr std::u32string_view kKillerAnchor = U"olduren";
// Counted in normalised characters after the anchor: with the anchor at 0, the window covers
// positions 7 up to, but not including, 37.
constexpr std::size_t kKillerWindow = 30;

// Characters the fold gives nothing for are left out and others may expand, so a position here is
// not a position in the input. Go through `source` to get back.
NormalText normalise(std::span<const DecodedChar> source) {
  NormalText out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    for (const char32_t lower : lower_char(source[i].cp)) {
      if (const std::optional<char32_t> folded = fold_turkish_letter(lower)) out.push_back({*folded, i});
    }
  }
  return out;
}

// `begin` and `end` are positions in `text`, but the marks land on input characters. A character
// that a view filtered out gets no mark, even when it stands inside a match.
void keep_range(const NormalText& text, std::size_t begin, std::size_t end, std::vector<std::uint8_t>& keep) {
  for (std::size_t i = begin; i < end; ++i) keep[text[i].source] = 1;
}

bool starts_with_at(const NormalText& text, std::size_t at, std::u32string_view word) {
  // `at` must not exceed the text's size, or the unsigned subtraction wraps and the loop reads
  // past the end.
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (text[at + k].c != word[k]) return false;
  }
  return true;
}

// Known vocabulary anywhere in the text, seen through each view in turn; no
// word boundary is needed, since names are glued to game words all the time.
void keep_known_vocabulary(const NormalText& normal, std::vector<std::uint8_t>& keep) {
  const VocabularyIndex& index = vocabulary_first_char_index();
  for (const CharView view : kCharViews) {
    NormalText filtered;
    std::copy_if(normal.begin(), normal.end(), std::back_inserter(filtered),
                 [view](const NormalChar& n) { return passes_view(view, n.c); });
    // This prefix is kept only at the very start of the filtered text, unlike the indexed words
    // below, which match at any position.
    if (view == CharView::redaction_letters && starts_with_at(filtered, 0, U"ace")) keep_range(filtered, 0, 3, keep);
    const FirstCharIndex& map = index[static_cast<std::size_t>(view)];
    // The scan moves on by one character even after a match, so words that overlap or contain each
    // other are all marked.
    for (std::size_t i = 0; i < filtered.size(); ++i) {
      const auto bucket = map.find(filtered[i].c);
      if (bucket == map.end()) continue;
      for (const std::u32string& word : bucket->second) {
        if (starts_with_at(filtered, i, word)) keep_range(filtered, i, i + word.size(), keep);
      }
    }
  }
}

// The Turkish kill line names the killer right after "öldüren"; an agent name
// the engine got one letter wrong is still the killer, not a player name.
void keep_killer_after_anchor(const NormalText& normal, std::vector<std::uint8_t>& keep) {
  for (std::size_t p = 0; p < normal.size(); ++p) {
    if (!starts_with_at(normal, p, kKillerAnchor)) continue;
    std::size_t begin = p + kKillerAnchor.size();
    std::size_t end = std::min(normal.size(), begin + kKillerWindow);
    for (std::size_t i = begin; i < end; ++i) {
      // A line break closes the window, so a name on the next line is not taken for the killer.
      // Lowering `end` also stops this loop.
      if (normal[i].c == U'\n') end = i;
    }
    while (begin < end && !is_letter(normal[begin].c)) ++begin;
    std::size_t run_end = begin;
    std::u32string run;
    while (run_end < end && is_letter(normal[run_end].c)) run.push_back(normal[run_end++].c);
    // One edit is a third of a three-letter word, too much to call it a near match.
    if (run.size() < 4) continue;
    const bool is_agent = std::any_of(AGENT_NAMES.begin(), AGENT_NAMES.end(), [&run](std::string_view agent) {
      return within_one_edit(std::u32string_view(run), std::u32string_view(to_chars(agent)));
    });
    if (is_agent) keep_range(normal, begin, run_end, keep);
  }
}

// Null stands for a neighbour beyond either end of the text and counts as no letter.
bool lowers_to_ascii_letter(const DecodedChar* c) {
  if (c == nullptr) return false;
  const std::u32string lower = lower_char(c->cp);
  return !lower.empty() && is_ascii_letter(lower.front());
}

void append_replacement(std::string& out, std::string_view source_bytes, const DecodedChar& c, const DecodedChar* prev,
                        const DecodedChar* next) {
  const std::u32string lower = lower_char(c.cp);
  // The placeholder is picked by the lower-case form, so that form must be one character as long
  // in UTF-8 as the source. Otherwise, as with İ, which lowers to i plus a combining dot, the
  // source bytes are copied.
  if (lower.size() != 1 || utf8_length(lower.front()) != c.bytes) {
    out.append(source_bytes);
    return;
  }
  const char32_t lc = lower.front();
  if (is_ascii_letter(lc)) {
    // An o with no ASCII letter on either side stays, as in "1o5"; in "not" it becomes x. The
    // neighbours are input characters, so replacements already written don't affect the test.
    const bool lone_o = lc == U'o' && !lowers_to_ascii_letter(prev) && !lowers_to_ascii_letter(next);
    out.append(lone_o ? source_bytes : std::string_view("x"));
    return;
  }
  // These letters all take two bytes, and so do both placeholders.
  switch (lc) {
    case U'ç':
    case U'ö':
    case U'ü':
    case U'ğ':
    case U'ı':
    case U'ş':
      out.append("ğ");
      return;
    case U'â':
    case U'î':
    case U'û':
      out.append("â");
      return;
    default:
      break;
  }
  // Each placeholder is exactly as many bytes long as its case says.
  switch (c.bytes) {
    case 2:
      out.append("χ");
      break;
    case 3:
      out.append("ꭓ");
      break;
    case 4:
      out.append("𝑥");
      break;
    default:
      out.append("x");
  }
}

// Marks of one word on top of the text-wide ones: known phrases and
// three-letter words within the word itself.
std::vector<std::uint8_t> word_keep_marks(std::span<const DecodedChar> word, std::span<const std::uint8_t> text_keep) {
  std::vector<std::uint8_t> keep(text_keep.begin(), text_keep.end());
  const NormalText normal = normalise(word);
  std::u32string chars;
  // `chars` runs parallel to `normal`, so an index in the spans or runs below is also an index
  // into `normal`.
  for (const NormalChar& n : normal) chars.push_back(n.c);
  const RedactionMask spans = mark_known_spans(chars, known_words());
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (spans[i] != 0) keep[normal[i].source] = 1;
  }
  const std::vector<std::string>& three_letter = three_letter_words();
  // A three-letter word counts only when it is an entire run of letters; the same three letters
  // within a longer run are not kept by this step.
  for (const IndexRun run : maximal_runs(chars.size(), [&](std::size_t i) { return is_letter(chars[i]); })) {
    const std::string letters = to_utf8(std::u32string_view(chars).substr(run.begin, run.end - run.begin));
    if (std::find(three_letter.begin(), three_letter.end(), letters) != three_letter.end()) {
      keep_range(normal, run.begin, run.end, keep);
    }
  }
  return keep;
}

// Letters of runs shorter than three, in the word as it stands.
std::vector<std::uint8_t> short_run_marks(std::span<const DecodedChar> word) {
  std::vector<std::uint8_t> marks(word.size(), 0);
  for (const IndexRun run : maximal_runs(word.size(), [&](std::size_t i) { return is_letter(word[i].cp); })) {
    // Runs are measured separately, so "ab1cd" has four letters but two runs of two, and all of it
    // stays.
    if (run.end - run.begin < 3)
      std::fill(marks.begin() + static_cast<std::ptrdiff_t>(run.begin),
                marks.begin() + static_cast<std::ptrdiff_t>(run.end), 1);
  }
  return marks;
}

// The input as characters, with each character's bytes at hand for copying.
struct SourceText {
  std::string_view text;
  std::vector<DecodedChar> chars;
  // Byte offset of each character, plus the end of the text: lengths 1, 2, 1 give 0, 1, 3, 4.
  std::vector<std::size_t> offsets;

  // `offsets` is sized from `chars`, so `chars` must stay declared before it. `text` is only a
  // view, so the caller's buffer must outlive this object.
  explicit SourceText(std::string_view input) : text(input), chars(decode_utf8(input)), offsets(chars.size() + 1, 0) {
    for (std::size_t i = 0; i < chars.size(); ++i) offsets[i + 1] = offsets[i] + chars[i].bytes;
  }
  std::string_view bytes(std::size_t i) const { return text.substr(offsets[i], chars[i].bytes); }
  const DecodedChar* char_at(std::size_t i) const { return i < chars.size() ? &chars[i] : nullptr; }
  // Stray bytes become "?" so the log line stays valid UTF-8 at the same length.
  void copy(std::size_t i, std::string& out) const { out.append(chars[i].valid ? bytes(i) : std::string_view("?")); }
};

void append_redacted_word(const SourceText& source, IndexRun run, std::span<const std::uint8_t> text_keep,
                          std::string& out) {
  const std::span<const DecodedChar> word(source.chars.data() + run.begin, run.end - run.begin);
  const auto letters = std::count_if(word.begin(), word.end(), [](const DecodedChar& c) { return is_letter(c.cp); });
  // Counts the letters of the entire word, including those split by digits or signs; below three,
  // no marks are needed.
  if (letters < 3) {
    for (std::size_t i = run.begin; i < run.end; ++i) source.copy(i, out);
    return;
  }
  const std::vector<std::uint8_t> keep = word_keep_marks(word, text_keep.subspan(run.begin, word.size()));
  const std::vector<std::uint8_t> short_runs = short_run_marks(word);
  for (std::size_t k = 0; k < word.size(); ++k) {
    // `k` counts within the word, as both mark vectors do; `i` counts within the entire text, so
    // neighbours are looked up there.
    const std::size_t i = run.begin + k;
    if (!is_letter(word[k].cp) || keep[k] != 0 || short_runs[k] != 0) {
      source.copy(i, out);
    } else {
      append_replacement(out, source.bytes(i), word[k], i > 0 ? source.char_at(i - 1) : nullptr, source.char_at(i + 1));
    }
  }
}

}  // namespace

std::string redact_ocr_text_for_log(std::string_view text) {
  const SourceText source(text);
  const NormalText normal = normalise(source.chars);
  std::vector<std::uint8_t> keep(source.chars.size(), 0);
  // Both matchers need the text before it is split into words, since the anchor and the killer's
  // name are usually separate words.
  keep_known_vocabulary(normal, keep);
  keep_killer_after_anchor(normal, keep);

  std::string out;
  out.reserve(text.size());
  // The first character not yet written. Copying up to each word and then jumping to its end
  // writes every character once and keeps the white space in place.
  std::size_t at = 0;
  const auto is_word_char = [&](std::size_t i) { return !is_white_space(source.chars[i].cp); };
  for (const IndexRun word : maximal_runs(source.chars.size(), is_word_char)) {
    while (at < word.begin) source.copy(at++, out);
    append_redacted_word(source, word, keep, out);
    at = word.end;
  }
  while (at < source.chars.size()) source.copy(at++, out);
  return out;
}

}  // namespace orvek::ocr
