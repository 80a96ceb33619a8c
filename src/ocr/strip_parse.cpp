#include "ocr/strip_parse.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "ocr/log_safe_text.h"
#include "ocr/score_stats.h"
#include "ocr/unicode_text.h"
#include "services/switches.h"

namespace orvek::ocr {

namespace {

constexpr std::string_view kTag = "ocr-score";
// A strip text longer than this is not a bare "score timer score" line.
constexpr std::size_t kMaxFallbackBytes = 19;
constexpr std::uint32_t kMaxScoreToken = 30;
constexpr std::size_t kHalfLogChars = 60;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_timer_separator(char c) { return c == ',' || c == '.' || c == ':' || c == ';'; }
bool is_minute_digit(char c, TimerMinutes minutes) {
  return minutes == TimerMinutes::any ? is_digit(c) : c == '0' || c == '1';
}

// Two digits at `at`, with no third digit after them.
bool two_digits_at(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size()) return false;
  if (!is_digit(s[at]) || !is_digit(s[at + 1])) return false;
  return at + 2 >= s.size() || !is_digit(s[at + 2]);
}

std::optional<std::uint32_t> to_u32(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool all_digits(std::string_view token) {
  for (const char c : token) {
    if (!is_digit(c)) return false;
  }
  return !token.empty();
}

bool has_digit(std::string_view token) {
  for (const char c : token) {
    if (is_digit(c)) return true;
  }
  return false;
}

// A match of rounds ends when a side reaches 13 while the other has at most
// 11, and from 12-12 on when a side leads by two; the strip shows the score
// up to that last round. A score past that ("28" for a 2 beside a speck,
// "14" for a 4 beside the panel's edge) is no score the game shows.
constexpr std::uint32_t kRoundsToWin = 13;
constexpr std::uint32_t kOvertimeFrom = 12;
constexpr std::uint32_t kOvertimeLead = 2;

bool is_reachable_score(ScorePair pair) {
  const std::uint32_t high = std::max(pair.first, pair.second);
  const std::uint32_t low = std::min(pair.first, pair.second);
  if (high <= kRoundsToWin) return true;
  return low >= kOvertimeFrom && high - low <= kOvertimeLead;
}

bool is_lone_o(std::string_view token) { return token == "o" || token == "O"; }

enum class TokenKind { clean, dirty, ignored };

struct ClassifiedToken {
  TokenKind kind = TokenKind::ignored;
  std::uint32_t value = 0;
};

ClassifiedToken classify_token(std::string_view token) {
  if (is_lone_o(token)) return {TokenKind::clean, 0};
  if (!has_digit(token)) return {};
  if (!all_digits(token) || (token.size() > 1 && token[0] == '0')) return {TokenKind::dirty, 0};
  const auto value = to_u32(token);
  if (!value || *value > kMaxScoreToken) return {TokenKind::dirty, 0};
  return {TokenKind::clean, *value};
}

bool contains_fallback_separator(std::string_view s) {
  return s.find_first_of(",.:;") != std::string_view::npos || s.find("\u2022") != std::string_view::npos;
}

// The timer token of a half reading: "0"/"1", a separator, "0"-"5", a digit.
bool is_half_timer_token(std::string_view token) {
  return token.size() == 4 && is_minute_digit(token[0], TimerMinutes::round) && is_timer_separator(token[1]) && token[2] >= '0' &&
         token[2] <= '5' && is_digit(token[3]);
}

std::optional<ScorePair> parse_without_timer(const std::string& s) {
  const std::vector<std::uint32_t> ints = extract_ints(s);
  const std::string_view trimmed = trim_white_space(s);
  const std::string shown = redact_ocr_text_for_log(trimmed);

  if (contains_fallback_separator(s)) {
    log::warn(kTag, "2-int fallback rejected: timer-shape separator in '{}' ints={}", shown, ints);
    return std::nullopt;
  }
  if (ints.size() == 2 && ints[0] < 31 && ints[1] <= 30 && trimmed.size() <= kMaxFallbackBytes) {
    const auto checked = check_strip_tokens(s);
    if (const auto* reason = std::get_if<std::string_view>(&checked)) {
      log::warn(kTag, "2-int fallback rejected: {} in '{}' ints={} (LOGLAR-06)", *reason, shown, ints);
      return std::nullopt;
    }
    const ScorePair pair = std::get<ScorePair>(checked);
    if (pair.first != ints[0] || pair.second != ints[1]) {
      log::warn(kTag, "2-int fallback rejected: yapi cifti {} ints {} ile uyusmuyor in '{}' (LOGLAR-06)", pair, ints,
                shown);
      return std::nullopt;
    }
    if (!is_reachable_score(pair)) {
      log::warn(kTag, "2-int fallback rejected: {}-{} is no score of a match in '{}'", pair.first, pair.second, shown);
      return std::nullopt;
    }
    log::info(kTag, "✅ timer-less 2-int fallback accepted: {}-{} from text='{}'", pair.first, pair.second, shown);
    count_score(ScoreCounter::timerless_fallbacks);
    return pair;
  }
  if (services::sw::strip_shape_first() && trimmed.size() <= kMaxFallbackBytes) {
    const auto checked = check_strip_tokens(s);
    if (const auto* pair = std::get_if<ScorePair>(&checked);
        pair && pair->first < 31 && pair->second < 31 && is_reachable_score(*pair)) {
      log::info(kTag,
                "✅ timer-less shape fallback accepted: {}-{} from text='{}' (ints {}; D1-b yapi kapisi, sayac "
                "capasi ortada)",
                pair->first, pair->second, shown, ints);
      count_score(ScoreCounter::timerless_fallbacks);
      return *pair;
    }
  }
  log::warn(kTag, "no timer in strip — refusing fallback parse (ints would have been {}; serit={})", ints,
            current_strip_variant_label());
  count_score(ScoreCounter::no_timer_rejects);
  return std::nullopt;
}

}  // namespace

std::string normalize_strip_text(std::string_view text) {
  const std::string lowered = lower_case_full(text);
  std::string out;
  out.reserve(lowered.size());
  std::size_t at = 0;
  for (const DecodedChar& c : decode_utf8(lowered)) {
    if (c.valid && is_white_space(c.cp)) {
      out.push_back(' ');
    } else {
      out.append(lowered, at, c.bytes);
    }
    at += c.bytes;
  }
  return out;
}

namespace {

// The game counts its last seconds down as seconds and hundredths ("13.89",
// "01.02"): two digits, a point and two digits. Read as minutes and seconds,
// "13.89" has no minute digit and "01.02" a minute glued to a digit, so the
// strip lost both its timer and its score on such frames.
bool strip_hundredths_at(std::string_view s, std::size_t k) {
  if (k < 2 || s[k] != '.' || !is_digit(s[k - 1]) || !is_digit(s[k - 2])) return false;
  if (k >= 3 && (is_digit(s[k - 3]) || is_letter(s[k - 3]))) return false;
  return two_digits_at(s, k + 1);
}

// A colon that loses a dot is read as a point or a comma glued to one of
// its figures, or as a whole colon however far apart; a point or a comma
// with a gap on both sides is a speck between two numbers ("3 . 12" of a
// strip whose red timer the cut erased read as 3:12).
bool is_lone_speck_at(std::string_view s, std::size_t k) {
  if (s[k] != '.' && s[k] != ',') return false;
  return s[k - 1] == ' ' && k + 1 < s.size() && s[k + 1] == ' ';
}

}  // namespace

std::optional<TimerSpan> find_timer_span(std::string_view s, TimerMinutes minutes) {
  if (s.size() < 2) return std::nullopt;
  if (is_timer_separator(s[1]) && is_minute_digit(s[0], minutes)) {
    const std::size_t a = (s.size() >= 3 && s[2] == ' ') ? 3 : 2;
    if (two_digits_at(s, a)) return TimerSpan{0, a + 2};
  }
  for (std::size_t k = 2; k < s.size(); ++k) {
    if (!is_timer_separator(s[k])) continue;
    if (strip_hundredths_at(s, k)) return TimerSpan{k - 2, k + 3, true};
    if (is_lone_speck_at(s, k)) continue;
    const std::size_t minute = s[k - 1] == ' ' ? k - 2 : k - 1;
    if (!is_minute_digit(s[minute], minutes)) continue;
    const std::size_t seconds = (k + 1 < s.size() && s[k + 1] == ' ') ? k + 2 : k + 1;
    if (two_digits_at(s, seconds)) return TimerSpan{minute, seconds + 2};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_timer_seconds(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  const auto span = find_timer_span(s, TimerMinutes::any);
  if (!span) return std::nullopt;
  if (span->start > 0) {
    const char before = s[span->start - 1];
    if (is_letter(before) || is_digit(before) || static_cast<unsigned char>(before) >= 0x80) return std::nullopt;
  }
  if (span->hundredths) {
    return static_cast<std::uint32_t>(s[span->start] - '0') * 10 + static_cast<std::uint32_t>(s[span->start + 1] - '0');
  }
  const std::uint32_t seconds =
      static_cast<std::uint32_t>(s[span->end - 2] - '0') * 10 + static_cast<std::uint32_t>(s[span->end - 1] - '0');
  if (seconds > 59) return std::nullopt;
  return static_cast<std::uint32_t>(s[span->start] - '0') * 60 + seconds;
}

namespace {

// A round clock's minute, its separator and the first figure of its seconds
// (0 to 5) start at `i`, with no number or word glued before the minute.
bool round_clock_opens_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return false;
  if (!is_minute_digit(s[i], TimerMinutes::round) || !is_timer_separator(s[i + 1])) return false;
  if (s[i + 2] < '0' || s[i + 2] > '5') return false;
  return i == 0 || (!is_digit(s[i - 1]) && !is_letter(s[i - 1]));
}

}  // namespace

bool shows_clock_without_last_figure(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (!round_clock_opens_at(s, i)) continue;
    const std::size_t after = i + 3;
    if (after == s.size()) return false;  // the crop may have ended there
    const char c = s[after];
    if (!is_digit(c) && c != ' ') return true;
  }
  return false;
}

std::optional<std::uint32_t> clock_with_figure_glued_after(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  for (std::size_t i = 0; i + 4 < s.size(); ++i) {
    if (!round_clock_opens_at(s, i) || !is_digit(s[i + 3]) || !is_digit(s[i + 4])) continue;
    if (i + 5 < s.size() && is_digit(s[i + 5])) continue;
    return static_cast<std::uint32_t>(s[i] - '0') * 60 + static_cast<std::uint32_t>(s[i + 2] - '0') * 10 +
           static_cast<std::uint32_t>(s[i + 3] - '0');
  }
  return std::nullopt;
}

bool strip_shows_clock_alone(std::string_view text) {
  if (!parse_timer_seconds(text)) return false;
  const std::string s = normalize_strip_text(text);
  const auto span = find_timer_span(s, TimerMinutes::any);
  if (!span) return false;
  const std::string rest = s.substr(0, span->start) + ' ' + s.substr(span->end);
  return extract_ints(rest).empty();
}

std::vector<std::uint32_t> extract_ints(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::string run;
  const auto close_run = [&] {
    if (run.empty()) return;
    if (const auto value = to_u32(run)) out.push_back(*value);
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      run.push_back(c);
    } else if ((c == 'o' || c == 'O') && (i == 0 || !is_letter(text[i - 1])) &&
               (i + 1 == text.size() || !is_letter(text[i + 1]))) {
      run.push_back('0');
    } else {
      close_run();
    }
  }
  close_run();
  return out;
}

namespace {

// The first (or last) token of a side that holds a figure or a lone "o".
std::string_view outer_figure_token(std::string_view side, bool first) {
  const std::vector<std::string_view> tokens = split_white_space(side);
  std::string_view found;
  for (const std::string_view token : tokens) {
    if (!has_digit(token) && !is_lone_o(token)) continue;
    found = token;
    if (first) break;
  }
  return found;
}

// A mark (neither figure nor letter) after the left score's figures, or
// before the right score's.
bool has_mark_towards_timer(std::string_view token, bool left) {
  if (token.empty() || is_lone_o(token)) return false;
  const char beside = left ? token.back() : token.front();
  return !is_digit(beside) && !is_letter(beside);
}

}  // namespace

std::variant<ScorePair, std::string_view> check_strip_tokens(std::string_view text) {
  std::vector<std::size_t> clean_at;
  std::vector<std::uint32_t> clean_values;
  std::vector<std::size_t> dirty_at;
  const std::vector<std::string_view> tokens = split_white_space(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const ClassifiedToken t = classify_token(tokens[i]);
    if (t.kind == TokenKind::clean) {
      clean_at.push_back(i);
      clean_values.push_back(t.value);
    } else if (t.kind == TokenKind::dirty) {
      dirty_at.push_back(i);
    }
  }
  if (clean_at.size() != 2) return kReasonCleanCount;
  for (const std::size_t at : dirty_at) {
    if (at < clean_at[0] || at > clean_at[1]) return kReasonDirtyOutside;
  }
  return ScorePair{clean_values[0], clean_values[1]};
}

std::optional<ScorePair> parse_score_strip(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  const auto span = find_timer_span(s);
  if (!span) return parse_without_timer(s);

  const std::vector<std::uint32_t> before = extract_ints(std::string_view(s).substr(0, span->start));
  const std::vector<std::uint32_t> after = extract_ints(std::string_view(s).substr(span->end));
  if (before.empty() || after.empty()) {
    log::debug(kTag, "timer found but score digits missing (left={} right={})", before, after);
    return std::nullopt;
  }
  // Between a score and the timer lies only the panels' dark gap, so a mark
  // run into a figure on that side ("'9" for a 0, "(3" for an 8) is part of
  // a misread figure, and a wrong score is worse than none. On the outer side
  // the panel's bevel often reads as a mark beside a right figure ("\3").
  if (has_mark_towards_timer(outer_figure_token(std::string_view(s).substr(0, span->start), true), true) ||
      has_mark_towards_timer(outer_figure_token(std::string_view(s).substr(span->end), false), false)) {
    log::debug(kTag, "timer found but a score figure is run into a mark (left={} right={})", before, after);
    return std::nullopt;
  }
  const ScorePair pair{before.front(), after.back()};
  // No match runs to such a score: a figure and a stroke of the scene beside
  // it read as one number ("38" for an 8 by a light streak).
  if (pair.first > kMaxScoreToken || pair.second > kMaxScoreToken) {
    log::debug(kTag, "timer found but a score is out of range (left={} right={})", before, after);
    return std::nullopt;
  }
  if (!is_reachable_score(pair)) {
    log::debug(kTag, "timer found but {}-{} is no score of a match (left={} right={})", pair.first, pair.second, before,
               after);
    return std::nullopt;
  }
  log::debug(kTag, "✅ parsed (timer-anchored): {}-{}", pair.first, pair.second);
  return pair;
}

StripSides strip_side_figures(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  const auto span = find_timer_span(s);
  if (!span) return {};
  // A figure past a regular match's end ("28" for a 2 beside a speck) is more
  // often a misread than an overtime score, so it says nothing of its side.
  const auto side = [](std::string_view token) -> std::optional<std::uint32_t> {
    const ClassifiedToken t = classify_token(token);
    if (t.kind != TokenKind::clean || t.value > kRoundsToWin) return std::nullopt;
    return t.value;
  };
  StripSides sides;
  if (const std::string_view left = outer_figure_token(std::string_view(s).substr(0, span->start), true); !left.empty()) {
    sides.left = side(left);
  }
  if (const std::string_view right = outer_figure_token(std::string_view(s).substr(span->end), false); !right.empty()) {
    sides.right = side(right);
  }
  return sides;
}

bool strip_score_has_outer_mark(std::string_view text) {
  const std::string s = normalize_strip_text(text);
  const auto span = find_timer_span(s);
  if (!span) return false;
  const std::string_view left = outer_figure_token(std::string_view(s).substr(0, span->start), true);
  const std::string_view right = outer_figure_token(std::string_view(s).substr(span->end), false);
  const auto mark = [](char c) { return !is_digit(c) && !is_letter(c); };
  return (!left.empty() && !is_lone_o(left) && mark(left.front())) ||
         (!right.empty() && !is_lone_o(right) && mark(right.back()));
}

bool agrees_with_sides(const ScorePair& pair, const StripSides& seen) {
  return (!seen.left || *seen.left == pair.first) && (!seen.right || *seen.right == pair.second);
}

std::string half_read_text(const HalfScoreRead& read) {
  return fmt::format("{}({})", read.side == HalfScoreRead::Side::Left ? "Left" : "Right", read.value);
}

HalfSideValue half_side_value(std::span<const std::string_view> tokens) {
  std::optional<std::string_view> numeric;
  for (const std::string_view token : tokens) {
    if (!has_digit(token) && token != "o") continue;
    if (numeric) return HalfSideFailure{};
    numeric = token;
  }
  if (!numeric) return HalfSideBlank{};
  if (*numeric == "o") return std::uint32_t{0};
  const std::string_view t = *numeric;
  if (t.size() > 2 || !all_digits(t) || (t.size() == 2 && t[0] == '0')) return HalfSideFailure{};
  const auto value = to_u32(t);
  if (!value || *value > kMaxScoreToken) return HalfSideFailure{};
  return *value;
}

std::optional<ScorePair> read_half_score(std::string_view text, std::uint32_t committed_packed) {
  if (!services::sw::half_score() || committed_packed == 0) return std::nullopt;
  const std::uint32_t cl = (committed_packed - 1) >> 8;
  const std::uint32_t cr = (committed_packed - 1) & 0xFF;
  if (std::max(cl, cr) < 4) return std::nullopt;

  const std::string lowered = lower_case_full(text);
  const std::vector<std::string_view> tokens = split_white_space(lowered);
  std::optional<std::size_t> timer;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_half_timer_token(tokens[i])) continue;
    if (timer) return std::nullopt;
    timer = i;
  }
  if (!timer) return std::nullopt;

  const std::span<const std::string_view> all(tokens);
  const HalfSideValue left = half_side_value(all.first(*timer));
  const HalfSideValue right = half_side_value(all.subspan(*timer + 1));
  if (std::holds_alternative<HalfSideFailure>(left) || std::holds_alternative<HalfSideFailure>(right)) {
    return std::nullopt;
  }
  const auto* left_value = std::get_if<std::uint32_t>(&left);
  const auto* right_value = std::get_if<std::uint32_t>(&right);
  ScorePair pair;
  HalfScoreRead read;
  if (left_value && !right_value && *left_value == cl + 1) {
    pair = {*left_value, cr};
    read = {HalfScoreRead::Side::Left, *left_value};
  } else if (right_value && !left_value && *right_value == cr + 1) {
    pair = {cl, *right_value};
    read = {HalfScoreRead::Side::Right, *right_value};
  } else {
    return std::nullopt;
  }
  log::info(kTag,
            "parsed {}-{} from '{}' — YARIM okuma {} + commit {}-{} (serit={}; D1-a, istikrar kapısı + politika "
            "aynen)",
            pair.first, pair.second, redact_ocr_text_for_log(first_chars(text, kHalfLogChars)),
            half_read_text(read), cl, cr, current_strip_variant_label());
  count_score(ScoreCounter::half_reads);
  return pair;
}

StripVariantLabel& StripVariantLabel::instance() {
  static StripVariantLabel state;
  return state;
}

std::string_view strip_variant_label(std::int32_t variant) {
  static constexpr std::array<std::string_view, 3> kLabels{"Wide@5", "Tight@6", "Medium@6"};
  if (variant < 0 || variant >= static_cast<std::int32_t>(kLabels.size())) return "-";
  return kLabels[static_cast<std::size_t>(variant)];
}

std::string_view current_strip_variant_label() {
  return strip_variant_label(StripVariantLabel::instance().current.load());
}

void set_current_strip_variant(std::int32_t variant) { StripVariantLabel::instance().current = variant; }

}  // namespace orvek::ocr
